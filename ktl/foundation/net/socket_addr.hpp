// Socket addresses: SocketAddrV4 (address and port), SocketAddrV6 (address,
// port, flow info and scope id) and SocketAddr (either).
//
//   using namespace ktl::net;
//   SocketAddr s = SocketAddr::from_str("[fe80::1%2]:80").unwrap();
//   s.port();                         // 80
//   ktl::format("{}", s);             // "[fe80::1%2]:80"
//   SocketAddrV4 v4(Ipv4Addr::LOCALHOST, 8080);   // 127.0.0.1:8080
//   SocketAddr::from_str("::1:80");   // Err: an IPv6 socket address needs brackets
#pragma once
#include <compare>

#include "ktl/foundation/net/ip_addr.hpp"

namespace ktl::net {

// An IPv4 address and a port.
class KTL_API SocketAddrV4 {
 public:
  // `ip` with port `port` (0 asks the system for a free port when binding).
  constexpr SocketAddrV4(Ipv4Addr ip, u16 port) : ip_(ip), port_(port) {}

  // An IPv4 address, ':' and a decimal port (leading zeros allowed).
  static Result<SocketAddrV4, AddrParseError> parse_ascii(Slice<const u8> bytes);
  static Result<SocketAddrV4, AddrParseError> from_str(str s) { return parse_ascii(s.as_bytes()); }

  // The address and the port, and their setters.
  constexpr const Ipv4Addr& ip() const { return ip_; }
  constexpr u16 port() const { return port_; }
  constexpr void set_ip(Ipv4Addr ip) { ip_ = ip; }
  constexpr void set_port(u16 port) { port_ = port; }

  friend constexpr bool operator==(const SocketAddrV4&, const SocketAddrV4&) = default;
  friend constexpr std::strong_ordering operator<=>(const SocketAddrV4& a, const SocketAddrV4& b) {
    if (auto c = a.ip_ <=> b.ip_; c != 0) return c;
    return a.port_ <=> b.port_;
  }

 private:
  Ipv4Addr ip_;
  u16 port_;
};

// An IPv6 address, a port, the flow information and the scope id.
class KTL_API SocketAddrV6 {
 public:
  // All four fields; flow info and scope id default to 0 (no scope).
  constexpr SocketAddrV6(Ipv6Addr ip, u16 port, u32 flowinfo = 0, u32 scope_id = 0)
      : ip_(ip), port_(port), flowinfo_(flowinfo), scope_id_(scope_id) {}

  // '[', an IPv6 address, an optional '%' scope id, ']', ':' and a port.
  // The flow info of a parsed address is 0.
  static Result<SocketAddrV6, AddrParseError> parse_ascii(Slice<const u8> bytes);
  static Result<SocketAddrV6, AddrParseError> from_str(str s) { return parse_ascii(s.as_bytes()); }

  // The four fields, and their setters. Values are in host order; the scope
  // id is an interface index (0: none).
  constexpr const Ipv6Addr& ip() const { return ip_; }
  constexpr u16 port() const { return port_; }
  constexpr u32 flowinfo() const { return flowinfo_; }
  constexpr u32 scope_id() const { return scope_id_; }
  constexpr void set_ip(Ipv6Addr ip) { ip_ = ip; }
  constexpr void set_port(u16 port) { port_ = port; }
  constexpr void set_flowinfo(u32 v) { flowinfo_ = v; }
  constexpr void set_scope_id(u32 v) { scope_id_ = v; }

  friend constexpr bool operator==(const SocketAddrV6&, const SocketAddrV6&) = default;
  friend constexpr std::strong_ordering operator<=>(const SocketAddrV6& a, const SocketAddrV6& b) {
    if (auto c = a.ip_ <=> b.ip_; c != 0) return c;
    if (auto c = a.port_ <=> b.port_; c != 0) return c;
    if (auto c = a.flowinfo_ <=> b.flowinfo_; c != 0) return c;
    return a.scope_id_ <=> b.scope_id_;
  }

 private:
  Ipv6Addr ip_;
  u16 port_;
  u32 flowinfo_;
  u32 scope_id_;
};

// Either kind of socket address.
class KTL_API SocketAddr {
 public:
  // Which record is held.
  enum class Kind : u8 { V4, V6 };
  // Holds `a` as it is.
  constexpr SocketAddr(SocketAddrV4 a) : kind_(Kind::V4), v4_(a) {}
  constexpr SocketAddr(SocketAddrV6 a) : kind_(Kind::V6), v6_(a) {}
  // A V6 address gets flow info 0 and scope id 0.
  constexpr SocketAddr(IpAddr ip, u16 port)
      : SocketAddr(ip.is_ipv4() ? SocketAddr(SocketAddrV4(ip.v4_unchecked(), port))
                                : SocketAddr(SocketAddrV6(ip.v6_unchecked(), port))) {}

