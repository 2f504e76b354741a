// Networking: IP and socket addresses with their parsers, name lookup,
// TCP streams and listeners, UDP sockets, and Unix-domain streams,
// listeners and datagram sockets with ancillary data.
//
//   #include "ktl/net.hpp"
//   ktl::net::SocketAddr any(ktl::net::Ipv4Addr(127, 0, 0, 1), 0);
//   ktl::net::TcpListener l = KTL_TRY(ktl::net::TcpListener::bind(any));
//   ktl::net::SocketAddr a = KTL_TRY(l.local_addr());
//   ktl::net::TcpStream s = KTL_TRY(ktl::net::TcpStream::connect(a));
#pragma once
#include "ktl/foundation/net/display_buffer.hpp"
#include "ktl/foundation/net/ip_addr.hpp"
#include "ktl/foundation/net/parser.hpp"
#include "ktl/foundation/net/socket_addr.hpp"
#include "ktl/system/net/lookup.hpp"
#include "ktl/system/net/shutdown.hpp"
#include "ktl/system/net/stream_ref.hpp"
#include "ktl/system/net/tcp.hpp"
#include "ktl/system/net/udp.hpp"
#include "ktl/system/os/unix/net/addr.hpp"
#include "ktl/system/os/unix/net/ancillary.hpp"
#include "ktl/system/os/unix/net/datagram.hpp"
#include "ktl/system/os/unix/net/listener.hpp"
#include "ktl/system/os/unix/net/stream.hpp"
