// Thread-local variables with destructors, checked access during thread
// exit, and the cell shortcuts.
//
// Declaring one (at namespace scope, in a header or a source file):
//
//   KTL_THREAD_LOCAL(COUNTER, ktl::Cell<int>, ktl::Cell<int>(0));
//   KTL_THREAD_LOCAL(NAMES, ktl::RefCell<ktl::Vec<ktl::String>>, {});
//
// The initialiser runs on the first access of each thread; a type with a
// destructor is destroyed at thread exit. KTL_THREAD_LOCAL_CONST(name,
// Type, constant) takes a constant expression instead and needs no state
// at all when the type has no destructor.
//
// Using one:
//
//   COUNTER.set(COUNTER.get() + 1);
//   NAMES.with_borrow_mut([](auto& v) { v.push(ktl::String::from("x")); });
//   int n = COUNTER.with([](const ktl::Cell<int>& c) { return c.get(); });
//   auto r = COUNTER.try_with([](const ktl::Cell<int>& c) { return c.get(); });   // Err(AccessError) during/after destruction
#pragma once
#include <type_traits>
#include <utility>

#include "ktl/foundation/cell/cell.hpp"
#include "ktl/foundation/fmt/builders.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/result.hpp"
#include "ktl/system/internal/thread_local/native.hpp"

namespace ktl::thread {

// The slot was accessed during or after its destruction.
struct AccessError {
  friend constexpr bool operator==(AccessError, AccessError) { return true; }
};

// Panics with "cannot access a Thread Local Storage value during or after
// destruction: AccessError" at `loc`.
[[noreturn]] KTL_API KTL_COLD void panic_access_error(Location loc);

// The handle of one thread-local variable: the accessor of the calling
// thread's slot (null when the slot is destroyed). `seed`, when it holds a
// value, initialises a fresh slot instead of the declared initialiser.
namespace detail {
template <class U>
struct CellKind : std::integral_constant<int, 0> {};
template <class U>
struct CellKind<Cell<U>> : std::integral_constant<int, 1> {};
template <class U>
struct CellKind<RefCell<U>> : std::integral_constant<int, 2> {};
}  // namespace detail
// Whether a thread-local's type is a Cell, a RefCell, or either: LocalKey adds their shortcuts.
template <class U>
inline constexpr bool is_cell = detail::CellKind<U>::value == 1;
template <class U>
inline constexpr bool is_ref_cell = detail::CellKind<U>::value == 2;
template <class U>
inline constexpr bool is_cell_like = detail::CellKind<U>::value != 0;

// A thread-local declared by KTL_THREAD_LOCAL: each thread's own T, made on first access.
template <class T>
class LocalKey {
 public:
  // Gives this thread's slot, made on first access from `seed` when it holds
  // a value (taken out) or else from the declared initialiser; null once the
  // slot is destroyed. KTL_THREAD_LOCAL supplies it.
  using Accessor = T* (*)(Option<T>* seed);
  constexpr explicit LocalKey(Accessor inner) : inner_(inner) {}

  // f(const T&)'s result, or AccessError when the slot is destroyed.
  template <class F>
  auto try_with(F&& f) const -> Result<std::invoke_result_t<F, const T&>, AccessError> {
    T* p = inner_(nullptr);
    if (p == nullptr) return Err(AccessError{});
    if constexpr (std::is_void_v<std::invoke_result_t<F, const T&>>) {
      f(static_cast<const T&>(*p));
      return Ok();
    } else {
      return Ok(f(static_cast<const T&>(*p)));
    }
  }
  // As try_with, panicking (panic_access_error) on a destroyed slot.
  template <class F>
  decltype(auto) with(F&& f, Location loc = Location::caller()) const {
    T* p = inner_(nullptr);
    if (p == nullptr) panic_access_error(loc);
    return f(static_cast<const T&>(*p));
  }

  // --- Cell<V> and RefCell<V> slots ---

