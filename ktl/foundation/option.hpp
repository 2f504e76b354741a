// Option<T>: a value that may be absent.
//
//   ktl::Option<int> a = ktl::Some(3);
//   ktl::Option<int> b = ktl::None;
//   int x = a.unwrap();            // panics on None at the caller's location
//   int y = b.unwrap_or(7);
//   auto s = a.map([](int v) { return v * 2; });
//
// Types with a Niche specialisation are stored without a separate flag
// (sizeof(Option<OwnedFd>) == 4). Option<T&> is a nullable pointer.
#pragma once
#include <new>
#include <type_traits>
#include <utility>

#include "ktl/foundation/internal/traits.hpp"
#include "ktl/foundation/niche.hpp"
#include "ktl/foundation/panicking/location.hpp"
#include "ktl/foundation/panicking/panic.hpp"
#include "ktl/foundation/str/str.hpp"

namespace ktl {

// The type of None: converts to an empty Option of any type.
struct NoneType {
  // Takes a dummy int so that `{}` does not make a NoneType by accident.
  explicit constexpr NoneType(int) {}
};
// The empty Option of any type.
inline constexpr NoneType None{0};

template <class T>
class Option;

// Matches the exact type only: a const Option<int> or an Option<int>& gives false, so strip
// qualifiers first.
template <class T>
struct is_option : std::false_type {};
template <class T>
struct is_option<Option<T>> : std::true_type {};

namespace detail {
// The second parameter is computed from HasNiche<T>, so naming OptionStorage<T> picks the layout
// by itself.
template <class T, bool niche = HasNiche<T>>
struct OptionStorage {
  // A union member is not constructed or destroyed automatically, which lets the storage exist
  // without a T.
  union {
    T value;
  };
  bool has = false;
  constexpr OptionStorage() {}
  // Does not destroy the value: the storage cannot know how, so ~Option() calls reset() before
  // this runs.
  constexpr ~OptionStorage() {}
  bool is_some() const { return has; }
  // Changes the flag only; the value must already have been destroyed.
  void set_empty() { has = false; }
  void set_full() { has = true; }
};
// No flag here: one bit pattern of T means None, so a value holding that pattern reads back as
// None.
template <class T>
struct OptionStorage<T, true> {
  union {
    T value;
  };
  // The pattern has to be written at once, since is_some() reads these bytes even when no T was
  // ever built.
  OptionStorage() { Niche<T>::write_empty(&value); }
  ~OptionStorage() {}
  bool is_some() const { return !Niche<T>::is_empty(&value); }
  void set_empty() { Niche<T>::write_empty(&value); }
  // Nothing to record: constructing a value already overwrote the empty pattern.
  void set_full() {}
};
}  // namespace detail

// A T or nothing; Option<T&> holds a reference. unwrap and expect panic on None at the
// caller's location.
template <class T>
class Option {
  // A union cannot have a reference member; T& is handled by the specialisation further down, so
  // this rejects T&&.
  static_assert(!std::is_reference_v<T>);

 public:
  using value_type = T;  // The held type.

  // None, Some(copy or move of `v`), or a copy of `o`. Moving from an Option
  // leaves it None (the value is moved out and destroyed in `o`).
  Option() {}
  Option(NoneType) {}
  Option(const T& v) { construct(v); }
  Option(T&& v) { construct(std::move(v)); }
  Option(const Option& o) requires detail::copy_constructible<T> {
    if (o.is_some()) construct(o.s_.value);
  }
  Option(Option&& o) noexcept {
    if (o.is_some()) {
      construct(std::move(o.s_.value));
      o.reset();
    }
  }
  ~Option() { reset(); }
  // Destroys any current value, then copies or moves `o`'s (a move leaves
  // `o` None); self-assignment does nothing. Assigning None empties.
  Option& operator=(const Option& o) requires detail::copy_constructible<T> {
    if (this != &o) {
      reset();
      if (o.is_some()) construct(o.s_.value);
    }
    return *this;
  }
  Option& operator=(Option&& o) noexcept {
    if (this != &o) {
      reset();
      if (o.is_some()) {
        construct(std::move(o.s_.value));
        o.reset();
      }
    }
    return *this;
  }
  Option& operator=(NoneType) {
    reset();
    return *this;
  }

  // Whether a value is held (operator bool is is_some); is_some_and also
  // asks `f` about it, calling it only when there is one.
  bool is_some() const { return s_.is_some(); }
  bool is_none() const { return !is_some(); }
  explicit operator bool() const { return is_some(); }
  template <class F>
  bool is_some_and(F&& f) const { return is_some() && f(s_.value); }

