// SipHash-1-3 (one compression round per 8-byte block, three finalisation
// rounds; Aumasson and Bernstein's published algorithm) over a byte stream.
//
//   ktl::hash::SipHasher13 h(0, 0);
//   h.write(bytes);
//   ktl::u64 v = h.finish();   // h may take more bytes and finish again
#pragma once
#include <bit>
#include <cstring>

#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/slice/slice.hpp"

namespace ktl::hash {

// SipHash-1-3 with two 64-bit keys; finish() may be called again after more writes.
class SipHasher13 {
 public:
  // The hasher of the key (k0, k1) over an empty message.
  constexpr SipHasher13(u64 k0, u64 k1)
      : k0_(k0),
        k1_(k1),
        v0_(k0 ^ 0x736f6d6570736575),
        v1_(k1 ^ 0x646f72616e646f6d),
        v2_(k0 ^ 0x6c7967656e657261),
        v3_(k1 ^ 0x7465646279746573) {}

  // Appends `n` bytes to the message.
  void write(const u8* p, usize n);
  void write(Slice<const u8> bytes) { write(bytes.as_ptr(), bytes.len()); }
  // The 64-bit hash of the message so far; the state is left as it is.
  u64 finish() const;

  // The two halves of the key.
  u64 k0() const { return k0_; }
  u64 k1() const { return k1_; }

 private:
  u64 k0_, k1_;
  u64 v0_, v1_, v2_, v3_;
  u64 tail_ = 0;   // the last 0..7 bytes, little-endian
  usize ntail_ = 0;
  usize length_ = 0;
};

// Inline, so that hashing a key of known size folds into its caller.
namespace detail {

struct State {
  u64 v0, v1, v2, v3;
  [[gnu::always_inline]] void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  [[gnu::always_inline]] void compress(u64 m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

inline u64 load_le(const u8* p) {
  u64 v;
  std::memcpy(&v, p, 8);
  return v;  // x86-64 is little-endian
}

// Up to 7 bytes as a little-endian word.
inline u64 load_partial(const u8* p, usize n) {
  u64 v = 0;
  for (usize i = 0; i < n; ++i) v |= static_cast<u64>(p[i]) << (8 * i);
  return v;
}

}  // namespace detail

inline void SipHasher13::write(const u8* p, usize n) {
  length_ += n;
  detail::State s{v0_, v1_, v2_, v3_};
  if (ntail_ != 0) {
    usize need = 8 - ntail_;
    usize take = n < need ? n : need;
    tail_ |= detail::load_partial(p, take) << (8 * ntail_);
    if (n < need) {
      ntail_ += n;
      return;
    }
    s.compress(tail_);
    p += take;
    n -= take;
    ntail_ = 0;
    tail_ = 0;
  }
  usize blocks = n & ~usize{7};
  for (usize i = 0; i < blocks; i += 8) s.compress(detail::load_le(p + i));
  ntail_ = n & 7;
  tail_ = detail::load_partial(p + blocks, ntail_);
  v0_ = s.v0;
  v1_ = s.v1;
  v2_ = s.v2;
  v3_ = s.v3;
}

inline u64 SipHasher13::finish() const {
  detail::State s{v0_, v1_, v2_, v3_};
  u64 b = (static_cast<u64>(length_ & 0xff) << 56) | tail_;
  s.compress(b);
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace ktl::hash
