// Result<T, E>: a value or an error.
//
//   ktl::Result<int, MyError> parse(ktl::str s);
//   auto r = parse("12");
//   if (r.is_ok()) use(r.unwrap());
//   int v = parse("x").unwrap_or(0);
//   ktl::io::Result<void> f() {
//     KTL_TRY(step_one());          // returns the error early
//     return ktl::Ok();
//   }
//
// Result<void, E> with a niche in E is one word of E, all-zero meaning success
// (sizeof(io::Result<void>) == 8).
#pragma once
#include <new>
#include <type_traits>
#include <utility>

#include "ktl/foundation/internal/traits.hpp"
#include "ktl/foundation/niche.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/panicking/location.hpp"
#include "ktl/foundation/panicking/panic.hpp"
#include "ktl/foundation/str/str.hpp"

namespace ktl {

// What Ok(v) returns: converts to any Result whose value type can be built from it.
template <class T>
struct OkValue {
  T value;  // The success value, moved into the Result.
};
template <>
struct OkValue<void> {};
// What Err(e) returns: converts to any Result whose error type can be built from it.
template <class E>
struct ErrValue {
  E error;  // The error, moved into the Result.
};

// Ok(v) and Ok() convert to any Result whose value type can be built from them.
template <class T>
OkValue<std::decay_t<T>> Ok(T&& v) {
  return {std::forward<T>(v)};
}
inline OkValue<void> Ok() { return {}; }
// Err(e) converts to any Result whose error type can be built from it.
template <class E>
ErrValue<std::decay_t<E>> Err(E&& e) {
  return {std::forward<E>(e)};
}

namespace fmt::detail {
// Defined with the formatting interfaces; erased Debug of a value.
template <class T>
fmt::Result debug_erased(const void* value, fmt::Formatter& f);
struct Unit {};  // the "()" of Result<void, E>
}  // namespace fmt::detail

template <class T, class E>
class Result;

// Matches a plain Result type only. A reference or const-qualified Result gives false, so code
// that deduces a forwarding reference decays it first.
template <class T>
struct is_result : std::false_type {};
template <class T, class E>
struct is_result<Result<T, E>> : std::true_type {};

namespace detail {
// An Ok(...) or Err(...) value, whatever its references and const.
template <class U>
inline constexpr bool is_ok_or_err = false;
template <class U>
inline constexpr bool is_ok_or_err<OkValue<U>> = true;
template <class U>
inline constexpr bool is_ok_or_err<ErrValue<U>> = true;
template <class U>
inline constexpr bool is_ok_or_err<U&> = is_ok_or_err<U>;
template <class U>
inline constexpr bool is_ok_or_err<U&&> = is_ok_or_err<U>;
template <class U>
inline constexpr bool is_ok_or_err<const U> = is_ok_or_err<U>;

// A union member cannot be void, so Unit takes its place and the ok member exists for every T.
template <class T>
using ResultStored = std::conditional_t<std::is_void_v<T>, fmt::detail::Unit, T>;

// Both sides trivially copyable: so is the Result, which then travels in registers.
template <class T, class E>
inline constexpr bool trivial = trivially_copyable<ResultStored<T>> && trivially_copyable<E> &&
                                trivially_destructible<ResultStored<T>> && trivially_destructible<E>;

// The general form: a tagged union.
template <class T, class E, bool niche = std::is_void_v<T> && HasNiche<E>>
struct ResultStorage {
  union {
    ResultStored<T> ok;
    E err;
  };
  bool is_ok_ = true;
  // Starts the lifetime of neither union member. A Result constructor must follow with
  // construct_ok or construct_err before the contents are read or destroyed.
  ResultStorage() {}
  ResultStorage(const ResultStorage&) requires trivial<T, E> = default;
  ResultStorage& operator=(const ResultStorage&) requires trivial<T, E> = default;
  ~ResultStorage() requires trivial<T, E> = default;
  // Empty because Result's destructor has already destroyed the live member by the time the
  // storage goes away.
  ~ResultStorage() requires(!trivial<T, E>) {}
  bool is_ok() const { return is_ok_; }
  void set_ok() { is_ok_ = true; }
  void set_err() { is_ok_ = false; }
  void clear_err() {}
};
// Success without a value, and an error with a niche: the niche means Ok.
template <class T, class E>
struct ResultStorage<T, E, true> {
  union {
    ResultStored<T> ok;
    E err;
  };
  ResultStorage() {}
  ResultStorage(const ResultStorage&) requires trivial<T, E> = default;
  ResultStorage& operator=(const ResultStorage&) requires trivial<T, E> = default;
  ~ResultStorage() requires trivial<T, E> = default;
  ~ResultStorage() requires(!trivial<T, E>) {}
  // Looks at the error's bytes on success too, which works because set_ok wrote the empty pattern
  // there. An E stored as an error must therefore never equal that pattern, or it would read as
  // Ok.
  bool is_ok() const { return Niche<E>::is_empty(&err); }
  void set_ok() { Niche<E>::write_empty(&err); }
  // Nothing to record: a constructed, non-empty E is itself the mark of the error side.
  void set_err() {}
};
}  // namespace detail

// A value T or an error E (T may be void). unwrap and expect panic on Err at the caller's
// location, with the error's Debug form.
template <class T, class E>
class [[nodiscard]] Result {
  using S = detail::ResultStored<T>;
  static constexpr bool is_void = std::is_void_v<T>;

