/*
 * Turns IP and socket addresses into text for the formatter. The render functions write raw
 * characters through a pointer, with no bounds checks or terminator, and return the count. Each
 * concrete Display form renders into a stack DisplayBuffer sized for its longest text, commits
 * that count, then emits the whole text at once so padding applies to the address rather than its
 * pieces. The either-kind forms only dispatch on the kind.
 */
#include "ktl/foundation/net/ip_addr.hpp"

#include "ktl/foundation/net/display_buffer.hpp"
#include "ktl/foundation/net/socket_addr.hpp"

namespace ktl::net {

namespace detail {

namespace {

char* put_u8(char* p, u32 v) {
  if (v >= 100) {
    *p++ = char('0' + v / 100);
    // The tens digit is then written even when zero, so 105 gives "105", not "15".
    v %= 100;
    *p++ = char('0' + v / 10);
    *p++ = char('0' + v % 10);
  } else if (v >= 10) {
    *p++ = char('0' + v / 10);
    *p++ = char('0' + v % 10);
  } else {
    *p++ = char('0' + v);
  }
  return p;
}

// Lower-case hexadecimal without leading zeros (0 is "0").
char* put_hex16(char* p, u32 v) {
  static constexpr char digits[] = "0123456789abcdef";
  // Bit length is 32 - clz, and adding 3 before dividing by 4 rounds up: 0x10 has clz 27, so 8 / 4
  // = 2 digits. Zero is split off because __builtin_clz(0) is undefined.
  int n = v == 0 ? 1 : (35 - __builtin_clz(v)) / 4;  // hex digits needed
  for (int i = n - 1; i >= 0; --i) *p++ = digits[(v >> (4 * i)) & 0xF];
  return p;
}

}  // namespace

usize render_ipv4(const u8* o, char* out) {
  char* p = put_u8(out, o[0]);
  *p++ = '.';
  p = put_u8(p, o[1]);
  *p++ = '.';
  p = put_u8(p, o[2]);
  *p++ = '.';
  p = put_u8(p, o[3]);
  return usize(p - out);
}

usize render_ipv6(const Ipv6Addr& a, char* out) {
  const u8* o = a.octets_ptr();
  u16 seg[8];
  for (int i = 0; i < 8; ++i) seg[i] = u16((o[2 * i] << 8) | o[2 * i + 1]);
  char* p = out;
  // IPv4-mapped addresses keep their dotted form; IPv4-compatible ones
  // (::a.b.c.d) print as plain hexadecimal groups.
  if (seg[0] == 0 && seg[1] == 0 && seg[2] == 0 && seg[3] == 0 && seg[4] == 0 && seg[5] == 0xFFFF) {
    static constexpr char prefix[] = "::ffff:";
    for (int i = 0; i < 7; ++i) *p++ = prefix[i];
    return usize(p - out) + render_ipv4(o + 12, p);
  }
  // The longest run of zero groups; the first of equal runs wins.
  int best_start = 0, best_len = 0;
  for (int i = 0; i < 8;) {
    if (seg[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && seg[j] == 0) ++j;
    // Strictly greater keeps the earlier of equal runs. For 1:0:0:1:0:0:0:1 the run at 1 (length
    // 2) gives way to the one at 4 (length 3), giving "1:0:0:1::1".
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  if (best_len < 2) {
    // A single zero group is written out, not compressed.
    for (int i = 0; i < 8; ++i) {
      if (i != 0) *p++ = ':';
      p = put_hex16(p, seg[i]);
    }
    return usize(p - out);
  }
  // No colon follows the last group here, as the "::" supplies it. When all groups are zero, both
  // loops are empty and the text is just "::".
  for (int i = 0; i < best_start; ++i) {
    if (i != 0) *p++ = ':';
    p = put_hex16(p, seg[i]);
  }
  *p++ = ':';
  *p++ = ':';
  for (int i = best_start + best_len; i < 8; ++i) {
    if (i != best_start + best_len) *p++ = ':';
    p = put_hex16(p, seg[i]);
  }
  return usize(p - out);
}

usize render_u32(u32 v, char* out) {
  char tmp[10];
  int n = 0;
  // Digits come out lowest first and are reversed below; testing at the end makes 0 print as "0".
  // Ten places hold 4294967295.
  do {
    tmp[n++] = char('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  return usize(n);
}

}  // namespace detail

}  // namespace ktl::net

namespace ktl::fmt {

namespace {
bool plain(const Formatter& f) {
  return (f.options().flags & (FormattingOptions::WIDTH | FormattingOptions::PRECISION)) == 0;
}
template <usize N>
Result emit(const net::DisplayBuffer<N>& b, Formatter& f) {
  // Without width or precision the text goes to the sink unchanged.
  if (plain(f)) return f.write_str(b.as_str());
  return f.pad(b.as_str());
}
}  // namespace

Result Display<net::Ipv4Addr>::fmt(const net::Ipv4Addr& a, Formatter& f) {
  net::DisplayBuffer<15> b;
  b.commit(net::detail::render_ipv4(a.octets_ptr(), b.spare()));
  return emit(b, f);
}

Result Display<net::Ipv6Addr>::fmt(const net::Ipv6Addr& a, Formatter& f) {
  net::DisplayBuffer<39> b;
  b.commit(net::detail::render_ipv6(a, b.spare()));
  return emit(b, f);
}

Result Display<net::IpAddr>::fmt(const net::IpAddr& a, Formatter& f) {
  if (a.is_ipv4()) return Display<net::Ipv4Addr>::fmt(a.v4_unchecked(), f);
  return Display<net::Ipv6Addr>::fmt(a.v6_unchecked(), f);
}

Result Display<net::SocketAddrV4>::fmt(const net::SocketAddrV4& a, Formatter& f) {
  // 15 for the address, 1 for the colon, 5 for the port.
  net::DisplayBuffer<21> b;
  char* p = b.spare();
  usize n = net::detail::render_ipv4(a.ip().octets_ptr(), p);
  p[n++] = ':';
  n += net::detail::render_u32(a.port(), p + n);
  b.commit(n);
  return emit(b, f);
}

Result Display<net::SocketAddrV6>::fmt(const net::SocketAddrV6& a, Formatter& f) {
  // 39 for the address, 10 for the scope id, 5 for the port and 4 for "[", "%", "]" and ":".
  net::DisplayBuffer<58> b;
  char* p = b.spare();
  usize n = 0;
  p[n++] = '[';
  n += net::detail::render_ipv6(a.ip(), p + n);
  // Scope id 0 is left out, and the parser reads a missing scope back as 0.
  if (a.scope_id() != 0) {
    p[n++] = '%';
    n += net::detail::render_u32(a.scope_id(), p + n);
  }
  p[n++] = ']';
  p[n++] = ':';
  n += net::detail::render_u32(a.port(), p + n);
  b.commit(n);
  return emit(b, f);
}

Result Display<net::SocketAddr>::fmt(const net::SocketAddr& a, Formatter& f) {
  if (a.is_ipv4()) return Display<net::SocketAddrV4>::fmt(a.v4_unchecked(), f);
  return Display<net::SocketAddrV6>::fmt(a.v6_unchecked(), f);
}

}  // namespace ktl::fmt
