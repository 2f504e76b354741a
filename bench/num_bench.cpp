// Float and integer conversions against the platform's: shortest f64
// Display into a buffer (std::to_chars, snprintf "%.17g"), f64 parsing
// (std::from_chars, strtod) and u64 parsing (std::from_chars).
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/support/pair.hpp"
#include "ktl/foundation/num/float_fmt.hpp"
#include "ktl/foundation/num/from_str.hpp"
#include "ktl/fmt.hpp"

namespace {

// Times ktl's number formatting and parsing beside the standard library over shared lists of N
// values, each built once from a fixed seed. The ktl formatting benches write through one reusable
// sink. Before timing, each ktl bench checks its results over the whole list, by round trip or
// against a reference, and skips itself on a mismatch; the standard library benches run unchecked.
// Every timed pass gathers a length or a sum and hands it to DoNotOptimize so the work cannot be
// dropped.
constexpr size_t N = 4096;

// A fixed buffer sink.
class BufSink final : public ktl::fmt::Write {
 public:
  // Appends, because a formatter may deliver one number in several pieces. Nothing terminates the
  // text, so readers must use data() together with len().
  ktl::fmt::Result write_str(ktl::str s) override {
    std::memcpy(buf_ + len_, s.data(), s.len());
    len_ += s.len();
    return ktl::Ok();
  }
  void clear() { len_ = 0; }
  size_t len() const { return len_; }
  const char* data() const { return buf_; }

 private:
  // Large enough for plain decimal notation of any finite double: the longest texts come from tiny
  // values, with over 300 zeros after the point, and stay well below 400 characters.
  char buf_[512];
  size_t len_ = 0;
};

// Random bit patterns spread the values over the whole exponent range, both signs included,
// instead of clustering them near one magnitude.
const std::vector<double>& doubles() {
  static std::vector<double> v = [] {
    std::mt19937_64 rng(7);
    std::vector<double> out;
    while (out.size() < N) {
      uint64_t b = rng();
      double d;
      std::memcpy(&d, &b, 8);
      // Infinities and NaNs, about one pattern in 2048, are drawn again. The round-trip checks
      // rely on this, since a NaN never compares equal to itself.
      if (std::isfinite(d)) out.push_back(d);
    }
    return out;
  }();
  return v;
}

// Everyday magnitudes: 1e-3 .. 1e6 with full-precision mantissas.
const std::vector<double>& typical_doubles() {
  static std::vector<double> v = [] {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> e(-3, 6);
    std::vector<double> out;
    // Drawing the exponent evenly gives each power of ten a similar share: an exponent of 2.5
    // yields about 316.23.
    for (size_t i = 0; i < N; ++i) out.push_back(std::pow(10.0, e(rng)));
    return out;
  }();
  return v;
}

// Integer-valued doubles of one to six digits (3.0, 100.0, 65536.0, ...).
const std::vector<double>& integer_doubles() {
  static std::vector<double> v = [] {
    std::mt19937_64 rng(13);
    std::uniform_real_distribution<double> e(0, 6);
    std::vector<double> out;
    // The exponent stays below 6, so floor leaves whole numbers from 1 up to 999999; an exponent
    // of 2.5 becomes 316.
    for (size_t i = 0; i < N; ++i) out.push_back(std::floor(std::pow(10.0, e(rng))));
    return out;
  }();
  return v;
}

// Shortest texts of random doubles (what programs usually parse back).
const std::vector<std::string>& double_texts() {
  static std::vector<std::string> v = [] {
    std::vector<std::string> out;
    // Keeps the order of doubles(), so text i belongs to value i. parse_ktl depends on that
    // pairing.
    for (double d : doubles()) {
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, d);
      // to_chars writes no terminator, so the string is built from the start and the returned end
      // pointer.
      out.emplace_back(buf, r.ptr);
    }
    return out;
  }();
  return v;
}

// Decimal texts as people write them: "3.14159", "0.001", "12345.678".
const std::vector<std::string>& typical_texts() {
  static std::vector<std::string> v = [] {
    std::mt19937_64 rng(17);
    std::vector<std::string> out;
    for (size_t i = 0; i < N; ++i) {
      std::string t = std::to_string(rng() % 100000 >> (rng() % 17));
      std::string frac = std::to_string(rng() % 1000000);
      frac.resize(1 + rng() % frac.size());
      if (rng() % 4 == 0) frac = std::string(1 + rng() % 3, '0') + frac;
      out.push_back(t + "." + frac);
    }
    return out;
  }();
  return v;
}

