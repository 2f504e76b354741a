// A signal storm: a second thread sends SIGUSR1 to the constructing thread
// every `period` until the storm object is destroyed. The handler is
// installed without SA_RESTART, so every blocking system call the thread
// makes meanwhile may fail with EINTR.
#pragma once
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace ktl_test {

class SignalStorm {
 public:
  explicit SignalStorm(std::chrono::microseconds period = std::chrono::microseconds(100))
      : target_(pthread_self()) {
    struct sigaction sa = {};
    sa.sa_handler = [](int) { handled().fetch_add(1, std::memory_order_relaxed); };
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART
    sigaction(SIGUSR1, &sa, &old_);
    sender_ = std::thread([this, period] {
      while (!stop_.load(std::memory_order_relaxed)) {
        pthread_kill(target_, SIGUSR1);
        std::this_thread::sleep_for(period);
      }
    });
  }
  SignalStorm(const SignalStorm&) = delete;
  SignalStorm& operator=(const SignalStorm&) = delete;
  ~SignalStorm() {
    stop_.store(true, std::memory_order_relaxed);
    sender_.join();
    sigaction(SIGUSR1, &old_, nullptr);
  }

  // Signals handled so far by any storm of this process.
  static unsigned long count() { return handled().load(std::memory_order_relaxed); }

 private:
  static std::atomic<unsigned long>& handled() {
    static std::atomic<unsigned long> n{0};
    return n;
  }
  pthread_t target_;
  struct sigaction old_ = {};
  std::atomic<bool> stop_{false};
  std::thread sender_;
};

}  // namespace ktl_test
