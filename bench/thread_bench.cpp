// Threads against the C++ library: spawn + join of an empty closure, a
// park/unpark ping-pong against the same ping-pong on std::mutex +
// std::condition_variable, and the overshoot of a 1 ms sleep.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "bench/support/pair.hpp"
#include "ktl/system/thread/functions.hpp"
#include "ktl/system/thread/spawn.hpp"

namespace {

// Each pair times one thread operation and also checks that it did its job: a returned value, an
// equal number of rounds, or a sleep that was not too short. The ping-pongs keep one partner
// thread alive for the whole timed loop, pass it the turn once per iteration, then stop it with -1
// and join it before comparing the counts. All pairs use real time, since the calling thread
// spends much of each iteration blocked.
void spawn_join_ktl(benchmark::State& state) {
  if (ktl::thread::spawn([] { return 7; }).join().unwrap() != 7) state.SkipWithError("wrong value");
  for (auto _ : state) {
    auto r = ktl::thread::spawn([] {}).join();
    benchmark::DoNotOptimize(r.is_ok());
  }
}
void spawn_join_std(benchmark::State& state) {
  int v = 0;
  std::thread([&] { v = 7; }).join();
  if (v != 7) state.SkipWithError("wrong value");
  for (auto _ : state) std::thread([] {}).join();
}
KTL_BENCH_PAIR(spawn_join, ktl, spawn_join_ktl)->UseRealTime();
KTL_BENCH_PAIR(spawn_join, std, spawn_join_std)->UseRealTime();

// One iteration: the main thread hands the turn to the partner and waits
// until it is handed back.
void pingpong_ktl(benchmark::State& state) {
  std::atomic<int> turn{0};  // 0 main, 1 partner, -1 stop
  long partner_rounds = 0;
  // Taken here because current() inside the closure would name the partner, not the thread it has
  // to wake.
  ktl::thread::Thread main = ktl::thread::current();
  auto partner = ktl::thread::spawn([&] {
    for (;;) {
      // The turn is read again after each return from park, so a wake-up without a new turn just
      // parks again.
      int t;
      while ((t = turn.load(std::memory_order_acquire)) == 0) ktl::thread::park();
      if (t == -1) return;
      ++partner_rounds;
      // The store must come before the unpark. In the other order the main thread could wake,
      // still see 1 and park again with no wake-up left to come.
      turn.store(0, std::memory_order_release);
      main.unpark();
    }
  });
  // A separate handle is needed to wake the partner during the loop, as join later consumes the
  // original.
  ktl::thread::Thread other = partner.thread().clone();
  long rounds = 0;
  for (auto _ : state) {
    turn.store(1, std::memory_order_release);
    other.unpark();
    while (turn.load(std::memory_order_acquire) != 0) ktl::thread::park();
    ++rounds;
  }
  turn.store(-1, std::memory_order_release);
  other.unpark();
  (void)std::move(partner).join();
  // The partner's counter is a plain long, which is fine to read here because the join has ended
  // its only writer.
  if (partner_rounds != rounds) state.SkipWithError("lost a round");
}
void pingpong_std(benchmark::State& state) {
  std::mutex m;
  std::condition_variable cv;
  int turn = 0;
  long partner_rounds = 0;
  std::thread partner([&] {
    std::unique_lock<std::mutex> l(m);
    for (;;) {
      // The predicate is tested before blocking, so a turn handed over before the partner first
      // waits is not missed.
      cv.wait(l, [&] { return turn != 0; });
      if (turn == -1) return;
      ++partner_rounds;
      turn = 0;
      // The partner still owns the mutex here. The main thread can go on only when the next wait
      // releases it.
      cv.notify_one();
    }
  });
  long rounds = 0;
  for (auto _ : state) {
    std::unique_lock<std::mutex> l(m);
    turn = 1;
    cv.notify_one();
    cv.wait(l, [&] { return turn == 0; });
    ++rounds;
  }
  {
    // Changing the turn under the mutex keeps it from falling between the partner's test and its
    // block, where the notification would be lost.
    std::lock_guard<std::mutex> l(m);
    turn = -1;
  }
  cv.notify_one();
  partner.join();
  if (partner_rounds != rounds) state.SkipWithError("lost a round");
}
KTL_BENCH_PAIR(park_pingpong, ktl, pingpong_ktl)->UseRealTime();
KTL_BENCH_PAIR(park_pingpong, std, pingpong_std)->UseRealTime();

// The time of a 1 ms sleep; the overshoot counter is what exceeds 1 ms.
template <class Sleep>
void sleep_1ms(benchmark::State& state, Sleep sleep) {
  using clock = std::chrono::steady_clock;
  auto t0 = clock::now();
  sleep();
  if (clock::now() - t0 < std::chrono::milliseconds(1)) state.SkipWithError("woke early");
  double over = 0;
  for (auto _ : state) {
    auto start = clock::now();
    sleep();
    // Elapsed microseconds minus the requested 1000: waking after 1060 us adds 60. The counter
    // reports the mean over all iterations.
    over += std::chrono::duration<double, std::micro>(clock::now() - start).count() - 1000.0;
  }
  state.counters["overshoot_us"] = over / static_cast<double>(state.iterations());
}
void sleep_ktl(benchmark::State& state) {
  sleep_1ms(state, [] { ktl::thread::sleep(ktl::time::Duration::from_millis(1)); });
}
void sleep_std(benchmark::State& state) {
  sleep_1ms(state, [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
}
KTL_BENCH_PAIR(sleep_1ms, ktl, sleep_ktl)->UseRealTime();
KTL_BENCH_PAIR(sleep_1ms, std, sleep_std)->UseRealTime();

}  // namespace
