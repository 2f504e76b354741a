// Stack overflows and other faults, one per argument. Prints the kernel id
// of the thread that will fault on stdout first.
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cstdio>

#include "ktl/ktl.hpp"

namespace {

const char* mode = "";
volatile int keep_going = 1;
int* volatile null_ptr = nullptr;

// Every frame touches its own bytes, so the guard page is hit, not skipped.
[[gnu::noinline]] int recurse(int depth) {
  volatile char frame[128];
  frame[0] = static_cast<char>(depth);
  if (!keep_going) return frame[0];
  return recurse(depth + 1) + frame[0];
}

void announce() {
  std::printf("%llu\n", static_cast<unsigned long long>(ktl::thread::current_os_id()));
  std::fflush(stdout);
}

ktl::usize altstack_size() {
  stack_t ss;
  sigaltstack(nullptr, &ss);
  return (ss.ss_flags & SS_DISABLE) ? 0 : ss.ss_size;
}

void foreign_handler(int) {}

int run() {
  ktl::str m = ktl::str::from_utf8_unchecked(mode, strlen(mode));
  if (m == "main") {
    announce();
    return recurse(0);
  }
  if (m == "named" || m == "unnamed") {
    auto b = ktl::thread::Builder();
    if (m == "named") b = std::move(b).name(ktl::String::from("deep-worker"));
    auto h = std::move(b).spawn([] {
      announce();
      return recurse(0);
    });
    (void)std::move(h).unwrap().join();
    return 0;
  }
  if (m == "null") {
    announce();
    *null_ptr = 1;
    return 0;
  }
  if (m == "kill-segv" || m == "kill-bus" || m == "queue-segv" || m == "thread-segv") {
    // Sent, not caused by a fault: the process dies by it all the same.
    if (m == "kill-segv") kill(getpid(), SIGSEGV);
    if (m == "kill-bus") kill(getpid(), SIGBUS);
    if (m == "queue-segv") sigqueue(getpid(), SIGSEGV, sigval{});
    if (m == "thread-segv") {
      pthread_t self = pthread_self();
      (void)ktl::thread::spawn([self] { pthread_kill(self, SIGSEGV); }).join();
      sleep(5);  // bounded: the pending signal is delivered long before
    }
    std::printf("survived\n");
    return 0;
  }
  if (m == "altstacks") {
    // Every thread gets an alternate stack of the same size, then keeps its
    // own, and the main one is released at clean-up.
    unsigned long min = getauxval(AT_MINSIGSTKSZ);
    ktl::usize want = min > 8192 ? min : 8192;
    ktl::usize child = ktl::thread::spawn([] { return altstack_size(); }).join().unwrap();
    std::printf("%d %d\n", altstack_size() == want, child == want);
    return 0;
  }
  if (m == "foreign") {
    // Handlers installed before start-up stay, and no thread gets an
    // alternate stack.
    struct sigaction now;
    sigaction(SIGSEGV, nullptr, &now);
    ktl::usize child = ktl::thread::spawn([] { return altstack_size(); }).join().unwrap();
    std::printf("%d %d %d\n", now.sa_handler == &foreign_handler, altstack_size() == 0, child == 0);
    return 0;
  }
  return 2;
}

int entry() {
  if (ktl::rt::argc() > 1) mode = ktl::rt::argv()[1];
  alarm(30);  // a hang ends the run instead of the test suite
  return run();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "foreign") == 0) {
    signal(SIGSEGV, &foreign_handler);
    signal(SIGBUS, &foreign_handler);
  }
  return static_cast<int>(::lang_start_internal(&entry, argc, argv, 0));
}
