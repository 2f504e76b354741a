// Test values for containers: one that counts its live instances (a
// container must destroy exactly what it holds, whatever it moves, copies
// or drops on the way), and a comparison that panics on its budget-th call.
#pragma once
#include <compare>

#include "ktl/foundation/panicking/panic.hpp"
#include "ktl/foundation/prim.hpp"

namespace ktl_test {

struct Live {
  static inline long count = 0;
  ktl::u64 v;
  explicit Live(ktl::u64 x) : v(x) { ++count; }
  Live(const Live& o) : v(o.v) { ++count; }
  Live(Live&& o) noexcept : v(o.v) { ++count; }
  Live& operator=(const Live&) = default;
  Live& operator=(Live&&) noexcept = default;
  ~Live() { --count; }
  friend bool operator==(const Live& a, const Live& b) { return a.v == b.v; }
};

// Orders u64 keys; once `budget` is set above 0, the call that brings it to
// 0 panics with "compare".
struct Touchy {
  static inline int budget = 0;
  std::weak_ordering operator()(ktl::u64 a, ktl::u64 b) const {
    if (budget > 0 && --budget == 0) ktl::panicking::panic("compare");
    return a <=> b;
  }
};

}  // namespace ktl_test