const std::vector<std::string>& u64_texts() {
  static std::vector<std::string> v = [] {
    std::mt19937_64 rng(9);
    std::vector<std::string> out;
    // The random shift of 0 to 63 bits varies the length: no shift leaves up to 20 digits, while a
    // shift of 60 leaves a value below 16. Without it nearly all texts would have 18 to 20 digits.
    for (size_t i = 0; i < N; ++i) out.push_back(std::to_string(rng() >> (rng() % 64)));
    return out;
  }();
  return v;
}

size_t ktl_display(BufSink& sink, double d) {
  // Clearing first makes the returned length that of this number alone. The text stays in the sink
  // until the next call.
  sink.clear();
  ktl::fmt::Formatter f(sink);
  (void)ktl::fmt::Display<double>::fmt(d, f);
  return sink.len();
}

void fmt_ktl(benchmark::State& state) {
  BufSink sink;
  for (double d : doubles()) {
    size_t n = ktl_display(sink, d);
    // strtod needs a terminated string, hence the copy. Reading back the same double proves that
    // no digits were lost, but not that the text is the shortest.
    if (std::strtod(std::string(sink.data(), n).c_str(), nullptr) != d) {
      state.SkipWithError("ktl display does not round-trip");
      return;
    }
  }
  for (auto _ : state) {
    size_t total = 0;
    // Summing the lengths gives each call a result that is used.
    for (double d : doubles()) total += ktl_display(sink, d);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * N);
}

// Display through ktl::write (the formatting front end) into the sink.
size_t ktl_write_display(BufSink& sink, double d) {
  sink.clear();
  (void)ktl::write(sink, "{}", d);
  return sink.len();
}
template <const std::vector<double>& (*Data)()>
void write_ktl(benchmark::State& state) {
  BufSink sink;
  for (double d : Data()) {
    size_t n = ktl_write_display(sink, d);
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    if (std::string(sink.data(), n) != std::string(buf, r.ptr)) {
      state.SkipWithError("ktl write differs from to_chars fixed");
      return;
    }
  }
  for (auto _ : state) {
    size_t total = 0;
    for (double d : Data()) total += ktl_write_display(sink, d);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * N);
}

