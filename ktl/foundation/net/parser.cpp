// The address parser: recursive descent over bytes. Every rule is atomic
// (a failing rule puts the position back where it started), and a parse
// succeeds only when the rule consumed the whole input.
#include "ktl/foundation/net/parser.hpp"

#include "ktl/foundation/fmt/builders.hpp"
#include "ktl/foundation/net/ip_addr.hpp"
#include "ktl/foundation/net/socket_addr.hpp"

namespace ktl::net::detail {
// A name printed as it is (an enumerator in a Debug form).
struct Bare {
  str name;
};
}  // namespace ktl::net::detail

namespace ktl::fmt {
template <>
struct Debug<net::detail::Bare> {
  static Result fmt(const net::detail::Bare& b, Formatter& f) { return f.write_str(b.name); }
};
}  // namespace ktl::fmt

namespace ktl::net {

namespace {

// The value of a hexadecimal digit, -1 for any other byte.
constexpr struct HexTable {
  i8 v[256];
  constexpr HexTable() : v{} {
    for (int c = 0; c < 256; ++c)
      v[c] = c >= '0' && c <= '9' ? i8(c - '0') : c >= 'a' && c <= 'f' ? i8(c - 'a' + 10)
             : c >= 'A' && c <= 'F' ? i8(c - 'A' + 10) : i8(-1);
  }
  constexpr int operator[](u8 c) const { return v[c]; }
} HEX;

struct Parser {
  const u8* p;
  const u8* end;

  bool at_end() const { return p == end; }
  bool read_given_char(u8 c) {
    if (p != end && *p == c) {
      ++p;
      return true;
    }
    return false;
  }
  // A separator before every element but the first.
  bool read_separator(u8 c, usize index) { return index == 0 || read_given_char(c); }

  // A decimal number of any length that fits T; leading zeros allowed.
  template <class T>
  bool read_unbounded(T& out) {
    const u8* start = p;
    T value = 0;
    usize count = 0;
    for (u32 d; p != end && (d = u32(*p) - '0') <= 9; ++count) {
      ++p;
      if (__builtin_mul_overflow(value, T(10), &value) || __builtin_add_overflow(value, T(d), &value)) {
        p = start;
        return false;
      }
    }
    if (count == 0) {
      p = start;
      return false;
    }
    out = value;
    return true;
  }

  // The IPv4 rule with the octet reads unrolled: at most three digits (a
  // fourth fails the number), at most 255, no leading zero.
  bool read_ipv4(u8 (&o)[4]) {
    const u8* q = p;
    for (usize i = 0; i < 4; ++i) {
      if (i != 0) {
        if (q == end || *q != '.') return false;
        ++q;
      }
      if (q == end) return false;
      u32 first = u32(*q) - '0';
      if (first > 9) return false;
      ++q;
      u32 v = first;
      u32 count = 1;
      for (u32 d; q != end && (d = u32(*q) - '0') <= 9; ++q) {
        if (++count > 3) return false;
        v = v * 10 + d;
      }
      if (v > 255 || (first == 0 && count > 1)) return false;
      o[i] = u8(v);
    }
    p = q;
    return true;
  }

  // Reads groups into `groups` (length len); returns the count read and
  // whether the last two came from an embedded IPv4 address.
  usize read_groups(u16* groups, usize len, bool& ended_in_ipv4) {
    ended_in_ipv4 = false;
    for (usize i = 0; i < len; ++i) {
      const u8* start = p;
      if (i != 0) {
        if (p == end || *p != ':') return i;
        ++p;
      }
      // One scan of the hexadecimal run decides both readings: an IPv4
      // address here needs at most three decimal digits and then '.', so it
      // is tried only when the run ends at a '.'.
      const u8* q = p;
      u32 v = 0;
      for (int d; q != end && (d = HEX[*q]) >= 0; ++q) v = (v << 4) | u32(d);
      usize count = usize(q - p);
      if (i + 1 < len && q != end && *q == '.') {
        u8 o[4];
        if (read_ipv4(o)) {
          groups[i] = u16((o[0] << 8) | o[1]);
          groups[i + 1] = u16((o[2] << 8) | o[3]);
          ended_in_ipv4 = true;
          return i + 2;
        }
      }
      if (count == 0 || count > 4) {
        p = start;
        return i;
      }
      p = q;
      groups[i] = u16(v);
    }
    return len;
  }

  bool read_ipv6(Ipv6Addr& out) {
    const u8* start = p;
    u16 head[8];
    bool head_ipv4;
    usize head_size = read_groups(head, 8, head_ipv4);
    if (head_size == 8) {
      out = Ipv6Addr(head[0], head[1], head[2], head[3], head[4], head[5], head[6], head[7]);
      return true;
    }
    // An embedded IPv4 address may only come last.
    if (head_ipv4 || !read_given_char(':') || !read_given_char(':')) {
      p = start;
      return false;
    }
    // "::" stands for at least one zero group.
    u16 tail[7];
    bool tail_ipv4;
    usize limit = 8 - (head_size + 1);
    usize tail_size = read_groups(tail, limit, tail_ipv4);
    u16 g[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (usize i = 0; i < head_size; ++i) g[i] = head[i];
    for (usize i = 0; i < tail_size; ++i) g[8 - tail_size + i] = tail[i];
    out = Ipv6Addr(g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]);
    return true;
  }

