// Checks that the shortest digits the formatting uses (Schubfach first) are
// those of Grisu with the Dragon fallback, digit for digit and exponent for
// exponent, and that Display, Debug and LowerExp (written straight to the
// sink) make the same write calls with the same text as those digits laid
// out as parts and written by write_formatted_parts: every f16 and f32 bit
// pattern, every f64 binary exponent with its edge mantissas, integers, and
// N random f64 bit patterns (default 10^9).
//
//   cmake --build build --target flt2dec_identity
//   ./build/flt2dec_identity [random f64 count] [threads] [skip-f32]
//
// Run by hand when the generators change; it takes minutes, so it is no test.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "ktl/foundation/num/flt2dec/flt2dec.hpp"
#include "ktl/foundation/num/flt2dec/strategy/dragon.hpp"
#include "ktl/foundation/num/flt2dec/strategy/grisu.hpp"
#include "ktl/foundation/num/flt2dec/strategy/schubfach.hpp"
#include "ktl/foundation/num/float_fmt.hpp"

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

// Records the write calls as their texts separated by '|'.
class CallSink final : public ktl::fmt::Write {
 public:
  ktl::fmt::Result write_str(ktl::str s) override {
    if (len_ + s.len() + 1 > sizeof buf_) return ktl::Err(ktl::fmt::Error{});
    std::memcpy(buf_ + len_, s.as_ptr(), s.len());
    len_ += s.len();
    buf_[len_++] = '|';
    return ktl::Ok();
  }
  void clear() { len_ = 0; }
  bool same(const CallSink& o) const { return len_ == o.len_ && std::memcmp(buf_, o.buf_, len_) == 0; }
  int len() const { return int(len_); }
  const char* data() const { return buf_; }

 private:
  char buf_[1200];
  size_t len_ = 0;
};

// When Debug switches to exponents (outside [1e-4, 1e16), zero excepted).
bool debug_wants_exp(double v) {
  double a = v < 0 ? -v : v;
  return a >= 1e16 || (a != 0 && a < 1e-4);
}
bool debug_wants_exp(float v) {
  float a = v < 0 ? -v : v;
  return a >= 1e16f || (a != 0 && a < 1e-4f);
}
bool debug_wants_exp(ktl::f16 v) {
  unsigned mag = v.bits & 0x7FFF;  // 0x068E is the f16 nearest to 1e-4
  return mag == 0x7C00 || (mag < 0x7C00 && mag != 0 && mag < 0x068E);
}

// The reference text of one form: the reference digits laid out as parts.
void reference_text(const fd::DecodedValue& dv, const uint8_t* digits, fd::Digits y, int form,
                    CallSink& out) {
  ktl::fmt::Part parts[8];
  size_t n;
  if (dv.kind != fd::FullDecoded::Finite) {
    // Specials and zero: the parts layouts of the library, already checked by the tests.
    uint8_t buf[32];
    ktl::fmt::Formatted f = form == 2 ? fd::to_shortest_exp_str(dv, fd::Sign::Minus, false, buf, parts)
                                      : fd::to_shortest_str(dv, fd::Sign::Minus, form, buf, parts);
    ktl::fmt::Formatter fm(out);
    (void)fm.write_formatted_parts(f);
    return;
  }
  if (form == 2) n = fd::digits_to_exp_str(digits, y.len, y.exp, 0, false, parts);
  else n = fd::digits_to_dec_str(digits, y.len, y.exp, size_t(form), parts);
  ktl::fmt::Formatter fm(out);
  (void)fm.write_formatted_parts(
      ktl::fmt::Formatted{dv.negative ? ktl::str("-") : ktl::str(), ktl::Slice<const ktl::fmt::Part>(parts, n)});
}