// Display against to_chars in fixed notation, over one set of values.
template <const std::vector<double>& (*Data)()>
void fixed_ktl(benchmark::State& state) {
  BufSink sink;
  for (double d : Data()) {
    size_t n = ktl_display(sink, d);
    // 64 bytes are enough for the typical and integer sets: a value near 0.001 takes about 22
    // characters in fixed notation. The full-range set would not fit.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    // Compares the exact text, which is stricter than a round trip: an extra zero or a trailing
    // ".0" would fail.
    if (std::string(sink.data(), n) != std::string(buf, r.ptr)) {
      state.SkipWithError("ktl display differs from to_chars fixed");
      return;
    }
  }
  for (auto _ : state) {
    size_t total = 0;
    for (double d : Data()) total += ktl_display(sink, d);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * N);
}
// Produces the same text that fixed_ktl demands from Display, so both sides of the pair do equal
// work.
template <const std::vector<double>& (*Data)()>
void fixed_to_chars(benchmark::State& state) {
  char buf[64];
  for (auto _ : state) {
    size_t total = 0;
    for (double d : Data()) {
      auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
      total += static_cast<size_t>(r.ptr - buf);
      // Marks the characters as used. The total alone depends only on their number.
      benchmark::DoNotOptimize(buf);
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * N);
}

void typical_snprintf(benchmark::State& state) {
  char buf[64];
  for (auto _ : state) {
    size_t total = 0;
    for (double d : typical_doubles()) {
      // 17 significant digits are enough to read any double back, but they are not the shortest:
      // 0.1 prints as 0.10000000000000001.
      total += static_cast<size_t>(std::snprintf(buf, sizeof buf, "%.17g", d));
      benchmark::DoNotOptimize(buf);
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * N);
}

void fmt_to_chars(benchmark::State& state) {
  // Fixed notation of the full-range set needs over 300 characters for the largest and smallest
  // values, so 64 bytes would not do here.
  char buf[512];
  for (auto _ : state) {
    size_t total = 0;
    for (double d : doubles()) {
      // Fixed notation, as Display prints.
      auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
      total += static_cast<size_t>(r.ptr - buf);
      benchmark::DoNotOptimize(buf);
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * N);
}

void fmt_to_chars_general(benchmark::State& state) {
  char buf[512];
  for (auto _ : state) {
    size_t total = 0;
    for (double d : doubles()) {
      // Without a format argument to_chars picks the shorter of fixed and exponent form: 1e+300
      // takes 6 characters where fixed notation takes 301. This bench therefore writes far less
      // text than fmt_to_chars.
      auto r = std::to_chars(buf, buf + sizeof buf, d);
      total += static_cast<size_t>(r.ptr - buf);
      benchmark::DoNotOptimize(buf);
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * N);
}

void fmt_snprintf(benchmark::State& state) {
  char buf[512];
  for (auto _ : state) {
    size_t total = 0;
    for (double d : doubles()) {
      // For most of these magnitudes %g switches to exponent form, so the text stays short, though
      // always at 17-digit precision.
      total += static_cast<size_t>(std::snprintf(buf, sizeof buf, "%.17g", d));
      benchmark::DoNotOptimize(buf);
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * N);
}

// The exponent form is what std::to_chars's shortest output mostly is.
size_t ktl_lower_exp(BufSink& sink, double d) {
  // Same contract as ktl_display: the sink holds only this number afterwards.
  sink.clear();
  ktl::fmt::Formatter f(sink);
  (void)ktl::fmt::LowerExp<double>::fmt(d, f);
  return sink.len();
}
// The shortest exponent form against to_chars scientific, over one set of values.
template <const std::vector<double>& (*Data)()>
void exp_ktl(benchmark::State& state) {
  BufSink sink;
  for (double d : Data()) {
    size_t n = ktl_lower_exp(sink, d);
    // Compares values, not texts, so the exponent may be spelled differently from to_chars, which
    // writes forms such as 1e+22.
    if (std::strtod(std::string(sink.data(), n).c_str(), nullptr) != d) {
      state.SkipWithError("ktl lower exp does not round-trip");
      return;
    }
  }
  for (auto _ : state) {
    size_t total = 0;
    for (double d : Data()) total += ktl_lower_exp(sink, d);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * N);
}
template <const std::vector<double>& (*Data)()>
void exp_to_chars(benchmark::State& state) {
  // Exponent form stays short over the whole range: -2.2250738585072014e-308 has 24 characters, so
  // 64 bytes fit either data set.
  char buf[64];
  for (auto _ : state) {
    size_t total = 0;
    for (double d : Data()) {
      auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
      total += static_cast<size_t>(r.ptr - buf);
      benchmark::DoNotOptimize(buf);
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * N);
}


void parse_ktl(benchmark::State& state) {
  const auto& texts = double_texts();
  for (size_t i = 0; i < N; ++i) {
    auto r = ktl::num::from_str<double>(ktl::str::from_utf8_unchecked(texts[i]));
    // The shortest text identifies exactly one double, so a correct parser must return the
    // original value and no tolerance is needed.
    if (r.is_err() || r.unwrap() != doubles()[i]) {
      state.SkipWithError("ktl parse is wrong");
      return;
    }
  }
  for (auto _ : state) {
    double sum = 0;
    for (const std::string& t : texts)
      sum += ktl::num::dec2flt::dec2flt<double>(ktl::str::from_utf8_unchecked(t)).unwrap_or(0.0);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * N);
}

void parse_from_chars(benchmark::State& state) {
  for (auto _ : state) {
    double sum = 0;
    for (const std::string& t : double_texts()) {
      // from_chars leaves v untouched on failure, so a failed parse would add 0, as unwrap_or(0.0)
      // does in the ktl loop.
      double v = 0;
      std::from_chars(t.data(), t.data() + t.size(), v);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * N);
}

// Typical texts: both sides' values are checked against strtod first.
void parse_typical_ktl(benchmark::State& state) {
  for (const std::string& t : typical_texts()) {
    auto r = ktl::num::from_str<double>(ktl::str::from_utf8_unchecked(t));
    if (r.is_err() || r.unwrap() != std::strtod(t.c_str(), nullptr)) {
      state.SkipWithError("ktl parse is wrong");
      return;
    }
  }
  for (auto _ : state) {
    double sum = 0;
    for (const std::string& t : typical_texts())
      sum += ktl::num::from_str<double>(ktl::str::from_utf8_unchecked(t)).unwrap_or(0.0);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * N);
}
void parse_typical_from_chars(benchmark::State& state) {
  for (const std::string& t : typical_texts()) {
    double v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc() || v != std::strtod(t.c_str(), nullptr)) {
      state.SkipWithError("from_chars parse is wrong");
      return;
    }
  }
  for (auto _ : state) {
    double sum = 0;
    for (const std::string& t : typical_texts()) {
      double v = 0;
      std::from_chars(t.data(), t.data() + t.size(), v);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * N);
}

void parse_strtod(benchmark::State& state) {
  for (auto _ : state) {
    double sum = 0;
    // strtod finds the end of the number by itself and so needs the terminator from c_str(), while
    // from_chars is given the range.
    for (const std::string& t : double_texts()) sum += std::strtod(t.c_str(), nullptr);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * N);
}

void u64_ktl(benchmark::State& state) {
  const auto& texts = u64_texts();
  for (const std::string& t : texts) {
    auto r = ktl::num::from_str<uint64_t>(ktl::str::from_utf8_unchecked(t));
    // to_string writes no leading zeros, so converting back must give the same text exactly.
    if (r.is_err() || std::to_string(r.unwrap()) != t) {
      state.SkipWithError("ktl u64 parse is wrong");
      return;
    }
  }
  for (auto _ : state) {
    // The sum may wrap, which is well defined for unsigned values and harmless, as it only keeps
    // the parses alive.
    uint64_t sum = 0;
    for (const std::string& t : texts)
      sum += ktl::num::from_str<uint64_t>(ktl::str::from_utf8_unchecked(t)).unwrap_or(0);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * N);
}

void u64_from_chars(benchmark::State& state) {
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const std::string& t : u64_texts()) {
      uint64_t v = 0;
      std::from_chars(t.data(), t.data() + t.size(), v);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * N);
}

}  // namespace

KTL_BENCH_PAIR(f64_display_shortest, ktl, fmt_ktl);
KTL_BENCH_PAIR(f64_display_shortest, to_chars, fmt_to_chars);
KTL_BENCH_PAIR(f64_display_shortest, to_chars_general, fmt_to_chars_general);
KTL_BENCH_PAIR(f64_display_shortest, snprintf_17g, fmt_snprintf);
KTL_BENCH_PAIR(f64_display_typical, ktl, fixed_ktl<typical_doubles>);
KTL_BENCH_PAIR(f64_display_typical, to_chars, fixed_to_chars<typical_doubles>);
KTL_BENCH_PAIR(f64_display_typical, snprintf_17g, typical_snprintf);
KTL_BENCH_PAIR(f64_write_typical, ktl, write_ktl<typical_doubles>);
KTL_BENCH_PAIR(f64_write_typical, to_chars, fixed_to_chars<typical_doubles>);
KTL_BENCH_PAIR(f64_display_integer, ktl, fixed_ktl<integer_doubles>);
KTL_BENCH_PAIR(f64_display_integer, to_chars, fixed_to_chars<integer_doubles>);
KTL_BENCH_PAIR(f64_lower_exp_shortest, ktl, exp_ktl<doubles>);
KTL_BENCH_PAIR(f64_lower_exp_shortest, to_chars, exp_to_chars<doubles>);
KTL_BENCH_PAIR(f64_lower_exp_typical, ktl, exp_ktl<typical_doubles>);
KTL_BENCH_PAIR(f64_lower_exp_typical, to_chars, exp_to_chars<typical_doubles>);
KTL_BENCH_PAIR(f64_parse, ktl, parse_ktl);
KTL_BENCH_PAIR(f64_parse, from_chars, parse_from_chars);
KTL_BENCH_PAIR(f64_parse, strtod, parse_strtod);
KTL_BENCH_PAIR(f64_parse_typical, ktl, parse_typical_ktl);
KTL_BENCH_PAIR(f64_parse_typical, from_chars, parse_typical_from_chars);
KTL_BENCH_PAIR(u64_parse, ktl, u64_ktl);
KTL_BENCH_PAIR(u64_parse, from_chars, u64_from_chars);
