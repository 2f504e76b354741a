#include "ktl/foundation/num/flt2dec/flt2dec.hpp"

#include <emmintrin.h>

#include "ktl/foundation/num/flt2dec/strategy/dragon.hpp"
#include "ktl/foundation/num/flt2dec/strategy/grisu.hpp"
#include "ktl/foundation/num/flt2dec/strategy/schubfach.hpp"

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
  if (strategy::schubfach::format_shortest_opt(d, buf, buf_len, &r)) return Digits{r.len, r.exp};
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

str determine_sign(Sign sign, const DecodedValue& v) {
  if (v.kind == FullDecoded::Nan) return str();
  if (v.negative) return "-";
  if (sign == Sign::MinusPlus) return "+";
  return str();
}

// The layouts are written once against an output with four operations
// (copy of digits, literal text, a run of zeros, a small number), and run
// with two outputs: PartsOut collects `Part` pieces for padding, SinkOut
// writes each piece straight to a sink with the write calls
// Formatter::write_formatted_parts would make for the same pieces.
struct PartsOut {
  Part* parts;
  const u8* buf;  // the digits
  usize n = 0;
  void copy(const u8* p, usize len) { parts[n++] = Part::copy(p, len); }
  void digits(usize from, usize to) { copy(buf + from, to - from); }
  void lit(const char* s, usize len) { copy(reinterpret_cast<const u8*>(s), len); }
  void zero(usize count) { parts[n++] = Part::zero(count); }
  void number(u16 v) { parts[n++] = Part::number(v); }
};

// The digits come in registers and each piece of them is stored with one
// store before it is written: the sink's copy then reads what a single
// store wrote, which the processor forwards, instead of stalling on a read
// that spans several stores.
// The object itself stays in registers (nothing takes its address); only
// `scratch`, which the sink reads, lives in memory.
struct SinkOut {
  SinkOut(fmt::Write& sink, const strategy::schubfach::DigitWords& words, u8* room)
      : w(sink), d(words), scratch(room) {}
  fmt::Write& w;
  strategy::schubfach::DigitWords d;
  bool failed = false;  // the first failed write ends the output
  u8* scratch;          // 32 bytes, 16-aligned
  void copy(const u8* p, usize len) {
    if (!failed) failed = w.write_str(str::from_utf8_unchecked(p, len)).is_err();
  }
  // The error carries nothing, so a fresh one is the sink's.
  fmt::Result result() const {
    if (failed) return Err(fmt::Error{});
    return Ok();
  }
  void store16(u128 r) {
    _mm_store_si128(reinterpret_cast<__m128i*>(scratch),
                    _mm_set_epi64x(static_cast<i64>(r >> 64), static_cast<i64>(r)));
  }
  void digits(usize from, usize to) {
    if (from == 0 && to <= 8) {
      // One word holds the piece.
      __builtin_memcpy(scratch, &d.lo, 8);
      return copy(scratch, to);
    }
    const u128 head = d.lo | (u128(d.hi) << 64);  // digits 0..15
    if (from == 0) {
      store16(head);
      // All 17 digits: the second store is unavoidable.
      if (to > 16) scratch[16] = d.last;
    } else if (from < 16) {
      store16((head >> (8 * from)) | (u128(d.last) << (8 * (16 - from))));
    } else {
      store16(d.last);
    }
    copy(scratch, to - from);
  }
  void lit(const char* s, usize len) { copy(reinterpret_cast<const u8*>(s), len); }
  void zero(usize count) {
    static constexpr char ZEROES[] =
        "0000000000000000000000000000000000000000000000000000000000000000";
    while (count > 64) {
      lit(ZEROES, 64);
      count -= 64;
    }
    if (count > 0) lit(ZEROES, count);
  }
  void number(u16 v) {
    // Gathered in a register and stored once, as write_formatted_parts does;
    // exponents have at most three digits (the loop takes the rest).
    u32 x = v;
    u64 word;
    usize len;
    if (x < 10) {
      word = '0' + x;
      len = 1;
    } else if (x < 100) {
      word = ('0' + x / 10) | (u64('0' + x % 10) << 8);
      len = 2;
    } else if (x < 1000) {
      const u32 r = x % 100;
      word = ('0' + x / 100) | (u64('0' + r / 10) << 8) | (u64('0' + r % 10) << 16);
      len = 3;
    } else {
      word = 0;
      len = 0;
      do {
        word = (word << 8) | static_cast<u64>('0' + x % 10);
        x /= 10;
        ++len;
      } while (x != 0);
    }
    __builtin_memcpy(scratch, &word, 8);
    copy(scratch, len);
  }
};

