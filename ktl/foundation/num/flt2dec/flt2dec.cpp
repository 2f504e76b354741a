#include "ktl/foundation/num/flt2dec/flt2dec.hpp"

#include "ktl/foundation/num/flt2dec/strategy/dragon.hpp"
#include "ktl/foundation/num/flt2dec/strategy/grisu.hpp"

namespace ktl::num::flt2dec {

using fmt::Formatted;
using fmt::Part;

u8 round_up(u8* buf, usize len) {
  usize i = len;
  while (i > 0 && buf[i - 1] == '9') --i;
  if (i > 0) {
    buf[i - 1] += 1;
    for (usize j = i; j < len; ++j) buf[j] = '0';
    return 0;
  }
  if (len > 0) {
    // 999..999 becomes 1000..000 with one more zero for the caller.
    buf[0] = '1';
    for (usize j = 1; j < len; ++j) buf[j] = '0';
    return '0';
  }
  return '1';
}

// The result is copied field by field: a whole-struct copy reads the
// exponent's padding with an 8-byte load that the generator's 2-byte store
// cannot forward, which stalls on every call.
namespace {
inline Digits shortest(const Decoded& d, u8* buf, usize buf_len) {
  Digits r;
  if (strategy::grisu::format_shortest_opt(d, buf, buf_len, &r)) return Digits{r.len, r.exp};
  return strategy::dragon::format_shortest(d, buf, buf_len);
}
}  // namespace

Digits format_shortest(const Decoded& d, u8* buf, usize buf_len) { return shortest(d, buf, buf_len); }

Digits format_exact(const Decoded& d, u8* buf, usize buf_len, i16 limit) {
  Digits r;
  if (strategy::grisu::format_exact_opt(d, buf, buf_len, limit, &r)) return Digits{r.len, r.exp};
  return strategy::dragon::format_exact(d, buf, buf_len, limit);
}

namespace {

Part lit(const char* s, usize n) { return Part::copy(reinterpret_cast<const u8*>(s), n); }

str determine_sign(Sign sign, const DecodedValue& v) {
  if (v.kind == FullDecoded::Nan) return str();
  if (v.negative) return "-";
  if (sign == Sign::MinusPlus) return "+";
  return str();
}

Formatted make(str sign, Part* parts, usize n) { return Formatted{sign, Slice<const Part>(parts, n)}; }

// The special values shared by every layout; returns the number of parts or 0.
usize special(const DecodedValue& v, Part* parts) {
  if (v.kind == FullDecoded::Nan) {
    parts[0] = lit("NaN", 3);
    return 1;
  }
  if (v.kind == FullDecoded::Infinite) {
    parts[0] = lit("inf", 3);
    return 1;
  }
  return 0;
}

usize zero_fixed(usize frac_digits, Part* parts) {
  if (frac_digits == 0) {
    parts[0] = lit("0", 1);
    return 1;
  }
  parts[0] = lit("0.", 2);
  parts[1] = Part::zero(frac_digits);
  return 2;
}

}  // namespace

// The layouts are used by the to_*_str forms of this file and exported on
// their own; the forms inline them rather than pay a call per value.
namespace {
inline usize dec_str(const u8* buf, usize len, i16 exp, usize frac_digits, Part* parts) {
  usize n = 0;
  if (exp <= 0) {
    usize minus_exp = static_cast<usize>(-static_cast<i32>(exp));
    parts[n++] = lit("0.", 2);
    parts[n++] = Part::zero(minus_exp);
    parts[n++] = Part::copy(buf, len);
    if (frac_digits > len + minus_exp) parts[n++] = Part::zero(frac_digits - len - minus_exp);
  } else {
    usize e = static_cast<usize>(exp);
    if (e < len) {
      parts[n++] = Part::copy(buf, e);
      parts[n++] = lit(".", 1);
      parts[n++] = Part::copy(buf + e, len - e);
      if (frac_digits > len - e) parts[n++] = Part::zero(frac_digits - (len - e));
    } else {
      parts[n++] = Part::copy(buf, len);
      parts[n++] = Part::zero(e - len);
      if (frac_digits > 0) {
        parts[n++] = lit(".", 1);
        parts[n++] = Part::zero(frac_digits);
      }
    }
  }
  return n;
}

inline usize exp_str(const u8* buf, usize len, i16 exp, usize min_ndigits, bool upper, Part* parts) {
  usize n = 0;
  parts[n++] = Part::copy(buf, 1);
  if (len > 1 || min_ndigits > 1) {
    parts[n++] = lit(".", 1);
    parts[n++] = Part::copy(buf + 1, len - 1);
    if (min_ndigits > len) parts[n++] = Part::zero(min_ndigits - len);
  }
  i32 x = static_cast<i32>(exp) - 1;
  if (x < 0) {
    parts[n++] = upper ? lit("E-", 2) : lit("e-", 2);
    parts[n++] = Part::number(static_cast<u16>(-x));
  } else {
    parts[n++] = upper ? lit("E", 1) : lit("e", 1);
    parts[n++] = Part::number(static_cast<u16>(x));
  }
  return n;
}
}  // namespace

usize digits_to_dec_str(const u8* buf, usize len, i16 exp, usize frac_digits, Part* parts) {
  return dec_str(buf, len, exp, frac_digits, parts);
}

usize digits_to_exp_str(const u8* buf, usize len, i16 exp, usize min_ndigits, bool upper,
                        Part* parts) {
  return exp_str(buf, len, exp, min_ndigits, upper, parts);
}

Formatted to_shortest_str(const DecodedValue& v, Sign sign, usize frac_digits, u8* buf,
                          Part* parts) {
  str s = determine_sign(sign, v);
  if (usize n = special(v, parts)) return make(s, parts, n);
  if (v.kind == FullDecoded::Zero) return make(s, parts, zero_fixed(frac_digits, parts));
  Digits d = shortest(v.finite, buf, MAX_SIG_DIGITS);
  return make(s, parts, dec_str(buf, d.len, d.exp, frac_digits, parts));
}

Formatted to_shortest_exp_str(const DecodedValue& v, Sign sign, bool upper, u8* buf,
                              Part* parts) {
  str s = determine_sign(sign, v);
  if (usize n = special(v, parts)) return make(s, parts, n);
  if (v.kind == FullDecoded::Zero) {
    parts[0] = upper ? lit("0E0", 3) : lit("0e0", 3);
    return make(s, parts, 1);
  }
  Digits d = shortest(v.finite, buf, MAX_SIG_DIGITS);
  return make(s, parts, exp_str(buf, d.len, d.exp, 0, upper, parts));
}

Formatted to_exact_exp_str(const DecodedValue& v, Sign sign, usize ndigits, bool upper, u8* buf,
                           usize buf_len, Part* parts) {
  str s = determine_sign(sign, v);
  if (usize n = special(v, parts)) return make(s, parts, n);
  if (v.kind == FullDecoded::Zero) {
    if (ndigits > 1) {
      parts[0] = lit("0.", 2);
      parts[1] = Part::zero(ndigits - 1);
      parts[2] = upper ? lit("E0", 2) : lit("e0", 2);
      return make(s, parts, 3);
    }
    parts[0] = upper ? lit("0E0", 3) : lit("0e0", 3);
    return make(s, parts, 1);
  }
  usize maxlen = estimate_max_buf_len(v.finite.exp);
  usize trunc = ndigits < maxlen ? ndigits : maxlen;
  if (trunc > buf_len) trunc = buf_len;
  Digits d = format_exact(v.finite, buf, trunc, INT16_MIN);
  return make(s, parts, exp_str(buf, d.len, d.exp, ndigits, upper, parts));
}

Formatted to_exact_fixed_str(const DecodedValue& v, Sign sign, usize frac_digits, u8* buf,
                             usize buf_len, Part* parts) {
  str s = determine_sign(sign, v);
  if (usize n = special(v, parts)) return make(s, parts, n);
  if (v.kind == FullDecoded::Zero) return make(s, parts, zero_fixed(frac_digits, parts));
  usize maxlen = estimate_max_buf_len(v.finite.exp);
  if (maxlen > buf_len) maxlen = buf_len;
  i16 limit = frac_digits < 0x8000 ? static_cast<i16>(-static_cast<i32>(frac_digits)) : INT16_MIN;
  Digits d = format_exact(v.finite, buf, maxlen, limit);
  if (d.exp <= limit) return make(s, parts, zero_fixed(frac_digits, parts));
  return make(s, parts, dec_str(buf, d.len, d.exp, frac_digits, parts));
}

}  // namespace ktl::num::flt2dec
