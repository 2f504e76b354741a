// Catching and rethrowing panics, and panics with any payload.
//
//   ktl::Result<int, ktl::BoxAny> r = ktl::catch_unwind([] { return might_panic(); });
//   if (r.is_err()) {
//     ktl::BoxAny payload = std::move(r).unwrap_err();
//     ktl::str text = ktl::payload_as_str(payload.as_ref());  // "Box<dyn Any>" if not text
//     ktl::resume_unwind(std::move(payload));                 // rethrow, no message
//   }
//   ktl::panic_any(42);   // panics with an int payload
//
// Panics unwind through C++ frames and run their destructors. A C++
// exception that reaches catch_unwind aborts the process ("Tova cannot
// catch foreign exceptions"), and so does a C++ catch (...) that swallows a
// panic ("Tova panics must be rethrown"): a catch (...) must rethrow.
#pragma once
#include <new>
#include <type_traits>
#include <utility>

#include "ktl/foundation/result.hpp"
#include "ktl/system/panic/any.hpp"
#include "ktl/system/panicking.hpp"
#include "ktl/system/unwind/try.hpp"


namespace ktl {

using panicking::payload_as_str;

// Runs `f` and gives its value, or the payload of a panic that unwound out
// of it: a boxed String for a formatted message, a boxed str for a literal
// one, the value itself for panic_any. After always_abort a panic aborts
// here too.
template <class F>
auto catch_unwind(F&& f) -> Result<std::invoke_result_t<F&>, BoxAny> {
  using R = std::invoke_result_t<F&>;
  using Fn = std::remove_reference_t<F>;
  static_assert(!std::is_reference_v<R>, "catch_unwind gives values: return a pointer instead");
  if constexpr (std::is_void_v<R>) {
    auto call = [](void* p) { (*static_cast<Fn*>(p))(); };
    void* ex = __tova_try(call, const_cast<void*>(static_cast<const void*>(&f)));
    if (ex == nullptr) [[likely]]
      return Ok();
    return Err(panicking::catch_cleanup(ex));
  } else {
    struct Data {
      Fn* f;
      alignas(R) unsigned char value[sizeof(R)];
    } data;
    data.f = &f;
    auto call = [](void* p) {
      Data* d = static_cast<Data*>(p);
      ::new (static_cast<void*>(d->value)) R((*d->f)());
    };
    void* ex = __tova_try(call, &data);
    if (ex == nullptr) [[likely]] {
      R* v = std::launder(reinterpret_cast<R*>(data.value));
      Result<R, BoxAny> out(Ok(std::move(*v)));
      v->~R();
      return out;
    }
    return Err(panicking::catch_cleanup(ex));
  }
}

// Rethrows a payload caught earlier: no hook runs, nothing is printed.
[[noreturn]] KTL_API KTL_COLD void resume_unwind(BoxAny payload);

// Panics with `value` as the payload.
template <class T>
[[noreturn]] void panic_any(T value, Location loc = Location::caller()) {
  panicking::begin_panic(std::move(value), loc);
}

}  // namespace ktl
