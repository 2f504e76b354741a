// A loopback echo: a listener, a client that connects and writes, a server
// side that reads and writes back.
#include "ktl/ktl.hpp"

static int run() {
  using namespace ktl::net;
  TcpListener listener = TcpListener::bind(SocketAddr::from_str("127.0.0.1:0").unwrap()).unwrap();
  TcpStream client = TcpStream::connect(listener.local_addr().unwrap()).unwrap();
  auto [server, peer] = listener.accept().unwrap();

  client.write_all(ktl::str("ping").as_bytes()).unwrap();
  ktl::u8 buf[4];
  server.read_exact(ktl::Slice<ktl::u8>(buf)).unwrap();
  server.write_all(ktl::Slice<const ktl::u8>(buf)).unwrap();

  ktl::u8 back[4];
  client.read_exact(ktl::Slice<ktl::u8>(back)).unwrap();
  ktl::println("echoed {:?} from {}", ktl::str::from_utf8_unchecked(back, 4), peer);
  return 0;
}
KTL_MAIN(run)