 public:
  using value_type = T;  // The success type (may be void).
  using error_type = E;  // The error type.

  // From Ok(v), Ok() or Err(e): the value or error is moved in.
  template <class U>
    requires(!is_void && detail::constructible<S, U &&>)
  Result(OkValue<U>&& v) {
    construct_ok(std::move(v.value));
  }
  Result(OkValue<void>) requires is_void { construct_ok(); }
  template <class U>
    requires detail::constructible<E, U &&>
  Result(ErrValue<U>&& e) {
    construct_err(std::move(e.error));
  }
  // Plain values convert implicitly, so `return value;` works. (The
  // constraints read the compiler's answers and rule out Ok/Err first: every
  // `return Ok(...)` asks them.)
  template <class U>
    requires(!is_void && !detail::is_ok_or_err<U> && std::is_convertible_v<U &&, S> &&
             !std::is_convertible_v<U &&, E> && !is_result<std::decay_t<U>>::value)
  Result(U&& v) {
    construct_ok(std::forward<U>(v));
  }

  Result(const Result&) requires detail::trivial<T, E> = default;
  Result(Result&&) requires detail::trivial<T, E> = default;
  Result& operator=(const Result&) requires detail::trivial<T, E> = default;
  Result& operator=(Result&&) requires detail::trivial<T, E> = default;
  ~Result() requires detail::trivial<T, E> = default;
  // Copies or moves the held side of `o`; a moved-from `o` keeps its variant
  // with a moved-from value.
  Result(const Result& o) requires(!detail::trivial<T, E> && detail::copy_constructible<S> &&
                                    detail::copy_constructible<E>) {
    if (o.is_ok()) construct_ok(o.s_.ok);
    else construct_err(o.s_.err);
  }
  Result(Result&& o) noexcept requires(!detail::trivial<T, E>) {
    if (o.is_ok()) construct_ok(std::move(o.s_.ok));
    else construct_err(std::move(o.s_.err));
  }
  // Destroys the held side, then moves or copies `o`'s in (a moved-from `o`
  // keeps its variant); self-assignment does nothing.
  Result& operator=(Result&& o) noexcept requires(!detail::trivial<T, E>) {
    if (this != &o) {
      destroy();
      if (o.is_ok()) construct_ok(std::move(o.s_.ok));
      else construct_err(std::move(o.s_.err));
    }
    return *this;
  }
  Result& operator=(const Result& o) requires(!detail::trivial<T, E> && detail::copy_constructible<S> &&
                                              detail::copy_constructible<E>) {
    if (this != &o) {
      destroy();
      if (o.is_ok()) construct_ok(o.s_.ok);
      else construct_err(o.s_.err);
    }
    return *this;
  }
  ~Result() requires(!detail::trivial<T, E>) { destroy(); }

  // The variant held.
  bool is_ok() const { return s_.is_ok(); }
  bool is_err() const { return !s_.is_ok(); }
  // is_ok() and f(value) (f() for a void value); `f` runs only on Ok.
  template <class F>
  bool is_ok_and(F&& f) const {
    // A void success has no value to pass, so f is called without arguments. The short circuit
    // keeps f from running on an error.
    if constexpr (is_void) return is_ok() && f();
    else return is_ok() && f(s_.ok);
  }
  // is_err() and f(error); `f` runs only on Err.
  template <class F>
  bool is_err_and(F&& f) const { return is_err() && f(s_.err); }

