// Float to decimal: the digit generators and the layouts of fixed and
// exponential notation as `Part` pieces for Formatter::pad_formatted_parts.
//
//   u8 buf[ktl::num::flt2dec::MAX_SIG_DIGITS];
//   ktl::fmt::Part parts[4];
//   auto f = ktl::num::flt2dec::to_shortest_str(
//       ktl::num::flt2dec::decode(2.5), ktl::num::flt2dec::Sign::Minus, 0, buf, parts);
#pragma once
#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/num/flt2dec/decoder.hpp"
#include "ktl/foundation/prim.hpp"

namespace ktl::num::flt2dec {

// The most significant digits the shortest form of an f64 needs.
inline constexpr usize MAX_SIG_DIGITS = 17;
// The digit buffer of the exact forms.
inline constexpr usize EXACT_BUF_LEN = 1024;

// Generated digits d1..dn (ASCII) with value 0.d1..dn * 10^exp.
struct Digits {
  usize len;
  i16 exp;
};

// Increments the decimal number in buf[0..len): the last digit that is not
// '9' goes up and later digits become '0'. When all are '9' (or len is 0)
// the buffer becomes "1" followed by zeros and the returned digit ('0', or
// '1' for an empty buffer) is the extra digit the caller appends while the
// exponent goes up by one; otherwise returns 0.
KTL_API u8 round_up(u8* buf, usize len);

// Upper bound of the digits the exact forms may need above any limit.
constexpr usize estimate_max_buf_len(i16 exp) {
  return 21 + ((static_cast<i32>(exp < 0 ? -12 : 5) * exp) >> 4);
}

// Shortest digits (Schubfach, falling back to Grisu and Dragon). buf has >= 17 bytes.
KTL_API Digits format_shortest(const Decoded& d, u8* buf, usize buf_len);
// Correctly rounded digits down to the position 10^limit (Grisu, falling
// back to Dragon); fills at most buf_len digits.
KTL_API Digits format_exact(const Decoded& d, u8* buf, usize buf_len, i16 limit);

enum class Sign : u8 { Minus, MinusPlus };

// Layouts; `parts` needs room for 4 (fixed) or 6 (exponential) parts. The
// returned Formatted refers to `buf` and `parts`.
KTL_API fmt::Formatted to_shortest_str(const DecodedValue& v, Sign sign, usize frac_digits,
                                       u8* buf, fmt::Part* parts);
KTL_API fmt::Formatted to_shortest_exp_str(const DecodedValue& v, Sign sign, bool upper, u8* buf,
                                           fmt::Part* parts);
// The same two shortest layouts written straight to `w` (no padding): the
// sign, then each piece with the write_str calls
// Formatter::write_formatted_parts makes for the pieces above.
KTL_API fmt::Result write_shortest_str(fmt::Write& w, const DecodedValue& v, Sign sign,
                                       usize frac_digits);
KTL_API fmt::Result write_shortest_exp_str(fmt::Write& w, const DecodedValue& v, Sign sign,
                                           bool upper);
// ndigits >= 1 significant digits; buf has >= min(ndigits, max_buf_len) bytes.
KTL_API fmt::Formatted to_exact_exp_str(const DecodedValue& v, Sign sign, usize ndigits,
                                        bool upper, u8* buf, usize buf_len, fmt::Part* parts);
KTL_API fmt::Formatted to_exact_fixed_str(const DecodedValue& v, Sign sign, usize frac_digits,
                                          u8* buf, usize buf_len, fmt::Part* parts);

// Digits laid out as fixed and exponential notation.
KTL_API usize digits_to_dec_str(const u8* buf, usize len, i16 exp, usize frac_digits,
                                fmt::Part* parts);
KTL_API usize digits_to_exp_str(const u8* buf, usize len, i16 exp, usize min_ndigits, bool upper,
                                fmt::Part* parts);

}  // namespace ktl::num::flt2dec
