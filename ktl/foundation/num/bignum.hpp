// Big32x40: a fixed-size unsigned big integer of forty 32-bit digits (1280
// bits), enough for every finite f64 scaled by a power of ten. Exceeding the
// capacity panics.
//
//   ktl::num::bignum::Big32x40 x(12345);
//   x.mul_pow10(20).mul_pow2(3);
//   u32 r = x.div_rem_small(7);
#pragma once
#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/prim.hpp"

namespace ktl::num::bignum {

class KTL_API Big32x40 {
 public:
  static constexpr usize DIGITS = 40;

  // From a 64-bit value.
  explicit Big32x40(u64 v = 0);
  static Big32x40 from_small(u32 v) { return Big32x40(v); }
  static Big32x40 from_u64(u64 v) { return Big32x40(v); }

  // Digits least significant first; only the first size() are in use.
  const u32* digits() const { return base_; }
  usize size() const { return size_; }

  // The 0-based bit `i` (bits above the used digits are 0).
  bool get_bit(usize i) const;
  bool is_zero() const;
  // Number of significant bits (0 for zero).
  usize bit_length() const;

  // Arithmetic in place; each returns *this for chaining.
  Big32x40& add(const Big32x40& other);
  Big32x40& add_small(u32 other);
  // self - other; panics when other > self.
  Big32x40& sub(const Big32x40& other);
  Big32x40& mul_small(u32 other);
  // Panics "assertion failed: digits < 40" when the shift leaves no room.
  Big32x40& mul_pow2(usize bits);
  Big32x40& mul_pow5(usize e);
  // Multiplies by 10^e (5^e then 2^e).
  Big32x40& mul_pow10(usize e);
  Big32x40& mul_digits(const Big32x40& other);
  // Divides by `other` (non-zero) and returns the remainder.
  u32 div_rem_small(u32 other);

  friend bool operator==(const Big32x40& a, const Big32x40& b);
  friend int compare(const Big32x40& a, const Big32x40& b);  // -1, 0 or 1
  friend bool operator<(const Big32x40& a, const Big32x40& b) { return compare(a, b) < 0; }
  friend bool operator<=(const Big32x40& a, const Big32x40& b) { return compare(a, b) <= 0; }
  friend bool operator>(const Big32x40& a, const Big32x40& b) { return compare(a, b) > 0; }
  friend bool operator>=(const Big32x40& a, const Big32x40& b) { return compare(a, b) >= 0; }

 private:
  usize size_;
  u32 base_[DIGITS];
};

}  // namespace ktl::num::bignum

namespace ktl::fmt {
// "0x" then the top digit in lower-case hex, then "_" and each lower digit
// as exactly 8 hex digits.
template <>
struct KTL_API Debug<num::bignum::Big32x40> {
  static Result fmt(const num::bignum::Big32x40& b, Formatter& f);
};
}  // namespace ktl::fmt
