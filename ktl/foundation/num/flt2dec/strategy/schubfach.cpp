// Schubfach (Giulietti, "The Schubfach way to render doubles"). With the
// value c * 2^q and its rounding interval, k = floor(log10 of the interval
// width) leaves at most one multiple of 10^(k+1) and at least one multiple of
// 10^k in the interval: the shortest is the former when it exists, else the
// nearer of the two multiples of 10^k around the value. The products are
// computed rounded to odd (the low bit says "inexact") against the interval
// bounds scaled by 4, which keeps every comparison exact.
#include "ktl/foundation/num/flt2dec/strategy/schubfach.hpp"

namespace ktl::num::flt2dec::strategy::schubfach {

bool shortest_decimal(const Decoded& v, Decimal* out) { return detail::shortest_decimal(v, out); }

bool format_shortest_words(const Decoded& v, DigitWords* out) {
  return detail::format_shortest_words(v, out);
}

bool format_shortest_opt(const Decoded& v, u8* buf, usize buf_len, Digits* out) {
  if (buf_len < MAX_SIG_DIGITS) return false;
  DigitWords w;
  if (!detail::format_shortest_words(v, &w)) return false;
  __builtin_memcpy(buf, &w.lo, 8);
  __builtin_memcpy(buf + 8, &w.hi, 8);
  buf[16] = w.last;
  out->len = w.len;
  out->exp = w.exp;
  return true;
}

}  // namespace ktl::num::flt2dec::strategy::schubfach
