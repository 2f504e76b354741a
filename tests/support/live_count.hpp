// A value that counts its live instances: a container must destroy exactly
// what it holds, whatever it moves, copies or drops on the way.
#pragma once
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

}  // namespace ktl_test