  // The value: borrowed from an lvalue, moved out of an rvalue (leaving it
  // None). Panics on None at `loc` with the message
  // "called `Option::unwrap()` on a `None` value".
  T& unwrap(Location loc = Location::caller()) & {
    if (!is_some()) panicking::option_unwrap_failed(loc);
    return s_.value;
  }
  const T& unwrap(Location loc = Location::caller()) const& {
    if (!is_some()) panicking::option_unwrap_failed(loc);
    return s_.value;
  }
  // Returns by value, not by reference, so the result outlives a temporary Option.
  T unwrap(Location loc = Location::caller()) && {
    if (!is_some()) panicking::option_unwrap_failed(loc);
    return take_value();
  }
  // As unwrap, but the panic message on None is `msg`.
  T& expect(str msg, Location loc = Location::caller()) & {
    if (!is_some()) panicking::expect_failed(msg, loc);
    return s_.value;
  }
  const T& expect(str msg, Location loc = Location::caller()) const& {
    if (!is_some()) panicking::expect_failed(msg, loc);
    return s_.value;
  }
  T expect(str msg, Location loc = Location::caller()) && {
    if (!is_some()) panicking::expect_failed(msg, loc);
    return take_value();
  }
  // Access to the held value; panics on None as unwrap does (at the location
  // of this operator's caller).
  T& operator*() & { return unwrap(); }
  const T& operator*() const& { return unwrap(); }
  T* operator->() { return &unwrap(); }
  const T* operator->() const { return &unwrap(); }
  // The caller has checked is_some().
  T& unwrap_unchecked() & { return s_.value; }
  const T& unwrap_unchecked() const& { return s_.value; }
  T unwrap_unchecked() && { return take_value(); }

