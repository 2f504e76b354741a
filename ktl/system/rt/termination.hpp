// What a program's main routine may return, and the exit status each gives
// (the routine KTL_MAIN runs):
//   int          the status itself
//   void         0
//   Result<void, E>  0 for Ok; for Err, "Error: " and the error's Debug form
//                on standard error, then status 1
//
// Another return type opts in by specialising ktl::rt::Termination<T> with
// `static int report(T&& value)`.
#pragma once
#include <type_traits>
#include <utility>

#include "ktl/foundation/result.hpp"
#include "ktl/system/backtrace/markers.hpp"
#include "ktl/system/io/print.hpp"

namespace ktl::rt {

template <class T>
struct Termination;

template <>
struct Termination<int> {
  static int report(int status) { return status; }
};

template <class E>
struct Termination<Result<void, E>> {
  static int report(Result<void, E>&& r) {
    if (r.is_ok()) return 0;
    ktl::eprintln("Error: {:?}", r.err_ref());
    return 1;
  }
};

namespace detail {
// The int() routine lang_start_internal runs for `Fn`.
template <auto Fn>
int run_main() {
  using R = std::invoke_result_t<decltype(Fn)>;
  // The routine runs inside the marker, so that a short backtrace ends at
  // the routine itself rather than at this adapter.
  if constexpr (std::is_void_v<R>) {
    __tova_begin_short_backtrace(Fn);
    return 0;
  } else {
    static_assert(requires(R r) { Termination<std::decay_t<R>>::report(std::move(r)); },
                  "KTL_MAIN: the main routine must return int, void, Result<void, E> or a "
                  "type with a ktl::rt::Termination specialisation");
    return Termination<std::decay_t<R>>::report(__tova_begin_short_backtrace(Fn));
  }
}
}  // namespace detail

}  // namespace ktl::rt
