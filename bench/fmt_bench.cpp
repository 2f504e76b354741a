// Integer formatting against libfmt, snprintf and std::to_chars.
#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench/support/pair.hpp"
#include "ktl/ktl.hpp"

namespace {

// Shifting a 64-bit random number right by 0 to 63 bits spreads the lengths from 1 to 20 digits. A
// shift of 60, for example, leaves 4 bits, a value from 0 to 15. Unshifted numbers would nearly
// all have 19 or 20 digits.
std::vector<uint64_t> values() {
  std::mt19937_64 rng(7);
  std::vector<uint64_t> v(1024);
  for (auto& x : v) x = rng() >> (rng() % 64);
  return v;
}
// Built before main and shared by the benchmarks here. The loops index it with i & 1023, which
// wraps correctly because the size, 1024, is a power of two.
const std::vector<uint64_t> VALUES = values();

// Compares one result with what snprintf prints for the same value. The largest uint64_t has 20
// digits, so 32 bytes hold it with its terminator.
void check(benchmark::State& st, std::string_view got, uint64_t v) {
  char want[32];
  int n = std::snprintf(want, sizeof want, "%llu", (unsigned long long)v);
  if (got != std::string_view(want, n)) st.SkipWithError("wrong output");
}

void ktl_format(benchmark::State& st) {
  ktl::String first = ktl::format("{}", VALUES[3]);
  check(st, first.as_str().sv(), VALUES[3]);
  size_t i = 0;
  for (auto _ : st) {
    ktl::String s = ktl::format("{}", VALUES[i++ & 1023]);
    benchmark::DoNotOptimize(s.as_ptr());
  }
}
void fmt_format(benchmark::State& st) {
  check(st, fmt::format("{}", VALUES[3]), VALUES[3]);
  size_t i = 0;
  for (auto _ : st) {
    std::string s = fmt::format("{}", VALUES[i++ & 1023]);
    benchmark::DoNotOptimize(s.data());
  }
}
void snprintf_format(benchmark::State& st) {
  size_t i = 0;
  char buf[32];
  for (auto _ : st) {
    int n = std::snprintf(buf, sizeof buf, "%llu", (unsigned long long)VALUES[i++ & 1023]);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buf);
  }
}

void ktl_format_width(benchmark::State& st) {
  ktl::String first = ktl::format("{:>12}", 42);
  if (first.as_str().sv() != "          42") st.SkipWithError("wrong output");
  size_t i = 0;
  for (auto _ : st) {
    ktl::String s = ktl::format("{:>12}", VALUES[i++ & 1023]);
    benchmark::DoNotOptimize(s.as_ptr());
  }
}
void fmt_format_width(benchmark::State& st) {
  size_t i = 0;
  for (auto _ : st) {
    std::string s = fmt::format("{:>12}", VALUES[i++ & 1023]);
    benchmark::DoNotOptimize(s.data());
  }
}
void snprintf_format_width(benchmark::State& st) {
  size_t i = 0;
  char buf[32];
  for (auto _ : st) {
    int n = std::snprintf(buf, sizeof buf, "%12llu", (unsigned long long)VALUES[i++ & 1023]);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buf);
  }
}

void ktl_into_u64(benchmark::State& st) {
  ktl::fmt::DigitBuffer b;
  check(st, ktl::fmt::format_into(VALUES[5], b).sv(), VALUES[5]);
  size_t i = 0;
  for (auto _ : st) {
    ktl::str s = ktl::fmt::format_into(VALUES[i++ & 1023], b);
    benchmark::DoNotOptimize(s.data());
  }
}
void to_chars_u64(benchmark::State& st) {
  char buf[40];
  size_t i = 0;
  for (auto _ : st) {
    // to_chars writes no terminator; r.ptr marks the end of the digits. 40 bytes leave ample room
    // for 20.
    auto r = std::to_chars(buf, buf + 40, VALUES[i++ & 1023]);
    benchmark::DoNotOptimize(r.ptr);
    benchmark::DoNotOptimize(buf);
  }
}
void ktl_into_u128(benchmark::State& st) {
  ktl::fmt::DigitBuffer b;
  // The product may wrap modulo 2^128. That does no harm to the check, as both formatters receive
  // the same x.
  unsigned __int128 x = (unsigned __int128)VALUES[1] * VALUES[2] * 1000;
  char ref[48];
  // The largest 128-bit value has 39 digits, so 48 bytes are enough.
  auto r = std::to_chars(ref, ref + 48, x);
  if (ktl::fmt::format_into(x, b).sv() != std::string_view(ref, r.ptr - ref)) st.SkipWithError("wrong");
  size_t i = 0;
  for (auto _ : st) {
    // Neighbouring values are multiplied to get wide numbers; two 64-bit factors cannot overflow
    // 128 bits. The second index wraps too, so i = 1023 pairs the last value with the first.
    // to_chars_u128 builds the same sequence.
    unsigned __int128 v = (unsigned __int128)VALUES[i & 1023] * VALUES[(i + 1) & 1023];
    ++i;
    ktl::str s = ktl::fmt::format_into(v, b);
    benchmark::DoNotOptimize(s.data());
  }
}
void to_chars_u128(benchmark::State& st) {
  char buf[48];
  size_t i = 0;
  for (auto _ : st) {
    unsigned __int128 v = (unsigned __int128)VALUES[i & 1023] * VALUES[(i + 1) & 1023];
    ++i;
    auto r = std::to_chars(buf, buf + 48, v);
    benchmark::DoNotOptimize(r.ptr);
    benchmark::DoNotOptimize(buf);
  }
}

}  // namespace

KTL_BENCH_PAIR(format_u64, ktl, ktl_format);
KTL_BENCH_PAIR(format_u64, fmt, fmt_format);
KTL_BENCH_PAIR(format_u64, snprintf, snprintf_format);
KTL_BENCH_PAIR(format_u64_width12, ktl, ktl_format_width);
KTL_BENCH_PAIR(format_u64_width12, fmt, fmt_format_width);
KTL_BENCH_PAIR(format_u64_width12, snprintf, snprintf_format_width);
KTL_BENCH_PAIR(format_into_u64, ktl, ktl_into_u64);
KTL_BENCH_PAIR(format_into_u64, to_chars, to_chars_u64);
KTL_BENCH_PAIR(format_into_u128, ktl, ktl_into_u128);
KTL_BENCH_PAIR(format_into_u128, to_chars, to_chars_u128);