  // Stores `v`; a slot not yet initialised takes `v` directly and the
  // declared initialiser never runs.
  template <class V>
  void set(V v, Location loc = Location::caller()) const
    requires is_cell_like<T>
  {
    Option<T> seed(T(std::move(v)));
    T* p = inner_(&seed);
    if (p == nullptr) panic_access_error(loc);
    if (seed.is_some()) assign(*p, std::move(seed).unwrap_unchecked(), loc);
  }
  // A copy of a Cell's value.
  auto get(Location loc = Location::caller()) const
    requires is_cell<T>
  {
    return with([](const T& c) { return c.get(); }, loc);
  }
  // Moves the value out, leaving a default one.
  auto take(Location loc = Location::caller()) const
    requires is_cell_like<T>
  {
    return with(
        [loc](const T& c) {
          (void)loc;  // used by RefCell slots only
          if constexpr (is_ref_cell<T>) return const_cast<T&>(c).take(loc);
          else return const_cast<T&>(c).take();
        },
        loc);
  }
  // Stores `v` and returns the previous value.
  template <class V>
  V replace(V v, Location loc = Location::caller()) const
    requires is_cell_like<T>
  {
    return with(
        [&](const T& c) {
          if constexpr (is_ref_cell<T>) return const_cast<T&>(c).replace(std::move(v), loc);
          else return const_cast<T&>(c).replace(std::move(v));
        },
        loc);
  }
  // f(const V&) under a shared borrow of a RefCell slot.
  template <class F>
  decltype(auto) with_borrow(F&& f, Location loc = Location::caller()) const
    requires is_ref_cell<T>
  {
    return with([&](const T& c) -> decltype(auto) { return f(*c.borrow(loc)); }, loc);
  }
  // f(V&) under an exclusive borrow of a RefCell slot.
  template <class F>
  decltype(auto) with_borrow_mut(F&& f, Location loc = Location::caller()) const
    requires is_ref_cell<T>
  {
    return with([&](const T& c) -> decltype(auto) { return f(*c.borrow_mut(loc)); }, loc);
  }

 private:
  static void assign(T& slot, T&& fresh, Location loc) {
    if constexpr (is_ref_cell<T>) *slot.borrow_mut(loc) = std::move(*fresh.borrow_mut(loc));
    else slot.set(std::move(fresh.get_mut()));
  }

  Accessor inner_;
};

}  // namespace ktl::thread

namespace ktl::sys::thread_local_::native {

// The accessors behind the macros; `Tag::init()` yields the initial value.
template <class Tag>
typename Tag::type* lazy_access(Option<typename Tag::type>* seed) {
  static thread_local constinit lazy::Storage<typename Tag::type> slot;
  return slot.get_or_init(seed, &Tag::init);
}
template <class Tag>
typename Tag::type* eager_access(Option<typename Tag::type>*) {
  static thread_local constinit eager::Storage<typename Tag::type> slot;
  return slot.get(Tag::init);
}
template <class Tag>
typename Tag::type* plain_access(Option<typename Tag::type>*) {
  static thread_local constinit typename Tag::type slot = Tag::init();
  return &slot;
}
template <class Tag>
constexpr auto const_access() {
  if constexpr (std::is_trivially_destructible_v<typename Tag::type>) return &plain_access<Tag>;
  else return &eager_access<Tag>;
}

}  // namespace ktl::sys::thread_local_::native

// KTL_THREAD_LOCAL(NAME, Type, init...): a thread-local `NAME` of type
// `ktl::thread::LocalKey<Type>`, at namespace scope; `init` is evaluated on
// the first access of each thread.
#define KTL_THREAD_LOCAL(NAME, Type, ...)                                         \
  struct NAME##_ktl_tls_tag {                                                     \
    using type = Type;                                                            \
    static type init() { return __VA_ARGS__; }                                    \
  };                                                                              \
  inline constexpr ::ktl::thread::LocalKey<Type> NAME {                           \
    &::ktl::sys::thread_local_::native::lazy_access<NAME##_ktl_tls_tag>           \
  }

// KTL_THREAD_LOCAL_CONST(NAME, Type, constant...): as KTL_THREAD_LOCAL with
// a constant initial value; a type without destructor gets a plain slot.
#define KTL_THREAD_LOCAL_CONST(NAME, Type, ...)                                   \
  struct NAME##_ktl_tls_tag {                                                     \
    using type = Type;                                                            \
    static constexpr auto init = []() -> type { return __VA_ARGS__; };            \
  };                                                                              \
  inline constexpr ::ktl::thread::LocalKey<Type> NAME {                           \
    ::ktl::sys::thread_local_::native::const_access<NAME##_ktl_tls_tag>()         \
  }

namespace ktl::fmt {
template <>
struct Display<thread::AccessError> {
  static Result fmt(const thread::AccessError&, Formatter& f) {
    return f.write_str("already destroyed");
  }
};
template <>
struct Debug<thread::AccessError> {
  static Result fmt(const thread::AccessError&, Formatter& f) {
    return f.debug_struct("AccessError").finish();
  }
};
}  // namespace ktl::fmt
