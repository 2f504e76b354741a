// IP and socket address parsing against inet_pton (the verdict and the
// octets), the Display form against inet_ntop (except the IPv4-compatible
// ::a.b.c.d form, which ktl prints in hexadecimal), and every Display form
// parsing back to the same value. The socket forms are checked by taking
// the text apart the way their grammar does.
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "ktl/foundation/net/ip_addr.hpp"
#include "ktl/foundation/net/socket_addr.hpp"
#include "ktl/heap/fmt/format.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

using namespace ktl::net;

template <class T>
std::string show(const T& v) {
  ktl::String s = ktl::format("{}", v);
  return std::string(s.as_str().sv());
}

ktl::Slice<const ktl::u8> b(const std::string& s) {
  return ktl::Slice<const ktl::u8>(reinterpret_cast<const ktl::u8*>(s.data()), s.size());
}

bool is_port(const std::string& s, unsigned& port) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return false;
  unsigned long v = 0;
  for (char c : s) {
    v = v * 10 + unsigned(c - '0');
    if (v > 65535) return false;
  }
  port = unsigned(v);
  return true;
}

void check_v4(const std::string& in) {
  auto got = Ipv4Addr::parse_ascii(b(in));
  unsigned char want[4];
  bool ok = inet_pton(AF_INET, in.c_str(), want) == 1;
  FUZZ_CHECK(got.is_ok() == ok);
  if (!ok) return;
  FUZZ_CHECK(std::memcmp(got.ok_ref().octets_ptr(), want, 4) == 0);
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, want, text, sizeof text);
  FUZZ_CHECK(show(got.ok_ref()) == text);
}

void check_v6(const std::string& in) {
  auto got = Ipv6Addr::parse_ascii(b(in));
  unsigned char want[16];
  bool ok = inet_pton(AF_INET6, in.c_str(), want) == 1;
  FUZZ_CHECK(got.is_ok() == ok);
  if (!ok) return;
  const Ipv6Addr& a = got.ok_ref();
  FUZZ_CHECK(std::memcmp(a.octets().begin(), want, 16) == 0);
  std::string s = show(a);
  auto back = Ipv6Addr::parse_ascii(b(s));
  FUZZ_CHECK(back.is_ok() && back.ok_ref() == a);
  bool compat = true;  // first six segments zero, the seventh not
  for (int i = 0; i < 12; ++i) compat = compat && want[i] == 0;
  compat = compat && (want[12] != 0 || want[13] != 0);
  if (!compat) {
    char text[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, want, text, sizeof text);
    FUZZ_CHECK(s == text);
  }
}

void check_ip(const std::string& in) {
  auto got = IpAddr::parse_ascii(b(in));
  bool v4 = Ipv4Addr::parse_ascii(b(in)).is_ok(), v6 = Ipv6Addr::parse_ascii(b(in)).is_ok();
  FUZZ_CHECK(got.is_ok() == (v4 || v6));
  if (got.is_ok()) {
    auto back = IpAddr::parse_ascii(b(show(got.ok_ref())));
    FUZZ_CHECK(back.is_ok() && back.ok_ref() == got.ok_ref());
  }
}

void check_socket(const std::string& in) {
  // IPv4: address ':' port.
  auto s4 = SocketAddrV4::parse_ascii(b(in));
  size_t colon = in.rfind(':');
  unsigned port = 0;
  unsigned char o4[4];
  bool want4 = colon != std::string::npos && is_port(in.substr(colon + 1), port) &&
               inet_pton(AF_INET, in.substr(0, colon).c_str(), o4) == 1;
  FUZZ_CHECK(s4.is_ok() == want4);
  if (want4) {
    FUZZ_CHECK(s4.ok_ref().port() == port && std::memcmp(s4.ok_ref().ip().octets_ptr(), o4, 4) == 0);
    auto back = SocketAddrV4::parse_ascii(b(show(s4.ok_ref())));
    FUZZ_CHECK(back.is_ok() && back.ok_ref() == s4.ok_ref());
  }
  // IPv6: '[' address ['%' scope] ']' ':' port.
  auto s6 = SocketAddrV6::parse_ascii(b(in));
  size_t close = in.rfind("]:");
  bool want6 = false;
  unsigned char o6[16];
  unsigned long scope = 0;
  if (!in.empty() && in[0] == '[' && close != std::string::npos && is_port(in.substr(close + 2), port)) {
    std::string inside = in.substr(1, close - 1);
    size_t pct = inside.find('%');
    std::string ip = inside.substr(0, pct);
    bool scope_ok = true;
    if (pct != std::string::npos) {
      std::string digits = inside.substr(pct + 1);
      scope_ok = !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
      for (char c : digits) {
        scope = scope * 10 + unsigned(c - '0');
        if (scope > 0xFFFFFFFFul) scope_ok = false;
        if (!scope_ok) break;
      }
    }
    want6 = scope_ok && inet_pton(AF_INET6, ip.c_str(), o6) == 1;
  }
  FUZZ_CHECK(s6.is_ok() == want6);
  if (want6) {
    const SocketAddrV6& v = s6.ok_ref();
    FUZZ_CHECK(v.port() == port && v.scope_id() == scope && v.flowinfo() == 0);
    FUZZ_CHECK(std::memcmp(v.ip().octets().begin(), o6, 16) == 0);
    auto back = SocketAddrV6::parse_ascii(b(show(v)));
    FUZZ_CHECK(back.is_ok() && back.ok_ref() == v);
  }
  auto any = SocketAddr::parse_ascii(b(in));
  FUZZ_CHECK(any.is_ok() == (want4 || want6));
  if (any.is_ok()) {
    auto back = SocketAddr::parse_ascii(b(show(any.ok_ref())));
    FUZZ_CHECK(back.is_ok() && back.ok_ref() == any.ok_ref());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 80 || std::memchr(data, 0, size) != nullptr) return 0;  // inet_pton reads C strings
  std::string in(reinterpret_cast<const char*>(data), size);
  check_v4(in);
  check_v6(in);
  check_ip(in);
  check_socket(in);
  return 0;
}
