// Condition variables: wake-ups, timeouts and the predicate loops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ktl/heap/fmt/format.hpp"
#include "ktl/system/sync/nonpoison/condvar.hpp"
#include "ktl/system/sync/poison/condvar.hpp"

using namespace ktl;
using time::Duration;

namespace {

// Pointer and length are passed together, so the text needs no terminating zero and gtest can
// compare and print the result.
std::string s(const String& x) { return std::string(reinterpret_cast<const char*>(x.as_ptr()), x.len()); }

constinit sync::Mutex<int> M(0);
constinit sync::Condvar CV;

TEST(Condvar, NotifyWakesWaiter) {
  *M.lock().unwrap() = 0;
  std::thread t([] {
    // The pause makes it likely that the main thread is already waiting. If this thread runs first
    // instead, the main loop finds the value at 1 and does not wait, so no wake-up can be lost.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    *M.lock().unwrap() = 1;
    CV.notify_one();
  });
  auto g = M.lock().unwrap();
  while (*g == 0) g = CV.wait(std::move(g)).unwrap();
  EXPECT_EQ(*g, 1);
  t.join();
}

TEST(Condvar, NotifyAllWakesEveryone) {
  static sync::Mutex<int> m(0);
  static sync::Condvar cv;
  std::atomic<int> woke{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] {
      // The predicate says when to keep waiting, not when to stop. A thread that gets here after
      // the store sees 1 and passes straight through.
      auto g = cv.wait_while(m.lock().unwrap(), [](int& v) { return v == 0; }).unwrap();
      woke++;
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  *m.lock().unwrap() = 1;
  // With a single notification, the other sleepers would stay asleep and the joins below would
  // hang.
  cv.notify_all();
  for (auto& t : ts) t.join();
  EXPECT_EQ(woke.load(), 8);
}

TEST(Condvar, ZeroTimeoutTimesOut) {
  sync::Mutex<int> m(0);
  sync::Condvar cv;
  // The result is a pair: the guard, with the lock held again, and the timeout flag. The guard is
  // then moved into the next wait, so the mutex is not locked a second time.
  auto r = cv.wait_timeout(m.lock().unwrap(), Duration()).unwrap();
  EXPECT_TRUE(r.second.timed_out());
  auto r2 = cv.wait_timeout_ms(std::move(r.first), 5).unwrap();
  EXPECT_TRUE(r2.second.timed_out());
  EXPECT_EQ(s(format("{:?}", r2.second)), "WaitTimeoutResult(true)");
  EXPECT_EQ(s(format("{:?}", cv)), "Condvar { .. }");
}

TEST(Condvar, TimeoutWaitsAboutTheDuration) {
  sync::Mutex<int> m(0);
  sync::Condvar cv;
  auto t0 = std::chrono::steady_clock::now();
  auto r = cv.wait_timeout(m.lock().unwrap(), Duration::from_millis(30)).unwrap();
  auto el = std::chrono::steady_clock::now() - t0;
  // A spurious wake-up may end it early; then it is not reported as timed out.
  if (r.second.timed_out()) {
    // One millisecond of slack below the 30 requested absorbs clock rounding.
    EXPECT_GE(el, std::chrono::milliseconds(29));
  }
}

TEST(Condvar, LargestDurationWaitsWithoutDeadline) {
  static sync::Mutex<bool> m(false);
  static sync::Condvar cv;
  std::thread t([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    *m.lock().unwrap() = true;
    cv.notify_all();
  });
  auto t0 = std::chrono::steady_clock::now();
  // Adding this many seconds to the clock overflows, which has to mean waiting without a deadline.
  // A wrapped sum could lie in the past and report a timeout before the flag is set.
  auto r = cv.wait_timeout_while(m.lock().unwrap(), Duration(~u64{0}, 999'999'999),
                                 [](bool& b) { return !b; })
               .unwrap();
  EXPECT_FALSE(r.second.timed_out());
  EXPECT_TRUE(*r.first);
  // The clock starts after the thread does, so part of its 50 ms sleep may already be over; hence
  // the bound of 45.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(45));
  t.join();
}

TEST(Condvar, WaitTimeoutWhileDecidesByConditionAndClock) {
  sync::Mutex<int> m(0);
  sync::Condvar cv;
  auto t0 = std::chrono::steady_clock::now();
  // The value stays 0, so an early wake-up goes back to waiting and only the clock can end the
  // call. That is why the timeout is asserted without a condition here.
  auto r = cv.wait_timeout_while(m.lock().unwrap(), Duration::from_millis(25),
                                 [](int& v) { return v == 0; })
               .unwrap();
  EXPECT_TRUE(r.second.timed_out());
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(24));
  // The condition is already false for 0, so the call returns without a timeout.
  auto r2 = cv.wait_timeout_while(std::move(r.first), Duration::from_millis(25),
                                  [](int& v) { return v != 0; })
                .unwrap();
  EXPECT_FALSE(r2.second.timed_out());
}

TEST(Condvar, NonpoisonFamily) {
  static sync::nonpoison::Mutex<int> m(0);
  static sync::nonpoison::Condvar cv;
  std::thread t([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    *m.lock() = 2;
    cv.notify_one();
  });
  {
    auto g = m.lock();
    // This family borrows the guard instead of consuming it, so g stays valid for all the waits
    // below.
    cv.wait_while(g, [](int& v) { return v == 0; });
    EXPECT_EQ(*g, 2);
    EXPECT_TRUE(cv.wait_timeout(g, Duration()).timed_out());
    EXPECT_TRUE(cv.wait_timeout_ms(g, 1).timed_out());
    EXPECT_TRUE(cv.wait_timeout_while(g, Duration::from_millis(5), [](int&) { return true; }).timed_out());
    EXPECT_FALSE(cv.wait_timeout_while(g, Duration::from_millis(5), [](int&) { return false; }).timed_out());
  }
  t.join();
  EXPECT_EQ(s(format("{:?}", cv)), "Condvar { .. }");
}

TEST(Condvar, PingPongManyRounds) {
  static sync::Mutex<int> m(0);
  static sync::Condvar cv;
  constexpr int ROUNDS = 20'000;
  std::thread t([] {
    for (int i = 0; i < ROUNDS; ++i) {
      // The main thread moves even values to odd and this one odd to even: 0 to 1, then 1 to 2.
      // Each side has just one waiter, so notify_one is enough.
      auto g = cv.wait_while(m.lock().unwrap(), [](int& v) { return v % 2 == 0; }).unwrap();
      *g += 1;
      // The guard is still held here; the other thread can go on only once it is dropped at the
      // end of the iteration.
      cv.notify_one();
    }
  });
  for (int i = 0; i < ROUNDS; ++i) {
    auto g = cv.wait_while(m.lock().unwrap(), [](int& v) { return v % 2 == 1; }).unwrap();
    *g += 1;
    cv.notify_one();
  }
  t.join();
  // Each side adds 20,000, giving 40,000. A lost wake-up would show as a hang, not as a wrong sum.
  EXPECT_EQ(*m.lock().unwrap(), 2 * ROUNDS);
}

}  // namespace
