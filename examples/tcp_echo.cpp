// A loopback echo: a listener, a client that connects and writes, a server
// side that reads and writes back.
#include "ktl/ktl.hpp"

namespace {

int run() {
  using namespace ktl::net;
  TcpListener listener = TcpListener::bind(SocketAddr::from_str("127.0.0.1:0").unwrap()).unwrap();
  SocketAddr at = listener.local_addr().unwrap();

  TcpStream client = TcpStream::connect(at).unwrap();
  auto [server, peer] = listener.accept().unwrap();
  ktl::println("{:?} accepted {}", listener, peer);

  client.write_all(ktl::str("ping").as_bytes()).unwrap();
  ktl::u8 buf[4];
  server.read_exact(ktl::Slice<ktl::u8>(buf)).unwrap();
  server.write_all(ktl::Slice<const ktl::u8>(buf)).unwrap();

  ktl::u8 back[4];
  client.read_exact(ktl::Slice<ktl::u8>(back)).unwrap();
  ktl::println("echoed {:?}", ktl::str::from_utf8_unchecked(back, 4));
  return 0;
}

}  // namespace

KTL_MAIN(run)
