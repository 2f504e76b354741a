// Counted: a value type that tracks how many of its objects are alive and
// catches double destruction and use of destroyed objects.
#pragma once
#include <gtest/gtest.h>

namespace ktl_test {

inline int g_counted_alive = 0;

class Counted {
 public:
  explicit Counted(int v = 0) : value_(v) { ++g_counted_alive; }
  Counted(const Counted& o) : value_(o.get()) { ++g_counted_alive; }
  Counted(Counted&& o) noexcept : value_(o.get()) {
    o.value_ = -1;
    ++g_counted_alive;
  }
  Counted& operator=(const Counted& o) {
    check();
    value_ = o.get();
    return *this;
  }
  Counted& operator=(Counted&& o) noexcept {
    check();
    value_ = o.get();
    o.value_ = -1;
    return *this;
  }
  ~Counted() {
    check();
    magic_ = 0;
    --g_counted_alive;
  }
  int get() const {
    check();
    return value_;
  }
  friend bool operator==(const Counted& a, const Counted& b) { return a.get() == b.get(); }

 private:
  static constexpr unsigned ALIVE = 0xC0FFEE;
  void check() const { EXPECT_EQ(magic_, ALIVE) << "use of a destroyed Counted"; }
  unsigned magic_ = ALIVE;
  int value_;
};

// Checks at the end of a scope that every Counted made inside it is gone.
class NoLeaks {
 public:
  NoLeaks() : start_(g_counted_alive) {}
  ~NoLeaks() { EXPECT_EQ(g_counted_alive, start_) << "Counted objects leaked or destroyed twice"; }
  int alive() const { return g_counted_alive - start_; }

 private:
  int start_;
};

}  // namespace ktl_test