// The special values shared by every layout; returns whether v was one.
template <class Out>
bool special(Out& o, const DecodedValue& v) {
  if (v.kind == FullDecoded::Nan) {
    o.lit("NaN", 3);
    return true;
  }
  if (v.kind == FullDecoded::Infinite) {
    o.lit("inf", 3);
    return true;
  }
  return false;
}

template <class Out>
void zero_fixed(Out& o, usize frac_digits) {
  if (frac_digits == 0) {
    o.lit("0", 1);
    return;
  }
  o.lit("0.", 2);
  o.zero(frac_digits);
}

template <class Out>
inline void dec_str(Out& o, usize len, i16 exp, usize frac_digits) {
  if (exp <= 0) {
    usize minus_exp = static_cast<usize>(-static_cast<i32>(exp));
    o.lit("0.", 2);
    o.zero(minus_exp);
    o.digits(0, len);
    if (frac_digits > len + minus_exp) o.zero(frac_digits - len - minus_exp);
  } else {
    usize e = static_cast<usize>(exp);
    if (e < len) {
      o.digits(0, e);
      o.lit(".", 1);
      o.digits(e, len);
      if (frac_digits > len - e) o.zero(frac_digits - (len - e));
    } else {
      o.digits(0, len);
      o.zero(e - len);
      if (frac_digits > 0) {
        o.lit(".", 1);
        o.zero(frac_digits);
      }
    }
  }
}

template <class Out>
inline void exp_str(Out& o, usize len, i16 exp, usize min_ndigits, bool upper) {
  o.digits(0, 1);
  if (len > 1 || min_ndigits > 1) {
    o.lit(".", 1);
    o.digits(1, len);
    if (min_ndigits > len) o.zero(min_ndigits - len);
  }
  i32 x = static_cast<i32>(exp) - 1;
  if (x < 0) {
    upper ? o.lit("E-", 2) : o.lit("e-", 2);
    o.number(static_cast<u16>(-x));
  } else {
    upper ? o.lit("E", 1) : o.lit("e", 1);
    o.number(static_cast<u16>(x));
  }
}

Formatted make(str sign, const PartsOut& o) {
  return Formatted{sign, Slice<const Part>(o.parts, o.n)};
}

// A value Schubfach declines: through the buffer.
__attribute__((noinline)) void shortest_words_slow(const Decoded& d,
                                                   strategy::schubfach::DigitWords* w) {
  u8 buf[MAX_SIG_DIGITS] = {};
  Digits r = shortest(d, buf, MAX_SIG_DIGITS);
  __builtin_memcpy(&w->lo, buf, 8);
  __builtin_memcpy(&w->hi, buf + 8, 8);
  w->last = buf[16];
  w->len = r.len;
  w->exp = r.exp;
}

// The shortest digits in registers for SinkOut. Inlined: a copy of the
// words through memory would read back several stores at once and stall.
__attribute__((always_inline)) inline strategy::schubfach::DigitWords shortest_words(
    const Decoded& d) {
  strategy::schubfach::DigitWords w;
  if (!strategy::schubfach::detail::format_shortest_words(d, &w)) shortest_words_slow(d, &w);
  return w;
}

// Writes the sign, then runs `layout` on a SinkOut over the shortest digits
// (special values and zero are laid out by `other`).
template <class Layout, class Other>
inline fmt::Result write_shortest(fmt::Write& w, const DecodedValue& v, Sign sign, Layout layout,
                                  Other other) {
  str s = determine_sign(sign, v);
  if (!s.is_empty()) KTL_TRY(w.write_str(s));
  strategy::schubfach::DigitWords digits{0, 0, 0, 0, 0};
  if (v.kind == FullDecoded::Finite) digits = shortest_words(v.finite);
  alignas(16) u8 scratch[32];
  SinkOut o(w, digits, scratch);
  if (!special(o, v)) {
    if (v.kind == FullDecoded::Zero) other(o);
    else layout(o, digits);
  }
  return o.result();
}

}  // namespace

