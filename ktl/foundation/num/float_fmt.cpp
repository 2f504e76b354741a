#include "ktl/foundation/num/float_fmt.hpp"

#include "ktl/foundation/num/flt2dec/flt2dec.hpp"

namespace ktl::fmt {

namespace {

using num::flt2dec::Sign;

Sign sign_of(const Formatter& f) { return f.sign_plus() ? Sign::MinusPlus : Sign::Minus; }

// Room for the layout's parts, left uninitialised: the layouts assign every
// part they hand back, and default-constructing them costs a loop per call.
template <usize N>
struct PartSlots {
  union {
    Part p[N];
  };
  PartSlots() {}
};

// pad_formatted_parts, minus its call when there is no width (it would go
// straight to write_formatted_parts).
inline Result emit(Formatter& f, const Formatted& fm) {
  if (f.options().width == 0) return f.write_formatted_parts(fm);
  return f.pad_formatted_parts(fm);
}

// Each form is its own out-of-line function, so callers only pay for the
// digit buffers of the form they use.
template <class T>
__attribute__((noinline)) Result decimal_exact(Formatter& f, T v, usize precision) {
  u8 buf[num::flt2dec::EXACT_BUF_LEN];
  PartSlots<4> parts;
  Formatted fm = num::flt2dec::to_exact_fixed_str(num::flt2dec::decode(v), sign_of(f), precision,
                                                  buf, sizeof buf, parts.p);
  return emit(f, fm);
}

template <class T>
__attribute__((noinline)) Result decimal_shortest_padded(Formatter& f, T v, usize min_frac) {
  u8 buf[num::flt2dec::MAX_SIG_DIGITS];
  PartSlots<4> parts;
  Formatted fm =
      num::flt2dec::to_shortest_str(num::flt2dec::decode(v), sign_of(f), min_frac, buf, parts.p);
  return emit(f, fm);
}

template <class T>
__attribute__((noinline)) Result exp_exact(Formatter& f, T v, usize precision, bool upper) {
  u8 buf[num::flt2dec::EXACT_BUF_LEN];
  PartSlots<6> parts;
  Formatted fm = num::flt2dec::to_exact_exp_str(num::flt2dec::decode(v), sign_of(f),
                                                precision + 1, upper, buf, sizeof buf, parts.p);
  return emit(f, fm);
}

template <class T>
__attribute__((noinline)) Result exp_shortest_padded(Formatter& f, T v, bool upper) {
  u8 buf[num::flt2dec::MAX_SIG_DIGITS];
  PartSlots<6> parts;
  Formatted fm =
      num::flt2dec::to_shortest_exp_str(num::flt2dec::decode(v), sign_of(f), upper, buf, parts.p);
  return emit(f, fm);
}

// Without a width nothing needs the pieces' length first: the digits go
// straight to the sink, with no buffer in this frame.
template <class T>
inline Result decimal_shortest(Formatter& f, T v, usize min_frac) {
  if (f.options().width == 0)
    return num::flt2dec::write_shortest_str(f.sink(), num::flt2dec::decode(v), sign_of(f), min_frac);
  return decimal_shortest_padded(f, v, min_frac);
}
template <class T>
inline Result exp_shortest(Formatter& f, T v, bool upper) {
  if (f.options().width == 0)
    return num::flt2dec::write_shortest_exp_str(f.sink(), num::flt2dec::decode(v), sign_of(f), upper);
  return exp_shortest_padded(f, v, upper);
}

template <class T>
__attribute__((always_inline)) inline Result display(T v, Formatter& f) {
  if (f.precision().is_some()) return decimal_exact(f, v, f.precision().unwrap_unchecked());
  return decimal_shortest(f, v, 0);
}

template <class T>
__attribute__((always_inline)) inline Result lower_upper_exp(T v, Formatter& f, bool upper) {
  if (f.precision().is_some()) return exp_exact(f, v, f.precision().unwrap_unchecked(), upper);
  return exp_shortest(f, v, upper);
}

// Debug switches to exponential notation outside [1e-4, 1e16) (zero stays
// fixed); the bounds are the type's own nearest values.
bool debug_wants_exp(f64 v) {
  f64 a = v < 0 ? -v : v;
  return a >= 1e16 || (a != 0 && a < 1e-4);
}
bool debug_wants_exp(f32 v) {
  f32 a = v < 0 ? -v : v;
  return a >= 1e16f || (a != 0 && a < 1e-4f);
}
bool debug_wants_exp(f16 v) {
  u16 mag = v.bits & 0x7FFF;
  if (mag >= 0x7C00) return mag == 0x7C00;  // infinity prints the same either way; NaN fixed
  return mag != 0 && mag < 0x068E;          // 0x068E is the f16 nearest to 1e-4
}

template <class T>
__attribute__((always_inline)) inline Result debug(T v, Formatter& f) {
  if (f.precision().is_some()) return decimal_exact(f, v, f.precision().unwrap_unchecked());
  if (debug_wants_exp(v)) return exp_shortest(f, v, false);
  return decimal_shortest(f, v, 1);
}

}  // namespace

#define KTL_FLOAT_FMT_DEFINE(T)                                                     \
  Result Display<T>::fmt(T v, Formatter& f) { return display(v, f); }               \
  Result Debug<T>::fmt(T v, Formatter& f) { return debug(v, f); }                   \
  Result LowerExp<T>::fmt(T v, Formatter& f) { return lower_upper_exp(v, f, false); } \
  Result UpperExp<T>::fmt(T v, Formatter& f) { return lower_upper_exp(v, f, true); }
KTL_FLOAT_FMT_DEFINE(f16)
KTL_FLOAT_FMT_DEFINE(f32)
KTL_FLOAT_FMT_DEFINE(f64)
#undef KTL_FLOAT_FMT_DEFINE

}  // namespace ktl::fmt
