// IP addresses: Ipv4Addr (4 octets), Ipv6Addr (16 octets, eight big-endian
// segments) and IpAddr (either), with their strict text parser and their
// text form.
//
//   using namespace ktl::net;
//   Ipv4Addr a = Ipv4Addr::from_str("10.0.0.1").unwrap();
//   Ipv6Addr b = Ipv6Addr::from_str("1:0:0:1:0:0:0:1").unwrap();
//   ktl::format("{} {}", a, b);            // "10.0.0.1 1:0:0:1::1"
//   ktl::format("{:>9}", Ipv4Addr(1, 2, 3, 4));   // "  1.2.3.4"
//   IpAddr any = IpAddr::from_str("::ffff:1.2.3.4").unwrap();   // V6, prints the same
//   Ipv4Addr::from_str("01.2.3.4");        // Err: invalid IPv4 address syntax
#pragma once
#include <compare>

#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/net/parser.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/panicking/panic.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/result.hpp"
#include "ktl/foundation/slice/slice.hpp"
#include "ktl/foundation/str/str.hpp"

namespace ktl::net {

// A fixed array of N values, returned by value (octets, segments).
template <class T, usize N>
struct Array {
  T data[N];  // The values, public so that the array is an aggregate.
  // Element `i`; not bounds-checked (`i` must be below N).
  constexpr T& operator[](usize i) { return data[i]; }
  constexpr const T& operator[](usize i) const { return data[i]; }
  // N, the element count.
  static constexpr usize len() { return N; }
  // The elements, borrowed from this array.
  Slice<const T> as_slice() const { return Slice<const T>(data, N); }
  // Iteration over the elements in order.
  constexpr const T* begin() const { return data; }
  // One past the last element.
  constexpr const T* end() const { return data + N; }
  friend constexpr bool operator==(const Array& a, const Array& b) {
    for (usize i = 0; i < N; ++i)
      if (!(a.data[i] == b.data[i])) return false;
    return true;
  }
};

class Ipv6Addr;
class IpAddr;

// An IPv4 address, printed as a.b.c.d.
class KTL_API Ipv4Addr {
 public:
  static const Ipv4Addr LOCALHOST;    // 127.0.0.1
  static const Ipv4Addr UNSPECIFIED;  // 0.0.0.0
  static const Ipv4Addr BROADCAST;    // 255.255.255.255

  constexpr Ipv4Addr() : o_{0, 0, 0, 0} {}
  // a.b.c.d; from an array, the octets in order.
  constexpr Ipv4Addr(u8 a, u8 b, u8 c, u8 d) : o_{a, b, c, d} {}
  constexpr explicit Ipv4Addr(const Array<u8, 4>& o) : o_{o[0], o[1], o[2], o[3]} {}
  // The address whose octets are `bits` in big-endian order.
  static constexpr Ipv4Addr from_bits(u32 bits) {
    return Ipv4Addr(u8(bits >> 24), u8(bits >> 16), u8(bits >> 8), u8(bits));
  }
  // The octets as one number, the first octet most significant.
  constexpr u32 to_bits() const {
    return (u32(o_[0]) << 24) | (u32(o_[1]) << 16) | (u32(o_[2]) << 8) | u32(o_[3]);
  }
  // The four octets, a first; octets_ptr borrows them from this address.
  constexpr Array<u8, 4> octets() const { return {{o_[0], o_[1], o_[2], o_[3]}}; }
  constexpr const u8* octets_ptr() const { return o_; }

  // Four dotted decimal octets, nothing more: no octal, hexadecimal or
  // shortened forms, no leading zeros, at most 15 bytes. Never panics.
  static Result<Ipv4Addr, AddrParseError> parse_ascii(Slice<const u8> bytes);
  static Result<Ipv4Addr, AddrParseError> from_str(str s) { return parse_ascii(s.as_bytes()); }

