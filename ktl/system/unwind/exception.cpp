#include "ktl/system/unwind/exception.hpp"

#include <stdlib.h>
#include <unwind.h>

#include "ktl/foundation/panicking/panic.hpp"
#include "ktl/heap/alloc.hpp"
#include "ktl/system/panicking/fatal.hpp"
#include "ktl/system/panic.hpp"
#include "ktl/system/panicking/payload.hpp"

namespace ktl::unwind {

namespace {
const u8 CANARY = 0;

// The payload first (its destructor may be user code), then the object. A
// panic out of the payload's destructor must not unwind into the foreign
// runtime that is deleting the exception.
void drop_exception(Exception* ex) {
  RawBoxAny cause = ex->cause;
  auto dropped = catch_unwind([cause] { BoxAny payload = BoxAny::from_raw(cause); });
  if (dropped.is_err()) {
    (void)std::move(dropped).unwrap_err().into_raw();  // leaked: it could panic again
    panicking::panic_cannot_unwind(Location::caller());
  }
  __tova_dealloc(ex, sizeof(Exception), alignof(Exception));
}

}  // namespace

// Called by the unwinder when a foreign runtime deletes one of our panics.
void exception_cleanup(int, Exception* ex) {
  drop_exception(ex);
  __tova_drop_panic();
}

const u8* canary() { return &CANARY; }

}  // namespace ktl::unwind

using ktl::unwind::Exception;

ktl::u32 __tova_start_panic(ktl::panicking::PanicPayload* payload) {
  return ktl::unwind::start_panic(*payload);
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
