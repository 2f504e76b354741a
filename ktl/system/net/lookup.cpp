/*
 * Turns host and port text into lists of socket addresses. Numeric addresses are parsed first and
 * give a list of one, so they never reach the resolver. Other hosts go through lookup_host, which
 * drains the resolver's iterator into a vector.
 */
#include "ktl/system/net/lookup.hpp"

namespace ktl::net {

namespace {
constexpr io::SimpleMessage INVALID_SOCKET_ADDRESS_MSG{io::ErrorKind::InvalidInput, "invalid socket address"};
constexpr io::SimpleMessage INVALID_PORT_MSG{io::ErrorKind::InvalidInput, "invalid port value"};

// A decimal u16 with at most one leading '+'.
Option<u16> parse_port(Slice<const u8> b) {
  usize i = 0;
  if (b.len() > 0 && b.as_ptr()[0] == '+') i = 1;
  // Refuses both empty text and a lone '+'.
  if (i == b.len()) return None;
  u32 v = 0;
  for (; i < b.len(); ++i) {
    u8 c = b.as_ptr()[i];
    if (c < '0' || c > '9') return None;
    v = v * 10 + (c - '0');
    // Testing after each digit keeps v far from u32 overflow: the largest value reached is 65535 *
    // 10 + 9 = 655359. Leading zeros pass, so "0080" gives 80.
    if (v > 0xFFFF) return None;
  }
  return u16(v);
}

io::Result<Vec<SocketAddr>> one(const SocketAddr& a) {
  Vec<SocketAddr> v;
  v.push(a);
  return Ok(std::move(v));
}
}  // namespace

io::Result<LookupHost> lookup_host_iter(str host, u16 port) { return LookupHost::lookup(host.as_bytes(), port); }

io::Result<Vec<SocketAddr>> lookup_host(str host, u16 port) {
  LookupHost it = KTL_TRY(lookup_host_iter(host, port));
  Vec<SocketAddr> out;
  for (Option<SocketAddr> a = it.next(); a.is_some(); a = it.next()) out.push(a.unwrap_unchecked());
  return Ok(std::move(out));
}

io::Result<Vec<SocketAddr>> to_socket_addrs(str text) {
  Slice<const u8> b = text.as_bytes();
  // Must come before the split, since an IPv6 address has colons of its own.
  Result<SocketAddr, AddrParseError> whole = SocketAddr::parse_ascii(b);
  if (whole.is_ok()) return one(whole.ok_ref());
  // The length is no valid index, so it stands for "no colon found".
  usize colon = b.len();
  for (usize i = b.len(); i-- > 0;)
    if (b.as_ptr()[i] == ':') {
      colon = i;
      break;
    }
  if (colon == b.len()) return Err(io::Error(io::ConstError(INVALID_SOCKET_ADDRESS_MSG)));
  // For "localhost:80" colon is 9 and the port text "80"; a trailing colon leaves empty text,
  // which is an invalid port.
  Option<u16> port = parse_port(b.slice_from(colon + 1));
  if (port.is_none()) return Err(io::Error(io::ConstError(INVALID_PORT_MSG)));
  // Cut at an ASCII ':', so the host part stays UTF-8.
  return lookup_host(str::from_utf8_unchecked(b.as_ptr(), colon), port.unwrap_unchecked());
}

io::Result<Vec<SocketAddr>> to_socket_addrs(str host, u16 port) {
  Result<IpAddr, AddrParseError> ip = IpAddr::parse_ascii(host.as_bytes());
  if (ip.is_ok()) return one(SocketAddr(ip.ok_ref(), port));
  return lookup_host(host, port);
}

io::Result<Vec<SocketAddr>> to_socket_addrs(const SocketAddr& a) { return one(a); }

io::Result<ffi::OsString> hostname() {
  Vec<u8> name = KTL_TRY(sys::net::hostname());
  return Ok(ffi::OsString::from_vec(std::move(name)));
}

}  // namespace ktl::net
