// BoxAny and AnyRef: a value of any type, owned on the heap or borrowed,
// that remembers its type. Panic payloads travel as BoxAny.
//
//   ktl::BoxAny b = ktl::BoxAny::make(42);
//   if (const int* v = b.downcast_ref<int>()) use(*v);
//   ktl::AnyRef r = b.as_ref();
//   r.is<ktl::String>();   // false
//
// Types are compared with typeid, which compares type names, so a value boxed
// inside libktl.so is recognised by a program that links it.
#pragma once
#include <new>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "ktl/foundation/fmt/core.hpp"
#include "ktl/heap/alloc.hpp"
#include "ktl/heap/box.hpp"

namespace ktl {

// The interface table of a boxed value: how to destroy it and what it is.
struct AnyVTable {
  void (*drop)(void* data);  // destroys the value and frees its storage
  // The value's dynamic type.
  const std::type_info* type;
};

namespace detail {
template <class T>
void drop_boxed(void* p) {
  T* t = static_cast<T*>(p);
  t->~T();
  alloc::box_free(t, sizeof(T), alignof(T));
}
template <class T>
inline constexpr AnyVTable vtable_of{&drop_boxed<T>, &typeid(T)};

// The value left behind when a payload is moved out of a box in flight.
struct Empty {};
inline void drop_nothing(void*) {}
inline constexpr AnyVTable empty_vtable{&drop_nothing, &typeid(Empty)};
}  // namespace detail

// A borrowed value of any type.
class AnyRef {
 public:
  // Borrows the value at `data`, whose type is `type`; the value must outlive
  // the AnyRef. `of` takes both from a T.
  AnyRef(const void* data, const std::type_info& type) : data_(data), type_(&type) {}
  // Borrows `v` with its static type T.
  template <class T>
  static AnyRef of(const T& v) {
    return AnyRef(&v, typeid(T));
  }

  // The value's type.
  const std::type_info& type() const { return *type_; }
  // Whether the value is exactly a T (no base-class match).
  template <class T>
  bool is() const {
    return *type_ == typeid(T);
  }
  // The value, when it is a T; null otherwise.
  template <class T>
  const T* downcast_ref() const {
    return is<T>() ? static_cast<const T*>(data_) : nullptr;
  }
  // The value's address, untyped.
  const void* data() const { return data_; }

 private:
  const void* data_;
  const std::type_info* type_;
};

// The two words of a BoxAny, as they cross the unwinder.
struct RawBoxAny {
  // The value's storage and its interface table.
  void* data;
  const AnyVTable* vtable;
};

// An owned value of any type on the heap (two words: data, interface table).
class BoxAny {
 public:
  // A new heap copy (or move) of `value`, as its decayed type; an allocation
  // failure goes to handle_alloc_error.
  template <class T>
  static BoxAny make(T&& value) {
    using U = std::decay_t<T>;
    void* p = alloc::exchange_malloc(sizeof(U), alignof(U));
    ::new (p) U(std::forward<T>(value));
    return BoxAny(p, &detail::vtable_of<U>);
  }
  // A box holding nothing in particular (its type is a private empty type).
  static BoxAny empty() {
    return BoxAny(reinterpret_cast<void*>(alignof(void*)), &detail::empty_vtable);
  }
  // Adopts the two words of a box given up with into_raw.
  static BoxAny from_raw(RawBoxAny raw) { return BoxAny(raw.data, raw.vtable); }

  // Takes over the value; a moved-from box holds nothing and may only be
  // destroyed or assigned to.
  BoxAny(BoxAny&& o) noexcept : data_(o.data_), vt_(o.vt_) { o.vt_ = nullptr; }
  // Destroying the old value may panic (a payload's destructor is user code).
  BoxAny& operator=(BoxAny&& o) noexcept(false) {
    if (this != &o) {
      reset();
      data_ = o.data_;
      vt_ = o.vt_;
      o.vt_ = nullptr;
    }
    return *this;
  }
  BoxAny(const BoxAny&) = delete;
  BoxAny& operator=(const BoxAny&) = delete;
  // May unwind: a payload whose destructor panics lets that panic through.
  ~BoxAny() noexcept(false) { reset(); }

  // The held value's type.
  const std::type_info& type() const { return *vt_->type; }
  // Whether the value is exactly a T (no base-class match).
  template <class T>
  bool is() const {
    return type() == typeid(T);
  }
  // The value when it is a T, else null; the pointer borrows the box.
  template <class T>
  const T* downcast_ref() const {
    return is<T>() ? static_cast<const T*>(data_) : nullptr;
  }
  // The value, mutable, when it is a T, else null.
  template <class T>
  T* downcast_mut() {
    return is<T>() ? static_cast<T*>(data_) : nullptr;
  }
  // The box as a Box<T> when it holds a T, otherwise the box itself back.
  template <class T>
  Result<Box<T>, BoxAny> downcast() && {
    if (!is<T>()) return Err(std::move(*this));
    Box<T> b(static_cast<T*>(data_), vt_->drop);
    vt_ = nullptr;
    return Ok(std::move(b));
  }
  template <class T>
  Result<Box<T>, BoxAny> downcast(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // A borrowed view of the value.
  AnyRef as_ref() const { return AnyRef(data_, *vt_->type); }
  // Gives up ownership; from_raw takes it back.
  RawBoxAny into_raw() && {
    RawBoxAny r{data_, vt_};
    vt_ = nullptr;
    return r;
  }
  RawBoxAny into_raw(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;

 private:
  BoxAny(void* data, const AnyVTable* vt) : data_(data), vt_(vt) {}
  void reset() {
    if (vt_ == nullptr) return;
    const AnyVTable* vt = vt_;
    vt_ = nullptr;
    vt->drop(data_);
  }
  void* data_;
  const AnyVTable* vt_;
};

}  // namespace ktl

namespace ktl::fmt {
// "Any { .. }"
template <>
struct Debug<AnyRef> {
  static Result fmt(const AnyRef&, Formatter& f) { return f.write_str("Any { .. }"); }
};
template <>
struct Debug<BoxAny> {
  static Result fmt(const BoxAny&, Formatter& f) { return f.write_str("Any { .. }"); }
};
}  // namespace ktl::fmt
