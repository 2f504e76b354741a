/*
 * Does in-place arithmetic on an unsigned integer held as 32-bit digits, least significant first,
 * with a count of the digits in use. Sums, products and quotients are formed in 64 bits, and what
 * does not fit a digit passes to the next as carry, borrow or remainder. Digits above the count
 * stay zero, so operands of different sizes can be read up to the larger one. The count is at
 * least 1 and may include leading zero digits, because subtraction and division do not shrink it.
 */
#include "ktl/foundation/num/bignum.hpp"

#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/foundation/panicking/panic.hpp"

namespace ktl::num::bignum {

namespace {
constexpr u32 POW5_SMALL[] = {1, 5, 25, 125, 625, 3125, 15625, 78125, 390625, 1953125, 9765625,
                              48828125, 244140625, 1220703125};
// Also the index of the last entry of POW5_SMALL, so table and constant must change together.
constexpr usize LARGEST_POW5 = 13;  // 5^13 is the largest power of five in a u32
}  // namespace

Big32x40::Big32x40(u64 v) : size_(0), base_{} {
  base_[0] = static_cast<u32>(v);
  base_[1] = static_cast<u32>(v >> 32);
  // Zero still occupies one digit, which mul_pow2 relies on when it reads the top digit.
  size_ = base_[1] ? 2 : 1;
}

bool Big32x40::get_bit(usize i) const {
  usize d = i / 32;
  if (d >= DIGITS) return false;
  return (base_[d] >> (i % 32)) & 1;
}

bool Big32x40::is_zero() const {
  for (usize i = 0; i < size_; ++i)
    if (base_[i] != 0) return false;
  return true;
}

usize Big32x40::bit_length() const {
  usize n = size_;
  while (n > 0 && base_[n - 1] == 0) --n;
  if (n == 0) return 0;
  // The loop above has dropped leading zeros, as __builtin_clz is undefined for 0. For 2^32, n is
  // 2 and the result is 32 + (32 - 31) = 33.
  return (n - 1) * 32 + (32 - __builtin_clz(base_[n - 1]));
}

Big32x40& Big32x40::add(const Big32x40& other) {
  usize sz = size_ > other.size_ ? size_ : other.size_;
  u64 carry = 0;
  for (usize i = 0; i < sz; ++i) {
    u64 s = u64(base_[i]) + other.base_[i] + carry;
    base_[i] = static_cast<u32>(s);
    carry = s >> 32;
  }
  if (carry) {
    if (sz >= DIGITS) panicking::panic("assertion failed: !carry");
    // Two digits plus a carry of 1 stay below 2^33, so the final carry can only be 1.
    base_[sz++] = 1;
  }
  size_ = sz;
  return *this;
}

Big32x40& Big32x40::add_small(u32 other) {
  u64 carry = other;
  usize i = 0;
  // Stops once nothing is carried. Adding 1 to 0xFFFFFFFF touches two digits, so i ends at 2 and
  // size_ grows from 1 to 2.
  while (carry != 0) {
    if (i >= DIGITS) panicking::panic("assertion failed: !carry");
    u64 s = u64(base_[i]) + carry;
    base_[i] = static_cast<u32>(s);
    carry = s >> 32;
    ++i;
  }
  if (i > size_) size_ = i;
  return *this;
}

Big32x40& Big32x40::sub(const Big32x40& other) {
  usize sz = size_ > other.size_ ? size_ : other.size_;
  u64 borrow = 0;
  for (usize i = 0; i < sz; ++i) {
    u64 d = u64(base_[i]) - other.base_[i] - borrow;
    base_[i] = static_cast<u32>(d);
    // A negative difference wraps around in 64 bits, which sets bit 32.
    borrow = (d >> 32) & 1;
  }
  if (borrow) panicking::panic("assertion failed: noborrow");
  size_ = sz;
  return *this;
}

Big32x40& Big32x40::mul_small(u32 other) {
  u64 carry = 0;
  for (usize i = 0; i < size_; ++i) {
    // The largest case, (2^32 - 1)^2 + (2^32 - 1), still fits in 64 bits.
    u64 p = u64(base_[i]) * other + carry;
    base_[i] = static_cast<u32>(p);
    carry = p >> 32;
  }
  if (carry) {
    if (size_ >= DIGITS) panicking::panic("assertion failed: sz < 40");
    base_[size_++] = static_cast<u32>(carry);
  }
  return *this;
}

// Splits the shift into whole digits and leftover bits: 37 is one digit and 5 bits. Digits move
// from the top down because source and target overlap.
Big32x40& Big32x40::mul_pow2(usize bits) {
  usize digits = bits / 32;
  usize b = bits % 32;
  if (digits >= DIGITS || size_ + digits > DIGITS) panicking::panic("assertion failed: digits < 40");
  // Whole digits first.
  for (usize i = size_; i > 0; --i) base_[i - 1 + digits] = base_[i - 1];
  for (usize i = 0; i < digits; ++i) base_[i] = 0;
  usize sz = size_ + digits;
  // Skipped for b == 0, where the shifts by 32 - b would be undefined for a 32-bit digit.
  if (b > 0) {
    u32 overflow = base_[sz - 1] >> (32 - b);
    if (overflow > 0) {
      if (sz >= DIGITS) panicking::panic("assertion failed: digits < 40");
      base_[sz] = overflow;
    }
    // Runs downwards so that base_[i - 1] is still unshifted when its high bits are taken.
    for (usize i = sz - 1; i > digits; --i) base_[i] = (base_[i] << b) | (base_[i - 1] >> (32 - b));
    base_[digits] <<= b;
    if (overflow > 0) ++sz;
  }
  size_ = sz;
  return *this;
}

// Uses as few table steps as possible: e = 30 multiplies by 5^13 twice and then by 5^4.
Big32x40& Big32x40::mul_pow5(usize e) {
  while (e >= LARGEST_POW5) {
    mul_small(POW5_SMALL[LARGEST_POW5]);
    e -= LARGEST_POW5;
  }
  return mul_small(POW5_SMALL[e]);
}

Big32x40& Big32x40::mul_pow10(usize e) {
  mul_pow5(e);
  return mul_pow2(e);
}

Big32x40& Big32x40::mul_digits(const Big32x40& other) {
  // Building the product apart from both operands lets `other` be *this.
  u32 ret[DIGITS] = {};
  usize retsz = 0;
  // Iterate over the shorter operand in the outer loop.
  const u32* aa = base_;
  usize na = size_;
  const u32* bb = other.base_;
  usize nb = other.size_;
  if (na > nb) {
    const u32* t = aa;
    aa = bb;
    bb = t;
    usize tn = na;
    na = nb;
    nb = tn;
  }
  for (usize i = 0; i < na; ++i) {
    u32 a = aa[i];
    if (a == 0) continue;
    usize sz = nb;
    u64 carry = 0;
    for (usize j = 0; j < nb; ++j) {
      if (i + j >= DIGITS) {
        // A zero digit beyond the end adds nothing, but a carry still pending is caught by the
        // check after the loop.
        if (bb[j] != 0) panicking::panic("assertion failed: retsz <= 40");
        continue;
      }
      u64 v = u64(ret[i + j]) + u64(a) * bb[j] + carry;
      ret[i + j] = static_cast<u32>(v);
      carry = v >> 32;
    }
    if (carry > 0) {
      if (i + sz >= DIGITS) panicking::panic("assertion failed: retsz <= 40");
      ret[i + sz] = static_cast<u32>(carry);
      ++sz;
    }
    if (retsz < i + sz) retsz = i + sz;
  }
  if (retsz > DIGITS) retsz = DIGITS;
  for (usize i = 0; i < DIGITS; ++i) base_[i] = ret[i];
  size_ = retsz == 0 ? 1 : retsz;
  return *this;
}

u32 Big32x40::div_rem_small(u32 other) {
  if (other == 0) panicking::panic_const_div_by_zero();
  u64 rem = 0;
  for (usize i = size_; i > 0; --i) {
    // rem is below `other`, so the quotient always fits in one 32-bit digit.
    u64 cur = (rem << 32) | base_[i - 1];
    base_[i - 1] = static_cast<u32>(cur / other);
    rem = cur % other;
  }
  return static_cast<u32>(rem);
}

bool operator==(const Big32x40& a, const Big32x40& b) { return compare(a, b) == 0; }

int compare(const Big32x40& a, const Big32x40& b) {
  usize sz = a.size_ > b.size_ ? a.size_ : b.size_;
  for (usize i = sz; i > 0; --i) {
    u32 x = a.base_[i - 1], y = b.base_[i - 1];
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace ktl::num::bignum

namespace ktl::fmt {

Result Debug<num::bignum::Big32x40>::fmt(const num::bignum::Big32x40& b, Formatter& f) {
  usize sz = b.size();
  if (sz == 0) sz = 1;
  const u32* d = b.digits();
  KTL_TRY(ktl::write(f, "{:#x}", d[sz - 1]));
  // Lower digits need their leading zeros: 2^32 + 5 prints as 0x1_00000005.
  for (usize i = sz - 1; i > 0; --i) KTL_TRY(ktl::write(f, "_{:08x}", d[i - 1]));
  return Ok();
}

}  // namespace ktl::fmt