usize digits_to_dec_str(const u8* buf, usize len, i16 exp, usize frac_digits, Part* parts) {
  PartsOut o{parts, buf};
  dec_str(o, len, exp, frac_digits);
  return o.n;
}

usize digits_to_exp_str(const u8* buf, usize len, i16 exp, usize min_ndigits, bool upper,
                        Part* parts) {
  PartsOut o{parts, buf};
  exp_str(o, len, exp, min_ndigits, upper);
  return o.n;
}

Formatted to_shortest_str(const DecodedValue& v, Sign sign, usize frac_digits, u8* buf,
                          Part* parts) {
  PartsOut o{parts, buf};
  str s = determine_sign(sign, v);
  if (special(o, v)) return make(s, o);
  if (v.kind == FullDecoded::Zero) {
    zero_fixed(o, frac_digits);
    return make(s, o);
  }
  Digits d = shortest(v.finite, buf, MAX_SIG_DIGITS);
  dec_str(o, d.len, d.exp, frac_digits);
  return make(s, o);
}

Formatted to_shortest_exp_str(const DecodedValue& v, Sign sign, bool upper, u8* buf,
                              Part* parts) {
  PartsOut o{parts, buf};
  str s = determine_sign(sign, v);
  if (special(o, v)) return make(s, o);
  if (v.kind == FullDecoded::Zero) {
    upper ? o.lit("0E0", 3) : o.lit("0e0", 3);
    return make(s, o);
  }
  Digits d = shortest(v.finite, buf, MAX_SIG_DIGITS);
  exp_str(o, d.len, d.exp, 0, upper);
  return make(s, o);
}

fmt::Result write_shortest_str(fmt::Write& w, const DecodedValue& v, Sign sign,
                               usize frac_digits) {
  return write_shortest(
      w, v, sign,
      [&](SinkOut& o, const strategy::schubfach::DigitWords& d) {
        dec_str(o, d.len, d.exp, frac_digits);
      },
      [&](SinkOut& o) { zero_fixed(o, frac_digits); });
}

fmt::Result write_shortest_exp_str(fmt::Write& w, const DecodedValue& v, Sign sign, bool upper) {
  return write_shortest(
      w, v, sign,
      [&](SinkOut& o, const strategy::schubfach::DigitWords& d) {
        exp_str(o, d.len, d.exp, 0, upper);
      },
      [&](SinkOut& o) { upper ? o.lit("0E0", 3) : o.lit("0e0", 3); });
}

Formatted to_exact_exp_str(const DecodedValue& v, Sign sign, usize ndigits, bool upper, u8* buf,
                           usize buf_len, Part* parts) {
  PartsOut o{parts, buf};
  str s = determine_sign(sign, v);
  if (special(o, v)) return make(s, o);
  if (v.kind == FullDecoded::Zero) {
    if (ndigits > 1) {
      o.lit("0.", 2);
      o.zero(ndigits - 1);
      upper ? o.lit("E0", 2) : o.lit("e0", 2);
    } else {
      upper ? o.lit("0E0", 3) : o.lit("0e0", 3);
    }
    return make(s, o);
  }
  usize maxlen = estimate_max_buf_len(v.finite.exp);
  usize trunc = ndigits < maxlen ? ndigits : maxlen;
  if (trunc > buf_len) trunc = buf_len;
  Digits d = format_exact(v.finite, buf, trunc, INT16_MIN);
  exp_str(o, d.len, d.exp, ndigits, upper);
  return make(s, o);
}

Formatted to_exact_fixed_str(const DecodedValue& v, Sign sign, usize frac_digits, u8* buf,
                             usize buf_len, Part* parts) {
  PartsOut o{parts, buf};
  str s = determine_sign(sign, v);
  if (special(o, v)) return make(s, o);
  if (v.kind == FullDecoded::Zero) {
    zero_fixed(o, frac_digits);
    return make(s, o);
  }
  usize maxlen = estimate_max_buf_len(v.finite.exp);
  if (maxlen > buf_len) maxlen = buf_len;
  i16 limit = frac_digits < 0x8000 ? static_cast<i16>(-static_cast<i32>(frac_digits)) : INT16_MIN;
  Digits d = format_exact(v.finite, buf, maxlen, limit);
  if (d.exp <= limit) zero_fixed(o, frac_digits);
  else dec_str(o, d.len, d.exp, frac_digits);
  return make(s, o);
}

}  // namespace ktl::num::flt2dec