// Display (form 0), Debug (1, or 2 when it switches to exponents) and
// LowerExp (2) of v against the reference digits.
template <class T>
void check_text(T v, const fd::DecodedValue& dv, const uint8_t* digits, fd::Digits y, uint64_t bits,
                const char* what, Stats& st) {
  CallSink got, want;
  for (int which = 0; which < 3; ++which) {
    got.clear();
    want.clear();
    ktl::fmt::Formatter f(got);
    int form = which;
    if (which == 0) {
      (void)ktl::fmt::Display<T>::fmt(v, f);
    } else if (which == 1) {
      (void)ktl::fmt::Debug<T>::fmt(v, f);
      if (debug_wants_exp(v)) form = 2;
    } else {
      (void)ktl::fmt::LowerExp<T>::fmt(v, f);
    }
    reference_text(dv, digits, y, form, want);
    if (!got.same(want) && st.mismatches++ < 20) {
      std::lock_guard<std::mutex> g(print_lock);
      std::printf("TEXT MISMATCH %s %#" PRIx64 " form %d: new %.*s reference %.*s\n", what, bits, which,
                  got.len(), got.data(), want.len(), want.data());
    }
  }
}

// Compares one value; `bits` and `what` name it in a report.
template <class T>
void check(T value, uint64_t bits, const char* what, Stats& st) {
  const fd::DecodedValue dv = fd::decode(value);
  if (dv.kind != fd::FullDecoded::Finite) {
    check_text(value, dv, nullptr, fd::Digits{0, 0}, bits, what, st);
    return;
  }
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
  check_text(value, dv, b, y, bits, what, st);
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
  bool all_f32 = argc <= 3;
  bool ok = true;
  {
    // The comparison sees the calls: -1.5 is four of them.
    CallSink sink;
    ktl::fmt::Formatter f(sink);
    (void)ktl::fmt::Display<double>::fmt(-1.5, f);
    if (std::string_view(sink.data(), size_t(sink.len())) != "-|1|.|5|") {
      std::printf("the recording sink does not work\n");
      return 2;
    }
  }

  ok &= phase("f16 all", [&](Stats& s) {
    for (uint32_t b = 0; b < 0x10000; ++b) check(ktl::f16{uint16_t(b)}, b, "f16", s);
  });

  // Every f64 exponent with the smallest, next, largest and a few random
  // mantissas, both signs folded (the sign does not reach the digits).
  ok &= phase("f64 every exponent", [&](Stats& s) {
    uint64_t seed = 1;
    for (uint64_t e = 0; e < 2047; ++e) {
      uint64_t m[] = {0, 1, 2, 3, (1ull << 52) - 1, (1ull << 52) - 2, 1ull << 51,
                      splitmix(seed) >> 12, splitmix(seed) >> 12, splitmix(seed) >> 12};
      for (uint64_t x : m) check(f64_of((e << 52) | x), (e << 52) | x, "f64", s);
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
        check(v, b, "f64", s);
        uint64_t big = (splitmix(seed) >> (11 + (i % 12))) | 1;  // up to 2^53 and a bit beyond
        double w = double(big);
        std::memcpy(&b, &w, 8);
        check(w, b, "f64", s);
        check(f64_of(b + 1), b + 1, "f64", s);
        check(f64_of(b - 1), b - 1, "f64", s);
      }
    });
    double p = 1;
    for (int i = 0; i < 309; ++i, p *= 10) {
      uint64_t b;
      std::memcpy(&b, &p, 8);
      for (int64_t dlt = -2; dlt <= 2; ++dlt) check(f64_of(b + dlt), b + dlt, "f64", s);
    }
  });

  if (all_f32) ok &= phase("f32 all 2^32", [&](Stats& s) {
    parallel(threads, 1ull << 32, s, [&](unsigned, uint64_t lo, uint64_t hi, Stats& s) {
      for (uint64_t b = lo; b < hi; ++b) check(f32_of(uint32_t(b)), b, "f32", s);
    });
  });

  ok &= phase("f64 random", [&](Stats& s) {
    parallel(threads, n_random, s, [&](unsigned t, uint64_t lo, uint64_t hi, Stats& s) {
      uint64_t seed = 0x1234567 + t * 0x9E3779B97F4A7C15ull;
      for (uint64_t i = lo; i < hi; ++i) {
        uint64_t b = splitmix(seed);
        check(f64_of(b), b, "f64", s);
      }
    });
  });

  std::printf("%s\n", ok ? "IDENTICAL" : "DIFFERENT");
  return ok ? 0 : 1;
}
