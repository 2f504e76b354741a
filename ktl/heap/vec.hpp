// Vec<T>: a growable array on RawVec.
//
//   ktl::Vec<int> v;
//   v.push(1); v.push(2);
//   v[0];                 // checked
//   v.insert(5, 0);       // panics: insertion index (is 5) should be <= len (is 2)
#pragma once
#include <initializer_list>
#include <new>
#include <type_traits>
#include <utility>

#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/internal/traits.hpp"
#include "ktl/foundation/slice/slice.hpp"
#include "ktl/heap/raw_vec.hpp"

namespace ktl {

namespace detail {
// The index checks of insert, remove, swap_remove and split_off: one entry
// point, the operation picks the message.
enum class VecIndexOp : u8 { Insert, Remove, SwapRemove, SplitOff };
[[noreturn]] KTL_API KTL_COLD void vec_index_fail(VecIndexOp op, usize index, usize len, Location loc);
}  // namespace detail

// Contract: elements [0, len()) are live; indexing, insert, remove,
// swap_remove and split_off panic with the index messages at the caller's
// location; growth panics "capacity overflow" or ends in handle_alloc_error.
// An argument that refers to an element of the vector itself stays valid
// across the growth it causes (push(v[0]), extend_from_slice(v.as_slice())).
template <class T>
class Vec {
 public:
  // The element type.
  using value_type = T;
  // A pointer, a capacity and a length: the vector moves by its bytes.
  using trivially_relocatable = void;

  constexpr Vec() = default;
  // An empty vector with room for exactly `n` elements (0 allocates nothing).
  // with_capacity panics "capacity overflow" past isize::MAX bytes and hands an
  // allocator failure to handle_alloc_error; try_with_capacity returns either
  // as a TryReserveError.
  static Vec with_capacity(usize n) { return Vec(RawVec<T>::with_capacity(n)); }
  // As with_capacity, returning CapacityOverflow or AllocError.
  static Result<Vec, collections::TryReserveError> try_with_capacity(usize n) {
    auto r = RawVec<T>::try_with_capacity(n);
    if (r.is_err()) return Err(std::move(r).unwrap_err_unchecked());
    Vec v;
    v.buf_ = std::move(r).unwrap_unchecked();
    return Ok(std::move(v));
  }
  // A copy of each element of `s`, in an allocation of exactly its length.
  static Vec from_slice(Slice<const T> s) {
    Vec v = with_capacity(s.len());
    v.extend_from_slice(s);
    return v;
  }
  // The items of any range, copied or moved as the range gives them: a C++
  // container, array or view, or a ktl iterator (which it runs to the end).
  //   ktl::Vec<int>::from_iter(std_vector); ktl::Vec<ktl::str>::from_iter(s.split(U','));
  template <class R>
    requires(std::is_array_v<std::remove_reference_t<R>> ||
             requires(std::remove_reference_t<R>& r) {
               r.begin();
               r.end();
             })
  static Vec from_iter(R&& range) {
    auto& r = range;
    Vec v;
    if constexpr (std::is_array_v<std::remove_reference_t<R>>) v.reserve(std::extent_v<std::remove_reference_t<R>>);
    else if constexpr (requires { r.size(); }) v.reserve(static_cast<usize>(r.size()));
    for (auto&& x : r) {
      T item = std::forward<decltype(x)>(x);  // implicit conversions only
      v.push(std::move(item));
    }
    return v;
  }
  // The listed elements, copied.
  Vec(std::initializer_list<T> init) {
    reserve(init.size());
    for (const T& x : init) push(x);
  }
  // Takes over the buffer; `o` is left empty.
  Vec(Vec&& o) noexcept : buf_(std::move(o.buf_)), len_(o.len_) { o.len_ = 0; }
  // Destroys this vector's own elements, then takes over `o`'s buffer.
  Vec& operator=(Vec&& o) noexcept {
    if (this != &o) {
      clear();
      buf_ = std::move(o.buf_);
      len_ = o.len_;
      o.len_ = 0;
    }
    return *this;
  }
  // Copies are explicit: `v.clone()`.
  Vec(const Vec&) = delete;
  Vec& operator=(const Vec&) = delete;
  Vec clone() const { return from_slice(as_slice()); }
  ~Vec() { clear(); }

