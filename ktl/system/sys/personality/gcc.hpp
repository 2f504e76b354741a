// The personality routine named in the unwind information of compiled Tova
// frames (and of catch_unwind's frame): for each frame, whether the unwinder
// should run a cleanup, stop at a catch, or go on.
#pragma once
#include <unwind.h>

#include "ktl/foundation/prim.hpp"

extern "C" {
// Itanium personality routine. Examines neither the exception class nor
// the type table: every exception runs our cleanups and reaches our catches.
KTL_API _Unwind_Reason_Code tova_eh_personality(int version, _Unwind_Action actions,
                                                _Unwind_Exception_Class exception_class,
                                                struct _Unwind_Exception* exception,
                                                struct _Unwind_Context* context);
}
