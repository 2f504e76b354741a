// Float formatting. The shortest forms ({} and {:?}) read back to the same
// bits; {:e} is the shortest scientific form std::to_chars gives (digits
// and exponent; halfway ties may round the other way), and the exact forms {:.N} and {:.Ne} equal
// std::to_chars with that precision. f64 and f32.
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "ktl/foundation/num/float_fmt.hpp"
#include "ktl/heap/fmt/format.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

template <class... A>
std::string F(ktl::fmt::FormatString<std::type_identity_t<A>...> fs, const A&... a) {
  ktl::String s = ktl::format(fs, a...);
  return std::string(s.as_str().sv());
}

// "1.5e-07" -> "1.5e-7", "1e+16" -> "1e16": the exponent as ktl writes it.
std::string normalise_exp(std::string s) {
  size_t e = s.find('e');
  if (e == std::string::npos) return s;
  std::string mant = s.substr(0, e), exp = s.substr(e + 1);
  bool neg = !exp.empty() && exp[0] == '-';
  if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.erase(0, 1);
  while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
  return mant + "e" + (neg ? "-" : "") + exp;
}

template <class T, class... A>
std::string to_chars(T v, A... a) {
  char buf[1400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, a...);
  FUZZ_CHECK(r.ec == std::errc());
  return std::string(buf, r.ptr);
}

template <class T>
void reads_back(const std::string& s, T v) {
  T back{};
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), back);
  FUZZ_CHECK(ec == std::errc() && ptr == s.data() + s.size());
  FUZZ_CHECK(std::memcmp(&back, &v, sizeof v) == 0);
}

// The significant digits of a scientific form ("-1.25e3" -> "125").
std::string digits_of(const std::string& s) {
  std::string d;
  for (char c : s.substr(0, s.find('e')))
    if (c >= '0' && c <= '9') d += c;
  return d;
}

// The shortest digits are those of std::to_chars, except that when the
// value lies exactly halfway between two shortest candidates this
// formatter rounds up where to_chars may round to even: both must then
// read back and the exact expansion must be that tie.
template <class T>
void shortest_matches(const std::string& got, const std::string& want, T v) {
  if (got == want) return;
  reads_back(got, v);
  std::string g = digits_of(got), w = digits_of(want);
  FUZZ_CHECK(g.size() == w.size());
  std::string exact = digits_of(to_chars(v, std::chars_format::scientific, 800));
  FUZZ_CHECK(exact.size() > w.size() && exact[w.size()] == '5');
  FUZZ_CHECK(exact.find_first_not_of('0', w.size() + 1) == std::string::npos);
}

template <class T>
void check(T v, unsigned prec) {
  if (!std::isfinite(v)) {
    FUZZ_CHECK(F("{}", v) == (std::isnan(v) ? "NaN" : v < 0 ? "-inf" : "inf"));
    return;
  }
  reads_back(F("{}", v), v);
  reads_back(F("{:?}", v), v);
  shortest_matches(F("{:e}", v), normalise_exp(to_chars(v, std::chars_format::scientific)), v);
  FUZZ_CHECK(F("{:.*}", prec, v) == to_chars(v, std::chars_format::fixed, int(prec)));
  FUZZ_CHECK(F("{:.*e}", prec, v) == normalise_exp(to_chars(v, std::chars_format::scientific, int(prec))));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 13) return 0;
  uint64_t b64;
  uint32_t b32;
  std::memcpy(&b64, data, 8);
  std::memcpy(&b32, data + 8, 4);
  unsigned prec = data[12] % 40;
  check(std::bit_cast<double>(b64), prec);
  check(std::bit_cast<float>(b32), prec);
  return 0;
}
