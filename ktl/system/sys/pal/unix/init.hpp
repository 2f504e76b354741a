// The platform half of start-up and process exit.
#pragma once
#include "ktl/foundation/prim.hpp"

#undef unix  // GNU mode predefines it; the platform namespace needs the name.

namespace ktl::sys::pal::unix {

// Makes sure descriptors 0, 1 and 2 are open: a closed one is reopened on
// /dev/null (not close-on-exec). Aborts when that is impossible.
void sanitize_standard_fds();

// What start-up does with SIGPIPE.
enum class SigPipeAction : u8 { Ignore, Default, Keep };
// Applies the choice; false when signal() failed.
bool set_sigpipe(SigPipeAction action);

// Runs `f` once at normal process exit (return from main or exit), after the
// program's own exit handlers and thread-local destructors.
void at_process_exit(void (*f)());

// The ends of a process: exit with the C library's exit handlers, abort,
// and waiting forever (a second thread that calls exit during an exit).
[[noreturn]] void exit(i32 code);
[[noreturn]] KTL_API void abort_internal();
[[noreturn]] void wait_forever();

}  // namespace ktl::sys::pal::unix
