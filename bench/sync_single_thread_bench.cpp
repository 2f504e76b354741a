// The uncontended Mutex pair in a process that never starts a thread: glibc
// then skips the bus lock, and so does the library's Mutex.
#include <sys/single_threaded.h>

#include "bench/support/mutex_uncontended.hpp"
#include "bench/support/pair.hpp"

namespace {
template <void (*BODY)(benchmark::State&)>
void single_thread(benchmark::State& st) {
  if (!__libc_single_threaded) {
    st.SkipWithError("a thread has run in this process");
    return;
  }
  BODY(st);
}
KTL_BENCH_PAIR(mutex_uncontended_1000_single_thread, ktl, single_thread<mutex_uncontended_ktl>);
KTL_BENCH_PAIR(mutex_uncontended_1000_single_thread, pthread, single_thread<mutex_uncontended_pthread>);
KTL_BENCH_PAIR(mutex_uncontended_1000_single_thread, std, single_thread<mutex_uncontended_std>);
}  // namespace
