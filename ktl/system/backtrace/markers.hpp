// The frames the short backtrace is trimmed at.
#pragma once
#include <type_traits>

// The markers of the short backtrace: each calls `f` from a frame of its
// own whose name holds the marker text. The panic machinery runs inside
// __tova_end_short_backtrace; start-up code and thread starts run user code
// inside __tova_begin_short_backtrace.
template <class F>
[[gnu::noinline]] decltype(auto) __tova_begin_short_backtrace(F&& f) {
  if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
    f();
    asm volatile("" ::: "memory");  // no tail call: the frame must stay
  } else {
    std::invoke_result_t<F&> r = f();
    asm volatile("" ::: "memory");
    return r;
  }
}
template <class F>
[[gnu::noinline]] decltype(auto) __tova_end_short_backtrace(F&& f) {
  if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
    f();
    asm volatile("" ::: "memory");
  } else {
    std::invoke_result_t<F&> r = f();
    asm volatile("" ::: "memory");
    return r;
  }
}