  // 0.0.0.0.
  constexpr bool is_unspecified() const { return to_bits() == 0; }
  // 127.0.0.0/8.
  constexpr bool is_loopback() const { return o_[0] == 127; }
  // 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16
  constexpr bool is_private() const {
    return o_[0] == 10 || (o_[0] == 172 && (o_[1] & 0xF0) == 16) || (o_[0] == 192 && o_[1] == 168);
  }
  // 169.254.0.0/16.
  constexpr bool is_link_local() const { return o_[0] == 169 && o_[1] == 254; }
  // 224.0.0.0/4.
  constexpr bool is_multicast() const { return (o_[0] & 0xF0) == 224; }
  // 255.255.255.255.
  constexpr bool is_broadcast() const { return to_bits() == 0xFFFF'FFFF; }

  // ::a.b.c.d (deprecated form) and ::ffff:a.b.c.d.
  constexpr Ipv6Addr to_ipv6_compatible() const;
  constexpr Ipv6Addr to_ipv6_mapped() const;

  // Octet-wise AND / OR into this address.
  constexpr Ipv4Addr& operator&=(const Ipv4Addr& r) {
    for (int i = 0; i < 4; ++i) o_[i] &= r.o_[i];
    return *this;
  }
  constexpr Ipv4Addr& operator|=(const Ipv4Addr& r) {
    for (int i = 0; i < 4; ++i) o_[i] |= r.o_[i];
    return *this;
  }

  friend constexpr bool operator==(const Ipv4Addr& a, const Ipv4Addr& b) { return a.to_bits() == b.to_bits(); }
  friend constexpr std::strong_ordering operator<=>(const Ipv4Addr& a, const Ipv4Addr& b) {
    return a.to_bits() <=> b.to_bits();
  }

 private:
  u8 o_[4];
};

inline constexpr Ipv4Addr Ipv4Addr::LOCALHOST{127, 0, 0, 1};
inline constexpr Ipv4Addr Ipv4Addr::UNSPECIFIED{0, 0, 0, 0};
inline constexpr Ipv4Addr Ipv4Addr::BROADCAST{255, 255, 255, 255};

// An IPv6 address, printed in the RFC 5952 form (:: for the longest zero run).
class KTL_API Ipv6Addr {
 public:
  static const Ipv6Addr LOCALHOST;    // ::1
  static const Ipv6Addr UNSPECIFIED;  // ::

  constexpr Ipv6Addr() : o_{} {}
  // From the eight segments, most significant first.
  constexpr Ipv6Addr(u16 a, u16 b, u16 c, u16 d, u16 e, u16 f, u16 g, u16 h) : o_{} {
    const u16 s[8] = {a, b, c, d, e, f, g, h};
    for (int i = 0; i < 8; ++i) {
      o_[2 * i] = u8(s[i] >> 8);
      o_[2 * i + 1] = u8(s[i]);
    }
  }
  // From the 16 octets, or the eight segments, most significant first.
  constexpr explicit Ipv6Addr(const Array<u8, 16>& o) : o_{} {
    for (int i = 0; i < 16; ++i) o_[i] = o[i];
  }
  constexpr explicit Ipv6Addr(const Array<u16, 8>& s) : Ipv6Addr(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7]) {}
  // The address whose octets are `bits` in big-endian order.
  static constexpr Ipv6Addr from_bits(u128 bits) {
    Ipv6Addr a;
    for (int i = 0; i < 16; ++i) a.o_[i] = u8(bits >> (8 * (15 - i)));
    return a;
  }
  // The octets as one number, the first octet most significant.
  constexpr u128 to_bits() const {
    u128 v = 0;
    for (int i = 0; i < 16; ++i) v = (v << 8) | o_[i];
    return v;
  }
  // The 16 octets in network order.
  constexpr Array<u8, 16> octets() const {
    Array<u8, 16> r{};
    for (int i = 0; i < 16; ++i) r[i] = o_[i];
    return r;
  }
  // The 16 octets, borrowed from this address.
  constexpr const u8* octets_ptr() const { return o_; }
  // Segment `i` (0 to 7); a larger index panics with the bounds-check message.
  constexpr u16 segment(usize i, Location loc = Location::caller()) const {
    if (i >= 8) panicking::panic_bounds_check(i, 8, loc);
    return u16((u16(o_[2 * i]) << 8) | o_[2 * i + 1]);
  }
  // The eight 16-bit segments, most significant first.
  constexpr Array<u16, 8> segments() const {
    Array<u16, 8> r{};
    for (usize i = 0; i < 8; ++i) r[i] = u16((u16(o_[2 * i]) << 8) | o_[2 * i + 1]);
    return r;
  }

