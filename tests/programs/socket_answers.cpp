// Answers the kernel gives rarely, made by this program's own definitions of
// getsockopt and connect, which interpose the C library's for libktl.so:
//   peercred      SO_PEERCRED answers with 8 of its 12 bytes
//   udp_eisconn   connect fails with EISCONN
// Prints what the library made of it.
#include <errno.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "ktl/ktl.hpp"

static const char* g_mode = "";

extern "C" int getsockopt(int fd, int level, int name, void* value, socklen_t* len) noexcept {
  int r = static_cast<int>(syscall(SYS_getsockopt, fd, level, name, value, len));
  if (r == 0 && level == SOL_SOCKET && name == SO_PEERCRED && std::strcmp(g_mode, "peercred") == 0) *len = 8;
  return r;
}
extern "C" int connect(int fd, const sockaddr* addr, socklen_t len) {
  if (std::strcmp(g_mode, "udp_eisconn") == 0) {
    errno = EISCONN;
    return -1;
  }
  return static_cast<int>(syscall(SYS_connect, fd, addr, len));
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  g_mode = argv[1];
  if (std::strcmp(g_mode, "peercred") == 0) {
    auto [a, b] = ktl::os::unix::net::UnixStream::pair().unwrap();
    auto r = a.peer_cred();
    if (r.is_ok()) return 1;
    ktl::println("{:?}: {}", r.err_ref().kind(), r.err_ref());
  } else if (std::strcmp(g_mode, "udp_eisconn") == 0) {
    auto u = ktl::net::UdpSocket::bind(ktl::net::SocketAddr::from_str("127.0.0.1:0").unwrap()).unwrap();
    auto r = u.connect(ktl::net::SocketAddr::from_str("127.0.0.1:9").unwrap());
    if (r.is_ok()) return 1;
    ktl::println("{}", r.err_ref());
  }
  return 0;
}
