// Networking against the C library: a 1 GiB loopback TCP transfer in 64 KiB
// writes (TcpStream against raw send/recv), and address text parsing and
// printing (against inet_pton / inet_ntop). Loopback only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <array>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/pair.hpp"
#include "ktl/ktl.hpp"

using namespace ktl::net;

namespace {

// Measures ktl's TCP streams, address parsers and address printers next to the socket and inet_*
// calls, with one bench template per kind that takes the function to time as a template argument.
// Each template first runs a static check that compares counts, checksums or texts with a
// reference, and skips the timing if they differ. The address benches share lists built on first
// use: fixed-seed texts feed the parsers, and bytes parsed from those texts feed the printers. The
// transfers send on the calling thread and receive on a second one, which ends once the sender
// shuts down its writing side.
constexpr size_t CHUNK = 64 * 1024;
// 2^30 bytes are exactly 16384 chunks. The send loops advance by whole chunks, so a total that is
// not a multiple of CHUNK would send more than asked and fail the byte count check.
constexpr size_t TOTAL = size_t(1) << 30;

// Port 0 lets the kernel pick a free port, so the real one has to be read back from the listener
// before connecting.
SocketAddr loopback0() { return SocketAddr(IpAddr(Ipv4Addr::LOCALHOST), 0); }

// Both sides return the bytes received and a checksum of them.
struct Received {
  size_t bytes = 0;
  uint64_t sum = 0;
};
// The checksum depends on byte order but not on how the stream was split into reads: bytes 3 then
// 10 give 3 * 31 + 10 = 103 whether they arrive together or apart.
void add(Received& r, const unsigned char* p, size_t n, bool checked) {
  r.bytes += n;
  if (checked)
    for (size_t i = 0; i < n; ++i) r.sum = r.sum * 31 + p[i];
}

std::vector<unsigned char> payload() {
  std::vector<unsigned char> v(CHUNK);
  // Gives 3, 10, 17 and so on modulo 256, so neighbouring bytes differ and swapping them changes
  // the checksum.
  for (size_t i = 0; i < CHUNK; ++i) v[i] = static_cast<unsigned char>(i * 7 + 3);
  return v;
}

Received ktl_transfer(size_t total, bool checked) {
  // Static, so the checked run before timing fills it and the timed runs reuse it.
  static std::vector<unsigned char> data = payload();
  TcpListener l = TcpListener::bind(loopback0()).unwrap();
  // The listener's queue completes the connection, so connect can return before this same thread
  // calls accept.
  TcpStream c = TcpStream::connect(l.local_addr().unwrap()).unwrap();
  TcpStream s = std::move(l.accept().unwrap().first);
  Received got;
  // The thread updates got without a lock, which holds only because the caller reads it after
  // join.
  std::thread rx([&] {
    std::vector<unsigned char> buf(CHUNK);
    for (;;) {
      size_t n = s.read(ktl::Slice<ktl::u8>(buf.data(), buf.size())).unwrap();
      if (n == 0) break;
      add(got, buf.data(), n, checked);
    }
  });
  for (size_t sent = 0; sent < total; sent += CHUNK) c.write_all(ktl::Slice<const ktl::u8>(data.data(), CHUNK)).unwrap();
  // Ending the write direction makes the reader get a zero-length read and leave its loop. Without
  // it, join would wait forever.
  c.shutdown(Shutdown::Write).unwrap();
  rx.join();
  return got;
}

Received raw_transfer(size_t total, bool checked) {
  static std::vector<unsigned char> data = payload();
  int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(l, 128);
  // getsockname reads the buffer size from len and overwrites a with the port the kernel chose,
  // which connect then uses.
  socklen_t len = sizeof a;
  ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int s = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
  Received got;
  std::thread rx([&] {
    std::vector<unsigned char> buf(CHUNK);
    for (;;) {
      ssize_t n = ::recv(s, buf.data(), buf.size(), 0);
      // End of stream and errors both stop the loop. A transfer cut short shows up as a byte count
      // below TOTAL.
      if (n <= 0) break;
      add(got, buf.data(), size_t(n), checked);
    }
  });
  for (size_t sent = 0; sent < total; sent += CHUNK) {
    size_t off = 0;
    // send may take only part of the chunk, so the rest is offered again from off until all 64 KiB
    // are accepted.
    while (off < CHUNK) {
      // MSG_NOSIGNAL turns a broken connection into an error return instead of a SIGPIPE, so the
      // abort below handles it.
      ssize_t n = ::send(c, data.data() + off, CHUNK - off, MSG_NOSIGNAL);
      if (n <= 0) std::abort();
      off += size_t(n);
    }
  }
  ::shutdown(c, SHUT_WR);
  rx.join();
  ::close(s);
  ::close(c);
  ::close(l);
  return got;
}

template <Received (*F)(size_t, bool)>
void transfer_bench(benchmark::State& state) {
  // Checked once (bytes and content) on a shorter run before timing.
  static bool ok = [] {
    // 64 chunks are 4 MiB, enough to cover many reads. The reference adds the same payload 64
    // times without any socket.
    Received r = F(64 * CHUNK, true);
    Received ref;
    std::vector<unsigned char> p = payload();
    for (int i = 0; i < 64; ++i) add(ref, p.data(), p.size(), true);
    return r.bytes == ref.bytes && r.sum == ref.sum;
  }();
  if (!ok) {
    state.SkipWithError("transfer output differs");
    return;
  }
  for (auto _ : state) {
    // The timed span covers socket setup and thread start and join as well as the data. The
    // checksum is off so that hashing does not count.
    Received r = F(TOTAL, false);
    if (r.bytes != TOTAL) state.SkipWithError("short transfer");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(TOTAL));
}

// Address texts, generated once.
const std::vector<std::string>& v4_texts() {
  static std::vector<std::string> v = [] {
    std::vector<std::string> out;
    std::mt19937_64 rng(4);
    char buf[INET_ADDRSTRLEN];
    for (int i = 0; i < 1024; ++i) {
      // inet_ntop takes these four bytes in memory order as the address, and the fixed seed
      // repeats the same list on every run.
      uint32_t bits = uint32_t(rng());
      inet_ntop(AF_INET, &bits, buf, sizeof buf);
      out.push_back(buf);
    }
    return out;
  }();
  return v;
}
const std::vector<std::string>& v6_texts() {
  static std::vector<std::string> v = [] {
    std::vector<std::string> out;
    std::mt19937_64 rng(6);
    char buf[INET6_ADDRSTRLEN];
    for (int i = 0; i < 1024; ++i) {
      unsigned char o[16];
      for (int k = 0; k < 16; k += 2) {
        uint64_t r = rng();
        // About a third of the 16-bit groups become zero, so many texts contain a "::" run to
        // parse and print.
        bool zero = r % 3 == 0;
        o[k] = zero ? 0 : uint8_t(r >> 8);
        o[k + 1] = zero ? 0 : uint8_t(r >> 16);
      }
      // No IPv4-compatible addresses: there the two printers differ on purpose.
      bool compatible = true;
      // Six leading zero groups come up about once in 729 addresses, so one or two are to be
      // expected among 1024. Setting the first byte makes such an address start with 2000.
      for (int k = 0; k < 12; ++k) compatible = compatible && o[k] == 0;
      if (compatible) o[0] = 0x20;
      inet_ntop(AF_INET6, o, buf, sizeof buf);
      out.push_back(buf);
    }
    return out;
  }();
  return v;
}

// Sum of all octets parsed, to compare both sides once.
template <int FAMILY>
uint64_t ktl_parse_all() {
  uint64_t sum = 0;
  const auto& texts = FAMILY == AF_INET ? v4_texts() : v6_texts();
  for (const std::string& t : texts) {
    ktl::Slice<const ktl::u8> b(reinterpret_cast<const ktl::u8*>(t.data()), t.size());
    if constexpr (FAMILY == AF_INET) {
      auto r = Ipv4Addr::parse_ascii(b);
      // Multiplying by 3 makes the sum depend on the order of results. A failed parse adds 1 here
      // and in pton_parse_all, so both sides must also agree on failures.
      sum = sum * 3 + (r.is_ok() ? r.ok_ref().to_bits() : 1);
    } else {
      auto r = Ipv6Addr::parse_ascii(b);
      ktl::u128 v = 0;
      if (r.is_ok())
        for (int i = 0; i < 16; ++i) v = v << 8 | r.ok_ref().octets_ptr()[i];
      // Folds 128 bits into 64 by xor of the halves: 2000::1 gives 0x2000000000000001.
      sum = sum * 3 + (r.is_ok() ? uint64_t(v) ^ uint64_t(v >> 64) : 1);
    }
  }
  return sum;
}
template <int FAMILY>
uint64_t pton_parse_all() {
  uint64_t sum = 0;
  const auto& texts = FAMILY == AF_INET ? v4_texts() : v6_texts();
  for (const std::string& t : texts) {
    unsigned char o[16];
    int ok = inet_pton(FAMILY, t.c_str(), o);
    if constexpr (FAMILY == AF_INET) {
      uint32_t bits = uint32_t(o[0]) << 24 | uint32_t(o[1]) << 16 | uint32_t(o[2]) << 8 | o[3];
      sum = sum * 3 + (ok == 1 ? bits : 1);
    } else {
      ktl::u128 v = 0;
      for (int i = 0; i < 16; ++i) v = v << 8 | o[i];
      sum = sum * 3 + (ok == 1 ? uint64_t(v) ^ uint64_t(v >> 64) : 1);
    }
  }
  return sum;
}

// The check also builds the shared text list, which keeps that work out of the timed loop.
template <uint64_t (*F)(), uint64_t (*REF)()>
void parse_bench(benchmark::State& state) {
  static bool ok = F() == REF();
  if (!ok) {
    state.SkipWithError("parse results differ");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(F());
  state.SetItemsProcessed(int64_t(state.iterations()) * 1024);
}

// Addresses to print, parsed once from the texts.
template <int FAMILY>
const std::vector<std::array<unsigned char, 16>>& raw_addrs() {
  static std::vector<std::array<unsigned char, 16>> v = [] {
    std::vector<std::array<unsigned char, 16>> out;
    for (const std::string& t : FAMILY == AF_INET ? v4_texts() : v6_texts()) {
      // Both families use 16-byte entries. For IPv4 only the first four bytes carry the address
      // and the rest stay zero.
      std::array<unsigned char, 16> o{};
      inet_pton(FAMILY, t.c_str(), o.data());
      out.push_back(o);
    }
    return out;
  }();
  return v;
}

// Total length of every printed text plus a checksum of the characters;
// `keep` collects the texts for the one comparison before timing.
template <int FAMILY>
uint64_t ktl_print_all(std::vector<std::string>* keep) {
  uint64_t sum = 0;
  for (const auto& o : raw_addrs<FAMILY>()) {
    DisplayBuffer<64> b;
    if constexpr (FAMILY == AF_INET) {
      (void)ktl::write(b, "{}", Ipv4Addr(o[0], o[1], o[2], o[3]));
    } else {
      ktl::net::Array<ktl::u8, 16> a;
      std::memcpy(a.data, o.data(), 16);
      (void)ktl::write(b, "{}", Ipv6Addr(a));
    }
    sum += b.len() + uint8_t(b.as_str().data()[b.len() - 1]);
    if (keep) keep->emplace_back(b.as_str().data(), b.len());
  }
  return sum;
}
template <int FAMILY>
uint64_t ntop_print_all(std::vector<std::string>* keep) {
  uint64_t sum = 0;
  for (const auto& o : raw_addrs<FAMILY>()) {
    char buf[INET6_ADDRSTRLEN];
    inet_ntop(FAMILY, o.data(), buf, sizeof buf);
    size_t n = std::strlen(buf);
    sum += n + uint8_t(buf[n - 1]);
    if (keep) keep->emplace_back(buf, n);
  }
  return sum;
}

template <uint64_t (*F)(std::vector<std::string>*), uint64_t (*REF)(std::vector<std::string>*)>
void print_bench(benchmark::State& state) {
  // The random IPv6 set has no IPv4-compatible addresses (where the two
  // forms differ on purpose), so the texts must be identical.
  static bool ok = [] {
    std::vector<std::string> a, b;
    F(&a);
    REF(&b);
    return a == b;
  }();
  if (!ok) {
    state.SkipWithError("printed texts differ");
    return;
  }
  // A null keep skips the string copies, leaving the printing itself to be timed.
  for (auto _ : state) benchmark::DoNotOptimize(F(nullptr));
  state.SetItemsProcessed(int64_t(state.iterations()) * 1024);
}

}  // namespace

// One iteration is already a full 1 GiB transfer, so the spread comes from nine repetitions.
KTL_BENCH_PAIR(tcp_loopback_1GiB_64KiB, ktl, transfer_bench<ktl_transfer>)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9);
KTL_BENCH_PAIR(tcp_loopback_1GiB_64KiB, send_recv, transfer_bench<raw_transfer>)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9);
// The extra parentheses keep the comma between template arguments from splitting the macro's
// arguments. Each entry names the other side as its reference.
KTL_BENCH_PAIR(parse_ipv4_x1024, ktl, (parse_bench<ktl_parse_all<AF_INET>, pton_parse_all<AF_INET>>));
KTL_BENCH_PAIR(parse_ipv4_x1024, inet_pton, (parse_bench<pton_parse_all<AF_INET>, ktl_parse_all<AF_INET>>));
KTL_BENCH_PAIR(parse_ipv6_x1024, ktl, (parse_bench<ktl_parse_all<AF_INET6>, pton_parse_all<AF_INET6>>));
KTL_BENCH_PAIR(parse_ipv6_x1024, inet_pton, (parse_bench<pton_parse_all<AF_INET6>, ktl_parse_all<AF_INET6>>));
KTL_BENCH_PAIR(print_ipv4_x1024, ktl, (print_bench<ktl_print_all<AF_INET>, ntop_print_all<AF_INET>>));
KTL_BENCH_PAIR(print_ipv4_x1024, inet_ntop, (print_bench<ntop_print_all<AF_INET>, ktl_print_all<AF_INET>>));
KTL_BENCH_PAIR(print_ipv6_x1024, ktl, (print_bench<ktl_print_all<AF_INET6>, ntop_print_all<AF_INET6>>));
KTL_BENCH_PAIR(print_ipv6_x1024, inet_ntop, (print_bench<ntop_print_all<AF_INET6>, ktl_print_all<AF_INET6>>));
