/*
 * Starts a program, runs its main routine under a panic boundary and ends the process in order. A
 * load-time hook stores the arguments and registers exit and terminate handling before main;
 * lang_start_internal then prepares streams and signals, runs the routine, turns a panic into
 * status 101 and cleans up. The clean-up can be reached from a normal return, from
 * ktl::process::exit and from the exit handler, so it sits behind a shared once guard. Threads
 * that race to exit meet at an atomic owner slot, where the first passes and the others wait.
 */
#include "ktl/system/rt/rt.hpp"

#include <atomic>

#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/system/io/stdio.hpp"
#include "ktl/system/panic.hpp"
#include "ktl/system/panicking/fatal.hpp"
#include "ktl/system/sync/once.hpp"
#include "ktl/system/sys/pal/unix/init.hpp"
#include "ktl/system/unwind/terminate.hpp"
#include "ktl/system/sys/pal/unix/stack_overflow.hpp"
#include "ktl/system/backtrace.hpp"
#include "ktl/system/thread/main_thread.hpp"

namespace ktl::rt {

namespace {

std::atomic<isize> ARGC{0};
std::atomic<const char* const*> ARGV{nullptr};
std::atomic<bool> ON_BROKEN_PIPE_FLAG_USED{false};
std::atomic<void*> EXITING_THREAD_ID{nullptr};
constinit sync::Once CLEANUP;

void args_init(isize argc, const char* const* argv) {
  ARGC.store(argc, std::memory_order_relaxed);
  ARGV.store(argv, std::memory_order_relaxed);
}

void cleanup_at_exit();

// glibc calls the .init_array entries with (argc, argv, envp), so the
// arguments are known even without lang_start_internal. A program that
// does not enter through lang_start_internal still gets its output flushed
// at exit, and its panics at frames that cannot unwind reported.
void really_init(int argc, char** argv, char**) {
  args_init(argc, argv);
  sys::pal::unix::at_process_exit(&cleanup_at_exit);
  unwind::install_terminate_handler();
}
// Nothing refers to this pointer by name, so gnu::used keeps it in the object file; start-up code
// calls it through the section.
[[gnu::section(".init_array"), gnu::used]] void (*const ARGV_INIT_ARRAY)(int, char**, char**) = &really_init;

void reset_sigpipe(u8 sigpipe) {
  // Checked before the cast, since the switch has no default and handles just the values 0 to 3.
  if (sigpipe > 3) panicking::panic("internal error: entered unreachable code");
  using sys::pal::unix::SigPipeAction;
  SigPipeAction action = SigPipeAction::Ignore;
  switch (static_cast<SigPipe>(sigpipe)) {
    case SigPipe::DEFAULT:
    case SigPipe::SIG_IGN_: action = SigPipeAction::Ignore; break;
    case SigPipe::INHERIT: action = SigPipeAction::Keep; break;
    case SigPipe::SIG_DFL_: action = SigPipeAction::Default; break;
  }
  if (!sys::pal::unix::set_sigpipe(action))
    panicking::fatal::rtabort("assertion failed: signal(libc::SIGPIPE, handler) != libc::SIG_ERR");
  // Records whether a choice was made, not which one: 2 ignores the signal exactly as 0 does, yet
  // sets the flag.
  ON_BROKEN_PIPE_FLAG_USED.store(sigpipe != 0, std::memory_order_relaxed);
}

void init(isize argc, const char* const* argv, u8 sigpipe) {
  sys::pal::unix::sanitize_standard_fds();
  reset_sigpipe(sigpipe);
  sys::pal::unix::stack_overflow::init();
  args_init(argc, argv);
  thread::set_main_thread(thread::current_id());
}

// Destroys a panic payload; a payload whose destructor panics is fatal.
void drop_payload(BoxAny payload) {
  // The move into a local makes the destructor run inside the boundary, so a second panic is
  // caught here.
  auto r = catch_unwind([&] { BoxAny dropped = std::move(payload); });
  if (r.is_err()) {
    (void)std::move(r).unwrap_err_unchecked().into_raw();  // the second payload is leaked
    panicking::fatal::rtabort("drop of the panic payload panicked");
  }
}

}  // namespace

isize argc() { return ARGC.load(std::memory_order_relaxed); }
const char* const* argv() { return ARGV.load(std::memory_order_relaxed); }
bool on_broken_pipe_flag_used() { return ON_BROKEN_PIPE_FLAG_USED.load(std::memory_order_relaxed); }

void cleanup() {
  CLEANUP.call_once([] {
    io::cleanup();
    sys::pal::unix::stack_overflow::cleanup();
  });
}

namespace {
// The same clean-up as at the end of lang_start_internal (a no-op after it).
void cleanup_at_exit() {
  auto c = catch_unwind([] { cleanup(); });
  if (c.is_err()) panicking::handle_rt_panic(std::move(c).unwrap_err_unchecked());
}
// Identifies the calling thread while it lives.
thread_local constinit char THREAD_MARK = 0;
}  // namespace

void unique_thread_exit() {
  // The address serves as the thread's identity; the byte itself is never read.
  void* this_thread = static_cast<void*>(&THREAD_MARK);
  void* expected = nullptr;
  // On failure `expected` receives the mark of the thread that claimed the slot, which tells
  // re-entry apart from a race.
  if (EXITING_THREAD_ID.compare_exchange_strong(expected, this_thread, std::memory_order_acquire,
                                                std::memory_order_relaxed))
    return;
  // Waiting here would hang the process, as the owner would wait for itself.
  if (expected == this_thread) panicking::panic_nounwind("ktl::process::exit called re-entrantly");
  sys::pal::unix::wait_forever();
}

}  // namespace ktl::rt

namespace ktl::process {

void exit(i32 code) {
  rt::cleanup();
  rt::unique_thread_exit();
  sys::pal::unix::exit(code);
}

void abort() { sys::pal::unix::abort_internal(); }

}  // namespace ktl::process

extern "C" ktl::isize lang_start_internal(int (*main)(), ktl::isize argc, const char* const* argv,
                                          ktl::u8 sigpipe) {
  using namespace ktl;
  auto outcome = catch_unwind([&]() -> isize {
    rt::init(argc, argv, sigpipe);
    isize status;
    auto ran = catch_unwind([&] { return __tova_begin_short_backtrace(main); });
    if (ran.is_ok()) {
      status = std::move(ran).unwrap_unchecked();
    } else {
      rt::drop_payload(std::move(ran).unwrap_err_unchecked());
      status = 101;
    }
    auto c = catch_unwind([] { rt::cleanup(); });
    if (c.is_err()) panicking::handle_rt_panic(std::move(c).unwrap_err_unchecked());
    // Claims the exit slot before returning to main, so another thread that calls
    // ktl::process::exit from now on parks instead of exiting at the same time.
    auto u = catch_unwind([] { rt::unique_thread_exit(); });
    if (u.is_err()) panicking::handle_rt_panic(std::move(u).unwrap_err_unchecked());
    return status;
  });
  if (outcome.is_err()) panicking::handle_rt_panic(std::move(outcome).unwrap_err_unchecked());
  return std::move(outcome).unwrap_unchecked();
}