  // The success value; panics "called `Result::unwrap()` on an `Err` value: "
  // followed by the error's Debug form.
  decltype(auto) unwrap(Location loc = Location::caller()) & {
    if (is_err()) fail("called `Result::unwrap()` on an `Err` value", loc);
    return value_ref();
  }
  decltype(auto) unwrap(Location loc = Location::caller()) const& {
    if (is_err()) fail("called `Result::unwrap()` on an `Err` value", loc);
    return value_ref();
  }
  T unwrap(Location loc = Location::caller()) && {
    if (is_err()) fail("called `Result::unwrap()` on an `Err` value", loc);
    return take_value();
  }
  // As unwrap, with `msg` in place of the "called ..." text.
  decltype(auto) expect(str msg, Location loc = Location::caller()) & {
    if (is_err()) fail(msg, loc);
    return value_ref();
  }
  T expect(str msg, Location loc = Location::caller()) && {
    if (is_err()) fail(msg, loc);
    return take_value();
  }
  // The error; panics "called `Result::unwrap_err()` on an `Ok` value: " and
  // the value's Debug form.
  E& unwrap_err(Location loc = Location::caller()) & {
    if (is_ok()) fail_ok("called `Result::unwrap_err()` on an `Ok` value", loc);
    return s_.err;
  }
  const E& unwrap_err(Location loc = Location::caller()) const& {
    if (is_ok()) fail_ok("called `Result::unwrap_err()` on an `Ok` value", loc);
    return s_.err;
  }
  E unwrap_err(Location loc = Location::caller()) && {
    if (is_ok()) fail_ok("called `Result::unwrap_err()` on an `Ok` value", loc);
    return std::move(s_.err);
  }
  // As unwrap_err on an rvalue, with `msg` in place of the "called ..." text.
  E expect_err(str msg, Location loc = Location::caller()) && {
    if (is_ok()) fail_ok(msg, loc);
    return std::move(s_.err);
  }
  E expect_err(str msg, ktl::detail::consumes_its_object_call_it_on_std_move = {}, Location loc = Location::caller()) const& = delete;
  // The caller has checked the variant (KTL_TRY uses these).
  T unwrap_unchecked() && { return take_value(); }
  T unwrap_unchecked(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  E unwrap_err_unchecked() && { return std::move(s_.err); }
  E unwrap_err_unchecked(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  const E& err_ref() const { return s_.err; }
  decltype(auto) ok_ref() const { return value_ref(); }

  // The value (moved out of an rvalue, copied from an lvalue), or else
  // `fallback`, f(error) (the error moved in) or T().
  T unwrap_or(S fallback) && requires(!is_void) {
    return is_ok() ? take_value() : std::move(fallback);
  }
  T unwrap_or(S fallback) const& requires(!is_void) {
    return is_ok() ? T(s_.ok) : std::move(fallback);
  }
  template <class F>
  T unwrap_or_else(F&& f) && {
    if (is_ok()) return take_value();
    return f(std::move(s_.err));
  }
  template <class F>
  T unwrap_or_else(F&& f, ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  T unwrap_or_default() && requires(!is_void) { return is_ok() ? take_value() : T(); }
  T unwrap_or_default(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;

  // Consumes this: the value (Unit for a void one) or None.
  Option<S> ok() && {
    if (is_ok()) return Option<S>(std::move(s_.ok));
    return None;
  }
  Option<S> ok(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // Consumes this: the error or None.
  Option<E> err() && {
    if (is_err()) return Option<E>(std::move(s_.err));
    return None;
  }
  Option<E> err(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;

  // Consumes this: Ok(f(value)) (f() for a void value; a void f gives
  // Result<void, E>), or the error unchanged without calling `f`.
  template <class F>
  auto map(F&& f) && {
    if constexpr (is_void) {
      using U = std::invoke_result_t<F>;
      if (is_err()) return Result<U, E>(ErrValue<E>{std::move(s_.err)});
      if constexpr (std::is_void_v<U>) { f(); return Result<U, E>(OkValue<void>{}); }
      else return Result<U, E>(OkValue<U>{f()});
    } else {
      using U = std::invoke_result_t<F, T&&>;
      if (is_err()) return Result<U, E>(ErrValue<E>{std::move(s_.err)});
      if constexpr (std::is_void_v<U>) { f(std::move(s_.ok)); return Result<U, E>(OkValue<void>{}); }
      else return Result<U, E>(OkValue<U>{f(std::move(s_.ok))});
    }
  }
  template <class F>
  void map(F&& f, ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // Consumes this: Err(f(error)), or the value unchanged without calling `f`.
  template <class F>
  auto map_err(F&& f) && {
    using E2 = std::invoke_result_t<F, E&&>;
    if (is_err()) return Result<T, E2>(ErrValue<E2>{f(std::move(s_.err))});
    if constexpr (is_void) return Result<T, E2>(OkValue<void>{});
    else return Result<T, E2>(OkValue<T>{std::move(s_.ok)});
  }
  template <class F>
  void map_err(F&& f, ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // Consumes this: f(value), itself a Result with error type E, or the error
  // unchanged without calling `f`.
  template <class F>
  auto and_then(F&& f) && {
    if constexpr (is_void) {
      using R = std::invoke_result_t<F>;
      if (is_err()) return R(ErrValue<E>{std::move(s_.err)});
      return f();
    } else {
      using R = std::invoke_result_t<F, T&&>;
      if (is_err()) return R(ErrValue<E>{std::move(s_.err)});
      return f(std::move(s_.ok));
    }
  }
  template <class F>
  void and_then(F&& f, ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // Consumes this: f(error), itself a Result with value type T, or the value
  // unchanged without calling `f`.
  template <class F>
  auto or_else(F&& f) && {
    using R = std::invoke_result_t<F, E&&>;
    if (is_err()) return f(std::move(s_.err));
    if constexpr (is_void) return R(OkValue<void>{});
    else return R(OkValue<T>{std::move(s_.ok)});
  }
  template <class F>
  void or_else(F&& f, ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;

  friend bool operator==(const Result& a, const Result& b) {
    // The sides must agree before a member is read, because only one union member is live.
    if (a.is_ok() != b.is_ok()) return false;
    if (a.is_ok()) {
      if constexpr (is_void) return true;
      else return a.s_.ok == b.s_.ok;
    }
    return a.s_.err == b.s_.err;
  }

 private:
  // Expects storage with no live value, so it runs only from constructors or straight after
  // destroy.
  template <class... A>
  void construct_ok(A&&... a) {
    // With a niche, set_ok alone expresses a void success by writing the empty pattern over the
    // error's bytes, so no Unit is constructed.
    if constexpr (!std::is_same_v<S, fmt::detail::Unit> || !HasNiche<E>)
      ::new (static_cast<void*>(&s_.ok)) S(std::forward<A>(a)...);
    s_.set_ok();
  }
  template <class... A>
  void construct_err(A&&... a) {
    ::new (static_cast<void*>(&s_.err)) E(std::forward<A>(a)...);
    s_.set_err();
  }
  void destroy() {
    // Leaves the side marker as it was, so the caller must construct a new value next or be ending
    // the object's life.
    if (is_ok()) s_.ok.~S();
    else s_.err.~E();
  }
  decltype(auto) value_ref() {
    if constexpr (is_void) return;
    else return static_cast<T&>(s_.ok);
  }
  decltype(auto) value_ref() const {
    if constexpr (is_void) return;
    else return static_cast<const T&>(s_.ok);
  }
  // Moves the value out without ending its lifetime; the destructor still destroys what remains.
  T take_value() {
    if constexpr (is_void) return;
    else return T(std::move(s_.ok));
  }
  // Pairs the error's address with a formatter instantiated for E, so the panic function can print
  // it without knowing the type.
  [[noreturn]] void fail(str msg, Location loc) const {
    panicking::unwrap_failed(msg, &s_.err, &fmt::detail::debug_erased<E>, loc);
  }
  [[noreturn]] void fail_ok(str msg, Location loc) const {
    panicking::unwrap_failed(msg, &s_.ok, &fmt::detail::debug_erased<S>, loc);
  }

  detail::ResultStorage<T, E> s_;
};

namespace detail {
// Rewraps the error without T, so KTL_TRY can return it from a function with another success type
// and an error type constructible from E.
template <class R>
auto try_error(R&& r) {
  if constexpr (is_result<std::decay_t<R>>::value) return Err(std::move(r).unwrap_err_unchecked());
  else return None;
}
template <class R>
bool try_failed(const R& r) {
  if constexpr (is_result<R>::value) return r.is_err();
  else return r.is_none();
}
}  // namespace detail

}  // namespace ktl

// Evaluates a Result (or Option); on Err (None) returns it from the enclosing
// function, otherwise yields the success value.
#define KTL_TRY(...)                                                       \
  __extension__({                                                          \
    auto ktl_try_r_ = (__VA_ARGS__);                                       \
    if (::ktl::detail::try_failed(ktl_try_r_)) [[unlikely]]         \
      return ::ktl::detail::try_error(std::move(ktl_try_r_));       \
    std::move(ktl_try_r_).unwrap_unchecked();                              \
  })

#ifndef KTL_FMT_TYPES_BUSY
#include "ktl/foundation/fmt/core.hpp"
#endif
