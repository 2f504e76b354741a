// Integer parsing in every radix and width against std::from_chars: the
// value, and the error kind (Empty, InvalidDigit, PosOverflow, NegOverflow)
// derived from what from_chars reports for the digits after the sign.
#include <charconv>
#include <string>

#include "ktl/foundation/num/int_parse.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

using ktl::num::IntErrorKind;

template <class T>
void check(const std::string& in, unsigned radix) {
  auto got = ktl::num::from_ascii_radix<T>(
      ktl::Slice<const ktl::u8>(reinterpret_cast<const ktl::u8*>(in.data()), in.size()), radix);
  // The oracle: one optional sign, then digits only, as from_chars reads them.
  bool neg = false;
  std::string digits = in;
  if (!digits.empty() && (digits[0] == '+' || (digits[0] == '-' && std::is_signed_v<T>))) {
    neg = digits[0] == '-';
    digits.erase(0, 1);
  }
  if (in.empty()) {
    FUZZ_CHECK(got.is_err() && got.err_ref().kind() == IntErrorKind::Empty);
    return;
  }
  if (digits.empty() || digits[0] == '+' || digits[0] == '-') {
    FUZZ_CHECK(got.is_err() && got.err_ref().kind() == IntErrorKind::InvalidDigit);
    return;
  }
  std::string text = (neg ? "-" : "") + digits;
  T want{};
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), want, int(radix));
  if (ec == std::errc::result_out_of_range) {
    FUZZ_CHECK(got.is_err());
    FUZZ_CHECK(got.err_ref().kind() == (neg ? IntErrorKind::NegOverflow : IntErrorKind::PosOverflow));
  } else if (ec != std::errc() || ptr != text.data() + text.size()) {
    FUZZ_CHECK(got.is_err() && got.err_ref().kind() == IntErrorKind::InvalidDigit);
  } else {
    FUZZ_CHECK(got.is_ok() && got.ok_ref() == want);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the radix (2..36); radix 10 and 16 are common.
  unsigned pick = data[0];
  unsigned radix = pick < 96 ? 10 : pick < 160 ? 16 : 2 + pick % 35;
  std::string in(reinterpret_cast<const char*>(data + 1), size - 1);
  check<ktl::u8>(in, radix);
  check<ktl::i8>(in, radix);
  check<ktl::u16>(in, radix);
  check<ktl::i16>(in, radix);
  check<ktl::u32>(in, radix);
  check<ktl::i32>(in, radix);
  check<ktl::u64>(in, radix);
  check<ktl::i64>(in, radix);
  check<ktl::u128>(in, radix);
  check<ktl::i128>(in, radix);
  return 0;
}