  // Pointers, slices and iterators borrow the vector: their rvalue forms
  // are deleted, so none is taken from a temporary Vec (range-for over a
  // temporary is fine, the loop keeps it alive).
  T* as_ptr() const& KTL_LIFETIME_BOUND { return buf_.ptr(); }
  T* as_ptr(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  T* as_mut_ptr() & KTL_LIFETIME_BOUND { return buf_.ptr(); }
  T* as_mut_ptr(ktl::detail::view_into_a_temporary_would_dangle = {}) && = delete;
  usize len() const { return len_; }
  usize capacity() const { return buf_.capacity(); }
  bool is_empty() const { return len_ == 0; }
  T* begin() const& KTL_LIFETIME_BOUND { return buf_.ptr(); }
  T* begin(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  T* end() const& KTL_LIFETIME_BOUND { return buf_.ptr() + len_; }
  T* end(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  Slice<T> as_slice() & KTL_LIFETIME_BOUND { return Slice<T>(buf_.ptr(), len_); }
  Slice<const T> as_slice() const& KTL_LIFETIME_BOUND { return Slice<const T>(buf_.ptr(), len_); }
  Slice<const T> as_slice(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // Open to temporaries, so that a function taking a slice accepts one.
  operator Slice<const T>() const KTL_LIFETIME_BOUND { return as_slice(); }

  // Element access on a temporary is left open (`make()[0]` copies out);
  // clang warns when a reference into one is kept.
  T& operator[](Index i) KTL_LIFETIME_BOUND {
    if (i.value >= len_) panicking::panic_bounds_check(i.value, len_, i.loc);
    return buf_.ptr()[i.value];
  }
  const T& operator[](Index i) const KTL_LIFETIME_BOUND {
    if (i.value >= len_) panicking::panic_bounds_check(i.value, len_, i.loc);
    return buf_.ptr()[i.value];
  }
  // Element `i`, none when `i` >= len(); the reference borrows the vector.
  Option<T&> get(usize i) & KTL_LIFETIME_BOUND {
    if (i < len_) return Option<T&>(buf_.ptr()[i]);
    return None;
  }
  Option<const T&> get(usize i) const& KTL_LIFETIME_BOUND {
    if (i < len_) return Option<const T&>(buf_.ptr()[i]);
    return None;
  }
  Option<const T&> get(usize, ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // The last element, none when empty.
  Option<T&> last() & KTL_LIFETIME_BOUND {
    if (len_) return Option<T&>(buf_.ptr()[len_ - 1]);
    return None;
  }
  Option<T&> last(ktl::detail::view_into_a_temporary_would_dangle = {}) && = delete;

  // The length is read once: the element store may alias it as far as the
  // compiler knows (u64 elements, usize length), which would force a reload.
  void push(const T& v) {
    usize len = len_;
    if (len == buf_.capacity()) [[unlikely]]
      return push_grow(T(v));
    ::new (static_cast<void*>(buf_.ptr() + len)) T(v);
    len_ = len + 1;
  }
  void push(T&& v) {
    usize len = len_;
    if (len == buf_.capacity()) [[unlikely]]
      return push_grow(T(std::move(v)));
    ::new (static_cast<void*>(buf_.ptr() + len)) T(std::move(v));
    len_ = len + 1;
  }
  // Constructs an element at the end from `args` and returns it. When growth is
  // needed the element is built first, so `args` may refer into the vector.
  template <class... A>
  T& emplace(A&&... args) {
    if (len_ == buf_.capacity()) [[unlikely]] {
      push_grow(T(std::forward<A>(args)...));
      return buf_.ptr()[len_ - 1];
    }
    T* p = ::new (static_cast<void*>(buf_.ptr() + len_)) T(std::forward<A>(args)...);
    ++len_;
    return *p;
  }
  // Moves the last element out, none when empty.
  Option<T> pop() {
    if (len_ == 0) return None;
    --len_;
    T* p = buf_.ptr() + len_;
    Option<T> out(std::move(*p));
    p->~T();
    return out;
  }
  // Puts `v` at `index`, shifting the later elements up; O(len - index).
  // Panics "insertion index (is i) should be <= len (is n)" past the end.
  void insert(usize index, T v, Location loc = Location::caller()) {
    if (index > len_) detail::vec_index_fail(detail::VecIndexOp::Insert, index, len_, loc);
    if (len_ == buf_.capacity()) buf_.grow_one();
    T* p = buf_.ptr();
    if constexpr (ktl::detail::trivially_copyable<T>) {
      __builtin_memmove(p + index + 1, p + index, (len_ - index) * sizeof(T));
      ::new (static_cast<void*>(p + index)) T(std::move(v));
    } else {
      if (index == len_) {
        ::new (static_cast<void*>(p + len_)) T(std::move(v));
      } else {
        ::new (static_cast<void*>(p + len_)) T(std::move(p[len_ - 1]));
        for (usize i = len_ - 1; i > index; --i) p[i] = std::move(p[i - 1]);
        p[index] = std::move(v);
      }
    }
    ++len_;
  }
  // Moves element `index` out, shifting the later ones down; O(len - index).
  // Panics "removal index (is i) should be < len (is n)".
  T remove(usize index, Location loc = Location::caller()) {
    if (index >= len_) detail::vec_index_fail(detail::VecIndexOp::Remove, index, len_, loc);
    T* p = buf_.ptr();
    T out(std::move(p[index]));
    for (usize i = index; i + 1 < len_; ++i) p[i] = std::move(p[i + 1]);
    p[len_ - 1].~T();
    --len_;
    return out;
  }
  // Moves element `index` out and puts the last element in its place; O(1),
  // order not kept. Panics "swap_remove index (is i) should be < len (is n)".
  T swap_remove(usize index, Location loc = Location::caller()) {
    if (index >= len_) detail::vec_index_fail(detail::VecIndexOp::SwapRemove, index, len_, loc);
    T* p = buf_.ptr();
    T out(std::move(p[index]));
    if (index != len_ - 1) p[index] = std::move(p[len_ - 1]);
    p[len_ - 1].~T();
    --len_;
    return out;
  }
  // Moves elements [at, len) into a new vector and keeps [0, at). Panics
  // "`at` split index (is i) should be <= len (is n)".
  Vec split_off(usize at, Location loc = Location::caller()) {
    if (at > len_) detail::vec_index_fail(detail::VecIndexOp::SplitOff, at, len_, loc);
    Vec other = with_capacity(len_ - at);
    for (usize i = at; i < len_; ++i) other.push(std::move(buf_.ptr()[i]));
    truncate(at);
    return other;
  }
  // Destroys the elements from `n` on, last first; no-op when len <= n. The
  // capacity stays.
  void truncate(usize n) {
    while (len_ > n) buf_.ptr()[--len_].~T();
  }
  // Destroys every element; the capacity stays.
  void clear() { truncate(0); }
  // Room for `additional` more elements: when short, the capacity becomes
  // max(2 * capacity, len + additional, MIN_NON_ZERO_CAP) (exactly len +
  // additional for reserve_exact). Panics "capacity overflow" past isize::MAX
  // bytes; an allocator failure goes to handle_alloc_error.
  void reserve(usize additional) { buf_.reserve(len_, additional); }
  void reserve_exact(usize additional) { buf_.reserve_exact(len_, additional); }
  // As reserve, returning CapacityOverflow or AllocError with the vector
  // unchanged.
  Result<void, collections::TryReserveError> try_reserve(usize additional) {
    return buf_.try_reserve(len_, additional);
  }
  // As reserve_exact, returning the failure with the vector unchanged.
  Result<void, collections::TryReserveError> try_reserve_exact(usize additional) {
    return buf_.try_reserve_exact(len_, additional);
  }
  // Reallocates to exactly len() elements (frees the buffer when empty).
  void shrink_to_fit() { buf_.shrink_to_fit(len_); }
  // Appends a copy of each element of `s` (which may be part of this vector).
  void extend_from_slice(Slice<const T> s) {
    if (buf_.capacity() - len_ < s.len()) {
      // The source may be part of this vector: find it again after growth.
      Option<usize> at = index_of(s.as_ptr());
      reserve(s.len());
      if (at.is_some()) s = Slice<const T>(buf_.ptr() + at.unwrap_unchecked(), s.len());
    }
    T* p = buf_.ptr() + len_;
    if constexpr (ktl::detail::trivially_copyable<T>) {
      if (s.len()) __builtin_memcpy(static_cast<void*>(p), s.as_ptr(), s.len() * sizeof(T));
      len_ += s.len();
    } else {
      for (const T& x : s) {
        ::new (static_cast<void*>(buf_.ptr() + len_)) T(x);
        ++len_;
      }
    }
  }
  // Truncates to `n`, or appends copies of `value` (which may be an element
  // of this vector) up to `n`.
  void resize(usize n, const T& value) {
    if (n <= len_) {
      truncate(n);
      return;
    }
    const T* src = &value;
    if (buf_.capacity() - len_ < n - len_) {
      Option<usize> at = index_of(src);
      reserve(n - len_);
      if (at.is_some()) src = buf_.ptr() + at.unwrap_unchecked();
    }
    while (len_ < n) {
      ::new (static_cast<void*>(buf_.ptr() + len_)) T(*src);
      ++len_;
    }
  }
  // The caller has initialised the first `n` elements (n <= capacity()).
  void set_len(usize n) { len_ = n; }
  // Adopts a buffer given up by into_raw_parts (same element type, capacity
  // `cap`, `len` elements initialised).
  static Vec from_raw_parts(T* ptr, usize len, usize cap) {
    Vec v;
    v.buf_ = RawVec<T>::from_raw_parts(ptr, cap);
    v.len_ = len;
    return v;
  }
  // Gives up the buffer without dropping the elements; the caller rebuilds
  // it with from_raw_parts.
  T* into_raw_parts(usize* len, usize* cap) {
    *len = len_;
    len_ = 0;
    raw_vec::Inner in = buf_.into_raw();
    *cap = in.cap;
    return static_cast<T*>(in.ptr);
  }
  // The unused capacity, for callers that fill it and then set_len.
  T* spare_ptr() & KTL_LIFETIME_BOUND { return buf_.ptr() + len_; }
  usize spare_capacity() const { return buf_.capacity() - len_; }

  friend bool operator==(const Vec& a, const Vec& b) { return a.as_slice() == b.as_slice(); }

 private:
  explicit Vec(RawVec<T>&& b) : buf_(std::move(b)) {}
  // Grows a full vector and appends `v` (already copied out of any element).
  void push_grow(T&& v) {
    buf_.grow_one();
    ::new (static_cast<void*>(buf_.ptr() + len_)) T(std::move(v));
    ++len_;
  }
  // The index of the live element at `p`, if `p` points into this vector.
  Option<usize> index_of(const T* p) const {
    auto a = reinterpret_cast<__UINTPTR_TYPE__>(p);
    auto b = reinterpret_cast<__UINTPTR_TYPE__>(buf_.ptr());
    if (a < b || a >= b + len_ * sizeof(T)) return None;
    return usize((a - b) / sizeof(T));
  }

  RawVec<T> buf_;
  usize len_ = 0;
};

static_assert(sizeof(Vec<u8>) == 24);
static_assert(is_trivially_relocatable_v<Vec<Vec<u8>>>);

}  // namespace ktl

namespace ktl::fmt {
template <class T>
  requires Implements<Debug, T>
struct Debug<Vec<T>> {
  static Result fmt(const Vec<T>& v, Formatter& f) { return f.debug_list().entries(v).finish(); }
};
}  // namespace ktl::fmt
