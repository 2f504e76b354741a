// The main thread's identity, recorded once by the start-up routine.
#pragma once
#include "ktl/foundation/option.hpp"
#include "ktl/system/thread/current.hpp"

namespace ktl::thread {

KTL_API void set_main_thread(ThreadId id);
// None when the program did not enter through lang_start_internal.
KTL_API Option<ThreadId> main_thread();

}  // namespace ktl::thread
