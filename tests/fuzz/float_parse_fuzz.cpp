// Float parsing (f64 and f32) against std::from_chars: the same verdict and
// the same bits (NaN only as NaN with the sign), with one optional sign
// taken first and inf/infinity/nan in any case. Out-of-range texts are not
// errors: they give infinity or zero with the sign.
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "ktl/foundation/num/from_str.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

template <class F>
void check(const std::string& in) {
  auto got = ktl::num::from_str<F>(ktl::str::from_utf8_unchecked(in));
  if (in.empty()) {
    FUZZ_CHECK(got.is_err());
    return;
  }
  bool neg = in[0] == '-';
  std::string rest = (in[0] == '+' || in[0] == '-') ? in.substr(1) : in;
  // from_chars also takes "nan(...)" and a second sign; the parser does not.
  bool excluded = rest.empty() || rest[0] == '+' || rest[0] == '-' || rest.find('(') != std::string::npos;
  F want{};
  auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), want);
  bool whole = !excluded && ptr == rest.data() + rest.size();
  if (!whole || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    FUZZ_CHECK(got.is_err());
    return;
  }
  FUZZ_CHECK(got.is_ok());
  F v = got.ok_ref();
  FUZZ_CHECK(std::signbit(v) == neg);
  if (ec == std::errc::result_out_of_range) {
    FUZZ_CHECK(std::isinf(v) || v == 0);
    return;
  }
  if (neg) want = -want;
  if (std::isnan(want)) {
    FUZZ_CHECK(std::isnan(v));
    return;
  }
  FUZZ_CHECK(std::memcmp(&v, &want, sizeof v) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (ktl::str::from_utf8(fuzz::bytes(data, size)).is_err()) return 0;
  std::string in(reinterpret_cast<const char*>(data), size);
  check<double>(in);
  check<float>(in);
  return 0;
}
