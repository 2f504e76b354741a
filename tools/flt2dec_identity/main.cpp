// Checks that the shortest digits the formatting uses (Schubfach first) are
// those of Grisu with the Dragon fallback, digit for digit and exponent for
// exponent: every f16 and f32 bit pattern, every f64 binary exponent with its
// edge mantissas, and N random f64 bit patterns (default 10^9).
//
//   cmake --build build --target flt2dec_identity
//   ./build/flt2dec_identity [random f64 count] [threads]
//
// Run by hand when the generators change; it takes minutes, so it is no test.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "ktl/foundation/num/flt2dec/flt2dec.hpp"
#include "ktl/foundation/num/flt2dec/strategy/dragon.hpp"
#include "ktl/foundation/num/flt2dec/strategy/grisu.hpp"
#include "ktl/foundation/num/flt2dec/strategy/schubfach.hpp"

namespace fd = ktl::num::flt2dec;
namespace st = ktl::num::flt2dec::strategy;

namespace {

// Per thread, summed at the end (shared counters would bounce between cores).
struct Stats {
  uint64_t checked = 0, mismatches = 0, declined = 0, grisu_declined = 0;
  void add(const Stats& o) {
    checked += o.checked;
    mismatches += o.mismatches;
    declined += o.declined;
    grisu_declined += o.grisu_declined;
  }
};

std::mutex print_lock;

// Compares one decoded value; `bits` and `what` name it in a report.
void check(const fd::DecodedValue& dv, uint64_t bits, const char* what, Stats& st) {
  if (dv.kind != fd::FullDecoded::Finite) return;
  const fd::Decoded& d = dv.finite;
  uint8_t a[32], b[32];
  fd::Digits x = fd::format_shortest(d, a, fd::MAX_SIG_DIGITS);
  fd::Digits y;
  if (!st::grisu::format_shortest_opt(d, b, fd::MAX_SIG_DIGITS, &y)) {
    ++st.grisu_declined;
    y = st::dragon::format_shortest(d, b, fd::MAX_SIG_DIGITS);
  }
  fd::Digits z;
  uint8_t c[32];
  if (!st::schubfach::format_shortest_opt(d, c, fd::MAX_SIG_DIGITS, &z))
    ++st.declined;
  ++st.checked;
  if (x.len != y.len || x.exp != y.exp || std::memcmp(a, b, x.len) != 0) {
    if (st.mismatches++ < 20) {
      std::lock_guard<std::mutex> g(print_lock);
      std::printf("MISMATCH %s %#" PRIx64 ": new %.*s e%d, reference %.*s e%d\n", what, bits,
                  int(x.len), reinterpret_cast<char*>(a), int(x.exp), int(y.len),
                  reinterpret_cast<char*>(b), int(y.exp));
    }
  }
}

double f64_of(uint64_t b) {
  double v;
  std::memcpy(&v, &b, 8);
  return v;
}
float f32_of(uint32_t b) {
  float v;
  std::memcpy(&v, &b, 4);
  return v;
}

uint64_t splitmix(uint64_t& s) {
  uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Runs fn(thread, lo, hi, stats) over [0, n) split between the threads.
template <class Fn>
void parallel(unsigned threads, uint64_t n, Stats& total, Fn fn) {
  std::vector<std::thread> ts;
  std::vector<Stats> each(threads);
  for (unsigned t = 0; t < threads; ++t) {
    ts.emplace_back([=, &each] {
      uint64_t lo = n / threads * t, hi = t + 1 == threads ? n : n / threads * (t + 1);
      fn(t, lo, hi, each[t]);
    });
  }
  for (auto& t : ts) t.join();
  for (const Stats& s : each) total.add(s);
}

void report(const char* name, const Stats& s, double secs) {
  std::printf("%-28s checked %12" PRIu64 "  mismatches %" PRIu64 "  schubfach declined %" PRIu64
              "  grisu declined %" PRIu64 "  (%.1f s)\n",
              name, s.checked, s.mismatches, s.declined, s.grisu_declined, secs);
  std::fflush(stdout);
}

template <class Fn>
bool phase(const char* name, Fn fn) {
  Stats s;
  auto t0 = std::chrono::steady_clock::now();
  fn(s);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  report(name, s, secs);
  return s.mismatches == 0;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t n_random = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000000ull;
  unsigned threads = argc > 2 ? unsigned(std::atoi(argv[2])) : 8;
  bool ok = true;

  ok &= phase("f16 all", [&](Stats& s) {
    for (uint32_t b = 0; b < 0x10000; ++b) check(fd::decode(ktl::f16{uint16_t(b)}), b, "f16", s);
  });

  // Every f64 exponent with the smallest, next, largest and a few random
  // mantissas, both signs folded (the sign does not reach the digits).
  ok &= phase("f64 every exponent", [&](Stats& s) {
    uint64_t seed = 1;
    for (uint64_t e = 0; e < 2047; ++e) {
      uint64_t m[] = {0, 1, 2, 3, (1ull << 52) - 1, (1ull << 52) - 2, 1ull << 51,
                      splitmix(seed) >> 12, splitmix(seed) >> 12, splitmix(seed) >> 12};
      for (uint64_t x : m) check(fd::decode(f64_of((e << 52) | x)), (e << 52) | x, "f64", s);
    }
  });

  // Integers and neighbours of integers around 2^53, and powers of ten.
  ok &= phase("f64 integers", [&](Stats& s) {
    parallel(threads, 1ull << 24, s, [&](unsigned, uint64_t lo, uint64_t hi, Stats& s) {
      uint64_t seed = lo;
      for (uint64_t i = lo; i < hi; ++i) {
        double v = double(i);
        uint64_t b;
        std::memcpy(&b, &v, 8);
        check(fd::decode(v), b, "f64", s);
        uint64_t big = (splitmix(seed) >> (11 + (i % 12))) | 1;  // up to 2^53 and a bit beyond
        double w = double(big);
        std::memcpy(&b, &w, 8);
        check(fd::decode(w), b, "f64", s);
        check(fd::decode(f64_of(b + 1)), b + 1, "f64", s);
        check(fd::decode(f64_of(b - 1)), b - 1, "f64", s);
      }
    });
    double p = 1;
    for (int i = 0; i < 309; ++i, p *= 10) {
      uint64_t b;
      std::memcpy(&b, &p, 8);
      for (int64_t dlt = -2; dlt <= 2; ++dlt) check(fd::decode(f64_of(b + dlt)), b + dlt, "f64", s);
    }
  });

  ok &= phase("f32 all 2^32", [&](Stats& s) {
    parallel(threads, 1ull << 32, s, [&](unsigned, uint64_t lo, uint64_t hi, Stats& s) {
      for (uint64_t b = lo; b < hi; ++b) check(fd::decode(f32_of(uint32_t(b))), b, "f32", s);
    });
  });

  ok &= phase("f64 random", [&](Stats& s) {
    parallel(threads, n_random, s, [&](unsigned t, uint64_t lo, uint64_t hi, Stats& s) {
      uint64_t seed = 0x1234567 + t * 0x9E3779B97F4A7C15ull;
      for (uint64_t i = lo; i < hi; ++i) {
        uint64_t b = splitmix(seed);
        check(fd::decode(f64_of(b)), b, "f64", s);
      }
    });
  });

  std::printf("%s\n", ok ? "IDENTICAL" : "DIFFERENT");
  return ok ? 0 : 1;
}
