// Start-up and shutdown: the entry routine, the once-only clean-up and the
// process-ending operations.
//
// A C++ program enters the runtime with KTL_MAIN; the routine returns int,
// void or Result<void, E> (see termination.hpp):
//
//   static int run() {
//     ktl::println("hello");
//     return 0;
//   }
//   KTL_MAIN(run)
#pragma once
#include "ktl/foundation/prim.hpp"

namespace ktl::rt {

// The program's SIGPIPE choice.
enum class SigPipe : u8 { DEFAULT = 0, INHERIT = 1, SIG_IGN_ = 2, SIG_DFL_ = 3 };

// The once-only runtime clean-up (flushes standard output and makes it
// unbuffered); later calls return at once.
KTL_API void cleanup();
// True when the entry code asked for a SIGPIPE treatment other than the default.
KTL_API bool on_broken_pipe_flag_used();
// The arguments captured at load time (argc, argv).
KTL_API isize argc();
KTL_API const char* const* argv();
// Lets only the first exiting thread proceed; others pause forever.
KTL_API void unique_thread_exit();

}  // namespace ktl::rt

namespace ktl::process {
// Runs the clean-up and exits with `code`.
[[noreturn]] KTL_API void exit(i32 code);
// Ends the process with SIGABRT: no clean-up, no flushing, no destructors.
[[noreturn]] KTL_API void abort();
}  // namespace ktl::process

extern "C" {
// Prepares the process, runs `main` under a panic boundary, cleans up and
// returns the exit status (101 when main panicked).
KTL_API ktl::isize lang_start_internal(int (*main)(), ktl::isize argc, const char* const* argv,
                                       ktl::u8 sigpipe);
}

#include "ktl/system/rt/termination.hpp"

// Defines `main` so that the program enters through lang_start_internal.
#define KTL_MAIN(fn)                                                                      \
  int main(int argc, char** argv) {                                                       \
    return static_cast<int>(                                                              \
        ::lang_start_internal(&::ktl::rt::detail::run_main<&(fn)>, argc, argv, 0));        \
  }