  // The IPv4 form first; only if that fails, the IPv6 form.
  static Result<SocketAddr, AddrParseError> parse_ascii(Slice<const u8> bytes);
  static Result<SocketAddr, AddrParseError> from_str(str s) { return parse_ascii(s.as_bytes()); }

  // The kind of the held record.
  constexpr Kind kind() const { return kind_; }
  constexpr bool is_ipv4() const { return kind_ == Kind::V4; }
  constexpr bool is_ipv6() const { return kind_ == Kind::V6; }
  // The held record when it is of that kind, else None.
  Option<SocketAddrV4> as_v4() const {
    if (is_ipv4()) return v4_;
    return None;
  }
  // The held record when it is of that kind, else None.
  Option<SocketAddrV6> as_v6() const {
    if (is_ipv6()) return v6_;
    return None;
  }
  // The held record; the caller has checked the kind.
  constexpr const SocketAddrV4& v4_unchecked() const { return v4_; }
  constexpr const SocketAddrV6& v6_unchecked() const { return v6_; }

  // The held record's address (of the same kind) and port.
  constexpr IpAddr ip() const { return is_ipv4() ? IpAddr(v4_.ip()) : IpAddr(v6_.ip()); }
  constexpr u16 port() const { return is_ipv4() ? v4_.port() : v6_.port(); }
  // Replaces the address; a change of kind makes a new record (port kept,
  // V6 flow info and scope id 0).
  constexpr void set_ip(IpAddr ip) {
    if (ip.is_ipv4() && is_ipv4()) v4_.set_ip(ip.v4_unchecked());
    else if (ip.is_ipv6() && is_ipv6()) v6_.set_ip(ip.v6_unchecked());
    else *this = SocketAddr(ip, port());
  }
  constexpr void set_port(u16 port) {
    if (is_ipv4()) v4_.set_port(port);
    else v6_.set_port(port);
  }

  friend constexpr bool operator==(const SocketAddr& a, const SocketAddr& b) {
    if (a.kind_ != b.kind_) return false;
    return a.is_ipv4() ? a.v4_ == b.v4_ : a.v6_ == b.v6_;
  }
  friend constexpr std::strong_ordering operator<=>(const SocketAddr& a, const SocketAddr& b) {
    if (a.kind_ != b.kind_) return a.kind_ <=> b.kind_;
    return a.is_ipv4() ? a.v4_ <=> b.v4_ : a.v6_ <=> b.v6_;
  }

 private:
  Kind kind_;
  union {
    SocketAddrV4 v4_;
    SocketAddrV6 v6_;
  };
};

}  // namespace ktl::net

namespace ktl::fmt {
// ⟨ip⟩:⟨port⟩, padded as a whole when a width or precision is given.
template <>
struct KTL_API Display<net::SocketAddrV4> {
  static Result fmt(const net::SocketAddrV4& a, Formatter& f);  // Writes ip:port.
};
// [⟨ip⟩]:⟨port⟩ or [⟨ip⟩%⟨scope id⟩]:⟨port⟩; the flow info is not shown.
template <>
struct KTL_API Display<net::SocketAddrV6> {
  static Result fmt(const net::SocketAddrV6& a, Formatter& f);  // The scope id only when not 0.
};
// The held record's Display.
template <>
struct KTL_API Display<net::SocketAddr> {
  static Result fmt(const net::SocketAddr& a, Formatter& f);  // As the held record.
};
// Debug is Display for every socket address type.
template <>
struct Debug<net::SocketAddrV4> {
  // Display's text.
  static Result fmt(const net::SocketAddrV4& a, Formatter& f) { return Display<net::SocketAddrV4>::fmt(a, f); }
};
template <>
struct Debug<net::SocketAddrV6> {
  // Display's text.
  static Result fmt(const net::SocketAddrV6& a, Formatter& f) { return Display<net::SocketAddrV6>::fmt(a, f); }
};
template <>
struct Debug<net::SocketAddr> {
  // Display's text.
  static Result fmt(const net::SocketAddr& a, Formatter& f) { return Display<net::SocketAddr>::fmt(a, f); }
};
}  // namespace ktl::fmt