  bool read_port(u16& port) {
    const u8* start = p;
    if (read_given_char(':') && read_unbounded<u16>(port)) return true;
    p = start;
    return false;
  }

  bool read_socket_v4(SocketAddrV4& out) {
    const u8* start = p;
    u8 o[4];
    u16 port;
    if (read_ipv4(o) && read_port(port)) {
      out = SocketAddrV4(Ipv4Addr(o[0], o[1], o[2], o[3]), port);
      return true;
    }
    p = start;
    return false;
  }

  bool read_socket_v6(SocketAddrV6& out) {
    const u8* start = p;
    Ipv6Addr ip;
    if (!read_given_char('[') || !read_ipv6(ip)) {
      p = start;
      return false;
    }
    // An unreadable scope id leaves the '%' unread, so the ']' test fails.
    u32 scope = 0;
    const u8* before_scope = p;
    if (!(read_given_char('%') && read_unbounded<u32>(scope))) {
      p = before_scope;
      scope = 0;
    }
    u16 port;
    if (!read_given_char(']') || !read_port(port)) {
      p = start;
      return false;
    }
    out = SocketAddrV6(ip, port, 0, scope);
    return true;
  }
};

Parser parser_of(Slice<const u8> b) { return Parser{b.as_ptr(), b.as_ptr() + b.len()}; }

}  // namespace

str AddrParseError::message() const {
  switch (kind_) {
    case AddrKind::Ip: return "invalid IP address syntax";
    case AddrKind::Ipv4: return "invalid IPv4 address syntax";
    case AddrKind::Ipv6: return "invalid IPv6 address syntax";
    case AddrKind::Socket: return "invalid socket address syntax";
    case AddrKind::SocketV4: return "invalid IPv4 socket address syntax";
    case AddrKind::SocketV6: return "invalid IPv6 socket address syntax";
  }
  return "invalid IP address syntax";
}

Result<Ipv4Addr, AddrParseError> Ipv4Addr::parse_ascii(Slice<const u8> bytes) {
  // The longest form is "255.255.255.255".
  if (bytes.len() > 15) return Err(AddrParseError(AddrKind::Ipv4));
  Parser ps = parser_of(bytes);
  u8 o[4];
  if (ps.read_ipv4(o) && ps.at_end()) return Ok(Ipv4Addr(o[0], o[1], o[2], o[3]));
  return Err(AddrParseError(AddrKind::Ipv4));
}

Result<Ipv6Addr, AddrParseError> Ipv6Addr::parse_ascii(Slice<const u8> bytes) {
  Parser ps = parser_of(bytes);
  Ipv6Addr a;
  if (ps.read_ipv6(a) && ps.at_end()) return Ok(a);
  return Err(AddrParseError(AddrKind::Ipv6));
}

Result<IpAddr, AddrParseError> IpAddr::parse_ascii(Slice<const u8> bytes) {
  {
    Parser ps = parser_of(bytes);
    u8 o[4];
    if (ps.read_ipv4(o) && ps.at_end()) return Ok(IpAddr(Ipv4Addr(o[0], o[1], o[2], o[3])));
  }
  Parser ps = parser_of(bytes);
  Ipv6Addr a;
  if (ps.read_ipv6(a) && ps.at_end()) return Ok(IpAddr(a));
  return Err(AddrParseError(AddrKind::Ip));
}

Result<SocketAddrV4, AddrParseError> SocketAddrV4::parse_ascii(Slice<const u8> bytes) {
  Parser ps = parser_of(bytes);
  SocketAddrV4 a(Ipv4Addr(), 0);
  if (ps.read_socket_v4(a) && ps.at_end()) return Ok(a);
  return Err(AddrParseError(AddrKind::SocketV4));
}

Result<SocketAddrV6, AddrParseError> SocketAddrV6::parse_ascii(Slice<const u8> bytes) {
  Parser ps = parser_of(bytes);
  SocketAddrV6 a(Ipv6Addr(), 0);
  if (ps.read_socket_v6(a) && ps.at_end()) return Ok(a);
  return Err(AddrParseError(AddrKind::SocketV6));
}

Result<SocketAddr, AddrParseError> SocketAddr::parse_ascii(Slice<const u8> bytes) {
  {
    Parser ps = parser_of(bytes);
    SocketAddrV4 a(Ipv4Addr(), 0);
    if (ps.read_socket_v4(a) && ps.at_end()) return Ok(SocketAddr(a));
  }
  Parser ps = parser_of(bytes);
  SocketAddrV6 a(Ipv6Addr(), 0);
  if (ps.read_socket_v6(a) && ps.at_end()) return Ok(SocketAddr(a));
  return Err(AddrParseError(AddrKind::Socket));
}

}  // namespace ktl::net

namespace ktl::fmt {

Result Display<net::AddrParseError>::fmt(const net::AddrParseError& e, Formatter& f) {
  return f.pad(e.message());
}

Result Debug<net::AddrParseError>::fmt(const net::AddrParseError& e, Formatter& f) {
  static constexpr str names[] = {"Ip", "Ipv4", "Ipv6", "Socket", "SocketV4", "SocketV6"};
  return f.debug_tuple_field1_finish("AddrParseError", net::detail::Bare{names[static_cast<u8>(e.kind())]});
}

}  // namespace ktl::fmt