  // Up to eight colon-separated groups of at most four hexadecimal digits,
  // one "::" standing for at least one zero group, an embedded dotted IPv4
  // only as the last 32 bits. Never panics.
  static Result<Ipv6Addr, AddrParseError> parse_ascii(Slice<const u8> bytes);
  static Result<Ipv6Addr, AddrParseError> from_str(str s) { return parse_ascii(s.as_bytes()); }

  // ::, ::1, ff00::/8, fc00::/7 and fe80::/10 in turn (an IPv4-mapped
  // address is none of them).
  constexpr bool is_unspecified() const { return to_bits() == 0; }
  constexpr bool is_loopback() const { return to_bits() == 1; }
  constexpr bool is_multicast() const { return o_[0] == 0xFF; }
  constexpr bool is_unique_local() const { return (o_[0] & 0xFE) == 0xFC; }
  constexpr bool is_unicast_link_local() const { return o_[0] == 0xFE && (o_[1] & 0xC0) == 0x80; }

  // a.b.c.d for ::ffff:a.b.c.d, none otherwise.
  Option<Ipv4Addr> to_ipv4_mapped() const {
    for (int i = 0; i < 10; ++i)
      if (o_[i] != 0) return None;
    if (o_[10] != 0xFF || o_[11] != 0xFF) return None;
    return Ipv4Addr(o_[12], o_[13], o_[14], o_[15]);
  }
  // The mapped form or ::a.b.c.d, none otherwise.
  Option<Ipv4Addr> to_ipv4() const {
    for (int i = 0; i < 10; ++i)
      if (o_[i] != 0) return None;
    if ((o_[10] == 0 && o_[11] == 0) || (o_[10] == 0xFF && o_[11] == 0xFF))
      return Ipv4Addr(o_[12], o_[13], o_[14], o_[15]);
    return None;
  }
  // The mapped IPv4 address for ::ffff:a.b.c.d, this address otherwise.
  IpAddr to_canonical() const;

  // Octet-wise AND / OR into this address.
  constexpr Ipv6Addr& operator&=(const Ipv6Addr& r) {
    for (int i = 0; i < 16; ++i) o_[i] &= r.o_[i];
    return *this;
  }
  constexpr Ipv6Addr& operator|=(const Ipv6Addr& r) {
    for (int i = 0; i < 16; ++i) o_[i] |= r.o_[i];
    return *this;
  }

  friend constexpr bool operator==(const Ipv6Addr& a, const Ipv6Addr& b) {
    for (int i = 0; i < 16; ++i)
      if (a.o_[i] != b.o_[i]) return false;
    return true;
  }
  friend constexpr std::strong_ordering operator<=>(const Ipv6Addr& a, const Ipv6Addr& b) {
    for (int i = 0; i < 16; ++i)
      if (a.o_[i] != b.o_[i]) return a.o_[i] <=> b.o_[i];
    return std::strong_ordering::equal;
  }

 private:
  u8 o_[16];
};

inline constexpr Ipv6Addr Ipv6Addr::LOCALHOST{0, 0, 0, 0, 0, 0, 0, 1};
inline constexpr Ipv6Addr Ipv6Addr::UNSPECIFIED{};

constexpr Ipv6Addr Ipv4Addr::to_ipv6_compatible() const {
  return Ipv6Addr(0, 0, 0, 0, 0, 0, u16((o_[0] << 8) | o_[1]), u16((o_[2] << 8) | o_[3]));
}
constexpr Ipv6Addr Ipv4Addr::to_ipv6_mapped() const {
  return Ipv6Addr(0, 0, 0, 0, 0, 0xFFFF, u16((o_[0] << 8) | o_[1]), u16((o_[2] << 8) | o_[3]));
}

// Either kind of address. Orders every V4 address before every V6 one.
class KTL_API IpAddr {
 public:
  // Which address is held.
  enum class Kind : u8 { V4, V6 };
  // Holds `a`; an IPv6 address stays V6 even when it maps an IPv4 one.
  constexpr IpAddr(Ipv4Addr a) : kind_(Kind::V4), v4_(a) {}
  constexpr IpAddr(Ipv6Addr a) : kind_(Kind::V6), v6_(a) {}

  // IPv4 first; only if that fails, IPv6. Never panics.
  static Result<IpAddr, AddrParseError> parse_ascii(Slice<const u8> bytes);
  static Result<IpAddr, AddrParseError> from_str(str s) { return parse_ascii(s.as_bytes()); }

