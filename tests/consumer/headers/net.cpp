#include "ktl/net.hpp"

int main() {
  ktl::net::TcpListener l = ktl::net::TcpListener::bind(ktl::net::SocketAddr(ktl::net::Ipv4Addr(127, 0, 0, 1), 0)).unwrap();
  ktl::net::SocketAddr a = l.local_addr().unwrap();
  ktl::net::TcpStream c = ktl::net::TcpStream::connect(a).unwrap();
  ktl::net::TcpStream s = l.accept().unwrap().first;
  c.write_all(ktl::str("ping").as_bytes()).unwrap();
  ktl::u8 buf[4];
  s.read_exact(ktl::Slice<ktl::u8>(buf, 4)).unwrap();
  return buf[0] == 'p' && ktl::net::IpAddr::parse_ascii(ktl::str("::1").as_bytes()).is_ok() ? 0 : 1;
}