  // The value (copied from an lvalue, moved out of an rvalue, which is left
  // None), or else `fallback`, f()'s result or T(); `f` runs only on None.
  T unwrap_or(T fallback) const& { return is_some() ? s_.value : std::move(fallback); }
  T unwrap_or(T fallback) && { return is_some() ? take_value() : std::move(fallback); }
  template <class F>
  T unwrap_or_else(F&& f) && { return is_some() ? take_value() : f(); }
  template <class F>
  T unwrap_or_else(F&& f) const& { return is_some() ? s_.value : f(); }
  T unwrap_or_default() && { return is_some() ? take_value() : T(); }
  T unwrap_or_default(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;

  // Some(f(value)), or None without calling `f`. The rvalue form moves the
  // value into `f`, leaving this None.
  template <class F>
  auto map(F&& f) const& -> Option<std::invoke_result_t<F, const T&>> {
    if (is_some()) return f(s_.value);
    return None;
  }
  template <class F>
  auto map(F&& f) && -> Option<std::invoke_result_t<F, T&&>> {
    if (is_some()) return f(take_value());
    return None;
  }
  // f(value), itself an Option, or None without calling `f`. The rvalue form
  // moves the value into `f`.
  template <class F>
  auto and_then(F&& f) const& -> std::invoke_result_t<F, const T&> {
    if (is_some()) return f(s_.value);
    return None;
  }
  template <class F>
  auto and_then(F&& f) && -> std::invoke_result_t<F, T&&> {
    if (is_some()) return f(take_value());
    return None;
  }
  // Consumes this: itself when Some, else f()'s Option.
  template <class F>
  Option or_else(F&& f) && {
    if (is_some()) return std::move(*this);
    return f();
  }
  template <class F>
  Option or_else(F&& f, ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // Consumes this: itself when Some and f(value) is true, else None.
  template <class F>
  Option filter(F&& f) && {
    if (is_some() && f(s_.value)) return std::move(*this);
    return None;
  }
  template <class F>
  Option filter(F&& f, ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // A borrowed optional pointing at the value (None when None); valid while
  // this Option keeps its value.
  Option<const T&> as_ref() const;
  Option<T&> as_mut();

  // Moves the value out, leaving None.
  Option take() {
    Option out(std::move(*this));
    return out;
  }
  // Stores `v` and returns the previous contents.
  Option replace(T v) {
    // The move constructor resets its source, so *this is None and construct() may run without a
    // reset().
    Option out(std::move(*this));
    construct(std::move(v));
    return out;
  }
  // Destroys any current value, stores `v` and returns a reference to it.
  T& insert(T v) {
    reset();
    construct(std::move(v));
    return s_.value;
  }
  // The value, first storing f()'s result when None (`f` runs only then).
  template <class F>
  T& get_or_insert_with(F&& f) {
    // f runs only on None; an existing value is returned untouched.
    if (!is_some()) construct(f());
    return s_.value;
  }

  friend bool operator==(const Option& a, const Option& b) {
    if (a.is_some() != b.is_some()) return false;
    // Two Nones are equal; the values are compared only when both exist.
    return !a.is_some() || a.s_.value == b.s_.value;
  }
  friend bool operator==(const Option& a, NoneType) { return a.is_none(); }

  // Destroys any current value, then builds one in place from `args`.
  template <class... A>
  T& emplace(A&&... args) {
    // The arguments are forwarded after this, so they must not refer to the value being destroyed.
    reset();
    return construct(std::forward<A>(args)...);
  }

 private:
  // The option is None here.
  template <class... A>
  T& construct(A&&... args) {
    ::new (static_cast<void*>(&s_.value)) T(std::forward<A>(args)...);
    // Comes after the constructor, so if that throws, the flagged storage still says None and no
    // destructor runs on a missing value.
    s_.set_full();
    return s_.value;
  }
  // Safe to repeat: on None it does nothing, so a value is destroyed once.
  void reset() {
    if (is_some()) {
      s_.value.~T();
      s_.set_empty();
    }
  }
  T take_value() {
    // A move leaves an object that still needs its destructor, so reset() follows. The value must
    // be present.
    T v(std::move(s_.value));
    reset();
    return v;
  }
  detail::OptionStorage<T> s_;
};

// A borrowed optional: a nullable pointer.
template <class T>
class Option<T&> {
 public:
  // None, or a borrow of `v`, which must outlive the Option.
  Option() : p_(nullptr) {}
  Option(NoneType) : p_(nullptr) {}
  Option(T& v) : p_(&v) {}
  // A temporary would dangle as soon as the full expression ends.
  Option(std::remove_const_t<T>&&) = delete;
  // Allows adding const or going to a base, such as Option<int&> to Option<const int&>; None stays
  // null.
  template <class U>
    requires std::is_convertible_v<U*, T*>
  Option(Option<U&> o) : p_(o.is_some() ? &o.unwrap_unchecked() : nullptr) {}

  // Whether a reference is held (operator bool is is_some).
  bool is_some() const { return p_ != nullptr; }
  bool is_none() const { return p_ == nullptr; }
  explicit operator bool() const { return p_ != nullptr; }
  // The referenced value. Panics on None at `loc` with the message
  // "called `Option::unwrap()` on a `None` value".
  T& unwrap(Location loc = Location::caller()) const {
    if (!p_) panicking::option_unwrap_failed(loc);
    return *p_;
  }
  // As unwrap, but the panic message on None is `msg`.
  T& expect(str msg, Location loc = Location::caller()) const {
    if (!p_) panicking::expect_failed(msg, loc);
    return *p_;
  }
  // The caller has checked is_some().
  T& unwrap_unchecked() const { return *p_; }
  // Access to the referenced value; panics on None as unwrap does.
  T& operator*() const { return unwrap(); }
  T* operator->() const { return &unwrap(); }
  // The pointer, null for None.
  T* as_ptr() const { return p_; }
  // The referenced value, or `fallback` on None.
  T& unwrap_or(T& fallback) const { return p_ ? *p_ : fallback; }
  // f(value), itself an Option, or None without calling `f`.
  template <class F>
  auto and_then(F&& f) const -> std::invoke_result_t<F, T&> {
    if (p_) return f(*p_);
    return None;
  }
  // Some(f(value)), or None without calling `f`.
  template <class F>
  auto map(F&& f) const -> Option<std::invoke_result_t<F, T&>> {
    if (p_) return f(*p_);
    return None;
  }
  // An owning Option holding a copy of the referenced value.
  Option<std::remove_const_t<T>> cloned() const {
    if (p_) return Option<std::remove_const_t<T>>(*p_);
    return None;
  }
  friend bool operator==(Option a, Option b) {
    if (a.is_some() != b.is_some()) return false;
    // Compares the referents, not the addresses: two different ints holding 3 are equal.
    return !a.is_some() || *a.p_ == *b.p_;
  }
  friend bool operator==(Option a, NoneType) { return a.is_none(); }

 private:
  // Not owned; null is None. The referent must outlive this option.
  T* p_;
};

template <class T>
Option<const T&> Option<T>::as_ref() const {
  if (is_some()) return Option<const T&>(s_.value);
  return None;
}
template <class T>
Option<T&> Option<T>::as_mut() {
  if (is_some()) return Option<T&>(s_.value);
  return None;
}

static_assert(sizeof(Option<int&>) == sizeof(void*));
// Without a niche the flag costs a full alignment step: 1 + 1 = 2 bytes for u8, 8 + 8 = 16 for
// u64.
static_assert(sizeof(Option<u8>) == 2 && sizeof(Option<u64>) == 16);

// An Option holding v.
template <class T>
Option<std::decay_t<T>> Some(T&& v) {
  return Option<std::decay_t<T>>(std::forward<T>(v));
}
// Some(std::ref-like): an explicit borrowed optional.
template <class T>
Option<T&> SomeRef(T& v) {
  return Option<T&>(v);
}

}  // namespace ktl