  // The kind of the held address.
  constexpr Kind kind() const { return kind_; }
  constexpr bool is_ipv4() const { return kind_ == Kind::V4; }
  constexpr bool is_ipv6() const { return kind_ == Kind::V6; }
  // The held address when it is of that kind, else None (no conversion).
  Option<Ipv4Addr> as_v4() const {
    if (is_ipv4()) return v4_;
    return None;
  }
  // The held address when it is of that kind, else None (no conversion).
  Option<Ipv6Addr> as_v6() const {
    if (is_ipv6()) return v6_;
    return None;
  }
  // The held address; the caller has checked the kind.
  constexpr const Ipv4Addr& v4_unchecked() const { return v4_; }
  constexpr const Ipv6Addr& v6_unchecked() const { return v6_; }

  // The held address's own test (a V6 ::ffff:127.0.0.1 is not loopback).
  constexpr bool is_unspecified() const { return is_ipv4() ? v4_.is_unspecified() : v6_.is_unspecified(); }
  constexpr bool is_loopback() const { return is_ipv4() ? v4_.is_loopback() : v6_.is_loopback(); }
  constexpr bool is_multicast() const { return is_ipv4() ? v4_.is_multicast() : v6_.is_multicast(); }
  // V4 for a V4 address or an IPv4-mapped V6 one; this address otherwise.
  IpAddr to_canonical() const { return is_ipv4() ? *this : v6_.to_canonical(); }

  friend constexpr bool operator==(const IpAddr& a, const IpAddr& b) {
    if (a.kind_ != b.kind_) return false;
    return a.is_ipv4() ? a.v4_ == b.v4_ : a.v6_ == b.v6_;
  }
  friend constexpr std::strong_ordering operator<=>(const IpAddr& a, const IpAddr& b) {
    if (a.kind_ != b.kind_) return a.kind_ <=> b.kind_;
    return a.is_ipv4() ? a.v4_ <=> b.v4_ : a.v6_ <=> b.v6_;
  }

 private:
  Kind kind_;
  union {
    Ipv4Addr v4_;
    Ipv6Addr v6_;
  };
};

inline IpAddr Ipv6Addr::to_canonical() const {
  Option<Ipv4Addr> m = to_ipv4_mapped();
  if (m.is_some()) return IpAddr(m.unwrap_unchecked());
  return IpAddr(*this);
}

namespace detail {
// The text forms, written to `out` (at least 15 / 39 bytes); the length.
KTL_API usize render_ipv4(const u8* octets, char* out);
KTL_API usize render_ipv6(const Ipv6Addr& a, char* out);
// Decimal digits of `v` (at most 10).
KTL_API usize render_u32(u32 v, char* out);
}  // namespace detail

}  // namespace ktl::net

namespace ktl::fmt {
// Dotted decimal; padded as a whole when a width or precision is given.
template <>
struct KTL_API Display<net::Ipv4Addr> {
  static Result fmt(const net::Ipv4Addr& a, Formatter& f);  // Writes a.b.c.d.
};
// Lower-case hexadecimal groups, the longest run (the first of equal runs)
// of two or more zero groups as "::", ::ffff:a.b.c.d in dotted form.
template <>
struct KTL_API Display<net::Ipv6Addr> {
  static Result fmt(const net::Ipv6Addr& a, Formatter& f);  // Padded as a whole.
};
// The held address's Display.
template <>
struct KTL_API Display<net::IpAddr> {
  static Result fmt(const net::IpAddr& a, Formatter& f);  // As the held address.
};
// Debug is Display for every address type.
template <>
struct Debug<net::Ipv4Addr> {
  // Display's text.
  static Result fmt(const net::Ipv4Addr& a, Formatter& f) { return Display<net::Ipv4Addr>::fmt(a, f); }
};
template <>
struct Debug<net::Ipv6Addr> {
  // Display's text.
  static Result fmt(const net::Ipv6Addr& a, Formatter& f) { return Display<net::Ipv6Addr>::fmt(a, f); }
};
template <>
struct Debug<net::IpAddr> {
  // Display's text.
  static Result fmt(const net::IpAddr& a, Formatter& f) { return Display<net::IpAddr>::fmt(a, f); }
};
}  // namespace ktl::fmt
