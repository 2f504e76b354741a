// The panic exception: a payload wrapped in an exception object of the
// platform's two-phase unwinder, raised, and unwrapped again at a catching
// frame.
//
//   u32 code = __tova_start_panic(&payload);      // returns only on failure
//   ktl::RawBoxAny p = __tova_panic_cleanup(ex);  // at a catch_unwind frame
#pragma once
#include <unwind.h>

#include "ktl/foundation/prim.hpp"
#include "ktl/heap/alloc.hpp"
#include "ktl/system/panic/any.hpp"
#include "ktl/system/panicking/payload.hpp"

namespace ktl::unwind {

// "VEL\0TOVA" read as a little-endian u64.
inline constexpr u64 TOVA_EXCEPTION_CLASS = 0x41564F54'004C4556ull;

// The exception object (56 bytes, alignment 8). The first 32 bytes are the
// unwinder's _Unwind_Exception header.
struct Exception {
  u64 exception_class;
  void (*exception_cleanup)(int reason, Exception* exception);
  u64 private_words[2];
  const u8* canary;
  RawBoxAny cause;
};
static_assert(sizeof(Exception) == 56 && alignof(Exception) == 8);

// This library instance's canary (its address tells our panics from those
// of another copy of the runtime in the same process).
KTL_API const u8* canary();

// Destroys an exception deleted by a foreign runtime, then aborts.
void exception_cleanup(int reason, Exception* exception);

// __tova_start_panic's body, inlined into the panic path: every frame
// between the raise and the catch costs the unwinder two visits.
inline u32 start_panic(panicking::PanicPayload& payload) {
  // Held raw: a live destructor here would give this frame a landing pad
  // that the unwinder must stop at.
  RawBoxAny cause = payload.take_box().into_raw();
  void* p = __tova_alloc(sizeof(Exception), alignof(Exception));
  if (p == nullptr) [[unlikely]]
    alloc::handle_alloc_error(
        alloc::Layout::from_size_align_unchecked(sizeof(Exception), alignof(Exception)));
  Exception* ex = static_cast<Exception*>(p);
  ex->exception_class = TOVA_EXCEPTION_CLASS;
  ex->exception_cleanup = &exception_cleanup;
  ex->private_words[0] = 0;
  ex->private_words[1] = 0;
  ex->canary = canary();
  ex->cause = cause;
  return static_cast<u32>(_Unwind_RaiseException(reinterpret_cast<_Unwind_Exception*>(ex)));
}

}  // namespace ktl::unwind

extern "C" {
// Boxes the payload into a new exception object and raises it. Returns only
// when the unwinder refuses, with its reason code.
KTL_API ktl::u32 __tova_start_panic(ktl::panicking::PanicPayload* payload);
// At a catching frame: gives back the boxed payload and frees the exception
// object. Anything but one of this library's panics aborts.
KTL_API ktl::RawBoxAny __tova_panic_cleanup(void* exception);
// A panic exception was destroyed without being rethrown: aborts.
[[noreturn]] KTL_API KTL_COLD void __tova_drop_panic();
// A foreign exception reached a panic-catching frame: aborts.
[[noreturn]] KTL_API KTL_COLD void __tova_foreign_exception();
// Aborts the process (SIGABRT); no clean-up runs.
[[noreturn]] KTL_API KTL_COLD void __tova_abort();
}
