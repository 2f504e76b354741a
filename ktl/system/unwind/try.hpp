// The catching frame that every panic boundary is built on.
#pragma once
#include "ktl/foundation/prim.hpp"

extern "C" {
// Calls f(data) in a frame that catches every exception unwinding out of f
// (its unwind information names tova_eh_personality). Returns null when f
// returns, otherwise the caught exception object.
KTL_API void* __tova_try(void (*f)(void* data), void* data) noexcept;
}
