#include "ktl/system/unwind/exception.hpp"

#include <stdlib.h>
#include <unwind.h>

#include "ktl/foundation/panicking/panic.hpp"
#include "ktl/heap/alloc.hpp"
#include "ktl/system/panicking/fatal.hpp"
#include "ktl/system/panicking/payload.hpp"

namespace ktl::unwind {

namespace {
const u8 CANARY = 0;

// Runs panic_cannot_unwind if destroying the payload unwinds.
struct AbortOnUnwind {
  bool armed = true;
  ~AbortOnUnwind() {
    if (armed) panicking::panic_cannot_unwind(Location::caller());
  }
};

// The payload first (its destructor may be user code), then the object.
void drop_exception(Exception* ex) {
  AbortOnUnwind guard;
  {
    BoxAny payload = BoxAny::from_raw(ex->cause);
  }
  guard.armed = false;
  __tova_dealloc(ex, sizeof(Exception), alignof(Exception));
}

// Called by the unwinder when a foreign runtime deletes one of our panics.
void exception_cleanup(int, Exception* ex) {
  drop_exception(ex);
  __tova_drop_panic();
}
}  // namespace

const u8* canary() { return &CANARY; }

}  // namespace ktl::unwind

using ktl::unwind::Exception;

ktl::u32 __tova_start_panic(ktl::panicking::PanicPayload* payload) {
  ktl::BoxAny cause = payload->take_box();
  void* p = __tova_alloc(sizeof(Exception), alignof(Exception));
  if (p == nullptr) [[unlikely]]
    ktl::alloc::handle_alloc_error(
        ktl::alloc::Layout::from_size_align_unchecked(sizeof(Exception), alignof(Exception)));
  Exception* ex = static_cast<Exception*>(p);
  ex->exception_class = ktl::unwind::TOVA_EXCEPTION_CLASS;
  ex->exception_cleanup = &ktl::unwind::exception_cleanup;
  ex->private_words[0] = 0;
  ex->private_words[1] = 0;
  ex->canary = ktl::unwind::canary();
  ex->cause = std::move(cause).into_raw();
  return static_cast<ktl::u32>(_Unwind_RaiseException(reinterpret_cast<_Unwind_Exception*>(ex)));
}

ktl::RawBoxAny __tova_panic_cleanup(void* exception) {
  Exception* ex = static_cast<Exception*>(exception);
  if (ex->exception_class != ktl::unwind::TOVA_EXCEPTION_CLASS) {
    _Unwind_DeleteException(static_cast<_Unwind_Exception*>(exception));
    __tova_foreign_exception();
  }
  if (ex->canary != ktl::unwind::canary()) __tova_foreign_exception();
  ktl::RawBoxAny cause = ex->cause;
  __tova_dealloc(ex, sizeof(Exception), alignof(Exception));
  return cause;
}

void __tova_drop_panic() { ktl::panicking::fatal::rtabort("Tova panics must be rethrown"); }

void __tova_foreign_exception() {
  ktl::panicking::fatal::rtabort("Tova cannot catch foreign exceptions");
}

void __tova_abort() { ::abort(); }
