// Name resolution and the host name: lookup_host, the to_socket_addrs
// conversions from text, and hostname().
//
//   using namespace ktl::net;
//   ktl::Vec<SocketAddr> a = to_socket_addrs("localhost:80").unwrap();   // through getaddrinfo
//   ktl::Vec<SocketAddr> b = to_socket_addrs("127.0.0.1:80").unwrap();   // parsed, no resolver
//   to_socket_addrs("localhost");       // Err: invalid socket address
//   to_socket_addrs("localhost:99999"); // Err: invalid port value
//   LookupHost it = lookup_host_iter("localhost", 443).unwrap();
//   for (auto a = it.next(); a.is_some(); a = it.next()) use(a.unwrap());
#pragma once
#include "ktl/foundation/net/socket_addr.hpp"
#include "ktl/heap/string.hpp"
#include "ktl/heap/vec.hpp"
#include "ktl/system/ffi/os_str.hpp"
#include "ktl/system/io/error.hpp"
#include "ktl/system/internal/net/connection/socket.hpp"

namespace ktl::net {

// LookupHost (declared with the sockets): the iterator over getaddrinfo's
// list, freed when dropped.

// getaddrinfo(host) with SOCK_STREAM hints; every address gets `port`.
// A host with a NUL byte gives "file name contained an unexpected NUL
// byte" without calling the resolver; a resolver failure gives
// "failed to lookup address information: " and gai_strerror's text
// (Uncategorized), or the OS error for EAI_SYSTEM.
KTL_API io::Result<LookupHost> lookup_host_iter(str host, u16 port);
// The same, collected in list order.
KTL_API io::Result<Vec<SocketAddr>> lookup_host(str host, u16 port);

// "host:port" text: a whole socket address is taken as it is; otherwise
// split at the last ':' ("invalid socket address" without one), the port
// a decimal u16 with at most one leading '+' ("invalid port value"), and
// the host resolved.
KTL_API io::Result<Vec<SocketAddr>> to_socket_addrs(str text);
inline io::Result<Vec<SocketAddr>> to_socket_addrs(const String& text) { return to_socket_addrs(text.as_str()); }
// A host and a port: an IP address as it is (V6 with flow info and scope
// id 0), any other host resolved.
KTL_API io::Result<Vec<SocketAddr>> to_socket_addrs(str host, u16 port);
inline io::Result<Vec<SocketAddr>> to_socket_addrs(const String& host, u16 port) {
  return to_socket_addrs(host.as_str(), port);
}
KTL_API io::Result<Vec<SocketAddr>> to_socket_addrs(const SocketAddr& a);

// The machine's host name (gethostname, with a buffer grown until it fits).
KTL_API io::Result<ffi::OsString> hostname();

}  // namespace ktl::net
