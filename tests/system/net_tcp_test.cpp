// TCP and UDP over loopback only; every blocking call has a timeout or a
// bounded loop.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ktl/heap/fmt/format.hpp"
#include "ktl/system/fs.hpp"
#include "ktl/system/io/buffered/buf_reader.hpp"
#include "ktl/system/io/copy.hpp"
#include "ktl/system/net/lookup.hpp"
#include "ktl/system/net/tcp.hpp"
#include "ktl/system/net/udp.hpp"
#include "ktl/system/internal/net/connection/socket.hpp"
#include "tests/support/child.hpp"
#include "ktl/system/time.hpp"
#include "ktl/system/sys/net/connection/c_addr.hpp"

using namespace ktl::net;
using ktl::Slice;
using ktl::str;
using ktl::u8;
using ktl::usize;
using ktl::io::ErrorKind;
using ktl::time::Duration;

namespace {

// Checks the ktl TCP and UDP types over real loopback sockets by comparing returned values, error
// kinds and exact message text. listen_local lets the kernel choose a free port, and
// connected_pair builds on it to give a test both ends of one connection with timeouts already
// set. Where the kernel rounds what it stores, the expected value comes from a raw socket given
// the same input, not from a constant. Later tests leave the sockets and cover the conversion
// between SocketAddr and kernel records, the parsing of host and port text, and name lookup.
std::string S(const ktl::String& s) { return std::string(s.as_str().sv()); }
template <class T>
std::string show(const T& v) {
  return S(ktl::format("{}", v));
}
// The slice borrows the characters, and strlen ends it at the first NUL, so text with an embedded
// NUL has to be wrapped by hand.
Slice<const u8> B(const char* s) { return Slice<const u8>(reinterpret_cast<const u8*>(s), std::strlen(s)); }
// Meant for literals known to be valid: the parse result is unwrapped, so malformed text stops
// here and not in the check that uses the address.
SocketAddr addr(const char* s) { return SocketAddr::from_str(str::from_utf8_unchecked(s, std::strlen(s))).unwrap(); }
// Every blocking call in these tests gives up after this long.
constexpr Duration GUARD = Duration::from_secs(5);

// Port 0 asks the kernel for a free port, so tests can run side by side; callers learn the real
// port from local_addr.
TcpListener listen_local() { return TcpListener::bind(addr("127.0.0.1:0")).unwrap(); }

// Returns the connecting end first and the accepted end second. One thread is enough because the
// kernel completes the handshake from the listen queue before accept is called. The listener
// closes on return, which does not disturb the established connection.
std::pair<TcpStream, TcpStream> connected_pair() {
  TcpListener l = listen_local();
  TcpStream c = TcpStream::connect(l.local_addr().unwrap()).unwrap();
  auto [s, peer] = l.accept().unwrap();
  EXPECT_EQ(peer, c.local_addr().unwrap());
  for (TcpStream* t : {&c, &s}) {
    t->set_read_timeout(GUARD).unwrap();
    t->set_write_timeout(GUARD).unwrap();
  }
  return {std::move(c), std::move(s)};
}

// Each client sends its text and expects the same bytes back. The end travels in a circle: the
// client shuts its write side, the handler reads 0 and finishes, its stream is destroyed, and that
// ends the client's read_to_end.
TEST(Tcp, EchoServerWithSeveralClients) {
  TcpListener l = listen_local();
  SocketAddr at = l.local_addr().unwrap();
  constexpr int CLIENTS = 4;
  // Captures the listener by reference, so the thread has to be joined before the listener goes
  // out of scope.
  std::thread server([&] {
    std::vector<std::thread> handlers;
    for (ktl::io::Result<TcpStream> r : l.incoming()) {
      TcpStream s = std::move(r).unwrap();
      // The stream moves into the closure and so belongs to the handler thread; mutable is there
      // because the captured stream would otherwise be const.
      handlers.emplace_back([s = std::move(s)]() mutable {
        s.set_read_timeout(GUARD).unwrap();
        u8 buf[4096];
        for (;;) {
          usize n = s.read(Slice<u8>(buf)).unwrap();
          // A read of 0 means the client has shut its write side, not that data is merely late;
          // lateness would show up as an error once GUARD has passed.
          if (n == 0) break;
          s.write_all(Slice<const u8>(buf, n)).unwrap();
        }
      });
      // Without this exit the loop would block waiting for a fifth connection and the join at the
      // end of the test would hang.
      if (handlers.size() == CLIENTS) break;
    }
    for (auto& h : handlers) h.join();
  });
  std::vector<std::thread> clients;
  // Sized before the threads start, so that each one writes its own element and nothing
  // reallocates the vector under them.
  std::vector<std::string> got(CLIENTS);
  for (int i = 0; i < CLIENTS; ++i)
    clients.emplace_back([&, i] {
      TcpStream c = TcpStream::connect(at).unwrap();
      c.set_read_timeout(GUARD).unwrap();
      std::string msg;
      // A line is 15 characters plus the digits of k, so 2000 lines make 30000 + 6890 = 36890
      // bytes. That is far more than the handler's 4096-byte buffer, which forces at least ten
      // read and write rounds.
      for (int k = 0; k < 2000; ++k) msg += "client " + std::to_string(i) + " line " + std::to_string(k) + "\n";
      // Writing from a second thread through the shared view while this
      // one reads: the kernel orders the calls, the view keeps no state.
      std::thread writer([&] {
        StreamRef w = c.as_shared();
        w.write_all(Slice<const u8>(reinterpret_cast<const u8*>(msg.data()), msg.size())).unwrap();
        // Tells the handler that no more input follows. Without it the handler and this client
        // would both wait for data until their read timeouts expire.
        c.shutdown(Shutdown::Write).unwrap();
      });
      ktl::Vec<u8> back;
      c.read_to_end(back).unwrap();
      // The writer uses msg and c by reference, so it must finish before either goes away.
      writer.join();
      got[i].assign(reinterpret_cast<const char*>(back.as_ptr()), back.len());
      EXPECT_EQ(got[i], msg);
    });
  for (auto& c : clients) c.join();
  server.join();
}

// The steps run in sequence on one connection, and each consumes exactly what was written before
// it. A change to one message length therefore shifts the checks that follow.
TEST(Tcp, StreamOperations) {
  auto [c, s] = connected_pair();
  c.write_all(B("hello world")).unwrap();
  u8 buf[5];
  // peek leaves the bytes queued.
  EXPECT_EQ(s.peek(Slice<u8>(buf)).unwrap(), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "hello");
  // Sized to split the 11 bytes as "hello " and "world", so a scattered read has to fill both
  // buffers in order. The earlier peek took nothing away, so the text is still complete.
  u8 a[6], b[5];
  ktl::io::IoSliceMut parts[] = {ktl::io::IoSliceMut(Slice<u8>(a)), ktl::io::IoSliceMut(Slice<u8>(b))};
  usize n = 0;
  while (n < 11) n += s.read_vectored(Slice<ktl::io::IoSliceMut>(parts)).unwrap();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a), 6) + std::string(reinterpret_cast<char*>(b), 5), "hello world");
  ktl::io::IoSlice out[] = {ktl::io::IoSlice(B("ab")), ktl::io::IoSlice(B("cd"))};
  EXPECT_EQ(c.write_vectored(Slice<const ktl::io::IoSlice>(out)).unwrap(), 4u);
  // A clone is a second descriptor for the same connection.
  TcpStream s2 = s.try_clone().unwrap();
  EXPECT_NE(s2.as_raw_fd(), s.as_raw_fd());
  // Numbers 0 to 2 belong to the standard streams, and a clone must not land on one of them.
  EXPECT_GE(s2.as_raw_fd(), 3);
  u8 four[4];
  // The bytes were sent to the connection that s accepted, yet they can be read through s2, since
  // both descriptors share one receive queue.
  s2.read_exact(Slice<u8>(four)).unwrap();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(four), 4), "abcd");
  EXPECT_EQ(s2.peer_addr().unwrap(), c.local_addr().unwrap());
  // Shutting down our write side gives the peer the end of the stream.
  c.shutdown(Shutdown::Write).unwrap();
  // "abcd" has already been consumed through the clone, so nothing is queued and 0 can only mean
  // the end of the stream.
  EXPECT_EQ(s.read(Slice<u8>(buf)).unwrap(), 0u);
  // An orderly shutdown by the peer is not an error, so no pending error may be left on the
  // socket.
  EXPECT_TRUE(s.take_error().unwrap().is_none());
  EXPECT_TRUE(s.flush().is_ok());
}

// io::copy between a file and a stream: the stream reports a socket
// descriptor, so the copy may run inside the kernel (sendfile, splice); the
// bytes are the same either way.
TEST(Tcp, CopyBetweenFileAndStream) {
  // The process id keeps parallel runs of the test program from sharing a file.
  std::string path = "/tmp/ktl_tcp_copy_" + std::to_string(::getpid());
  std::string content;
  // The 20000 bytes repeat with period 26, so a lost, repeated or reordered piece changes the text
  // unless the shift is a multiple of 26.
  for (int i = 0; i < 20000; ++i) content += char('a' + i % 26);
  ktl::path::Path p = ktl::path::Path::from_bytes(B(path.c_str()));
  ktl::fs::write(p, Slice<const u8>(reinterpret_cast<const u8*>(content.data()), content.size())).unwrap();
  auto [c, s] = connected_pair();
  // Reading starts before the copy, so the copy cannot stall on full socket buffers. The
  // init-capture gives s a name the lambda may use, because C++17 does not let a lambda capture a
  // structured binding directly.
  std::thread reader([&, &s = s] {
    ktl::Vec<u8> got;
    s.read_to_end(got).unwrap();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.as_ptr()), got.len()), content);
  });
  {
    ktl::fs::File f = ktl::fs::File::open(p).unwrap();
    EXPECT_EQ(ktl::io::copy(f, c).unwrap(), content.size());
    // c stays open until the end of the test, so the reader needs this shutdown to see the end of
    // the stream.
    c.shutdown(Shutdown::Write).unwrap();
  }
  reader.join();
  // And back: from a stream into a file.
  auto [c2, s2] = connected_pair();
  c2.write_all(B("into the file")).unwrap();
  // The copy below runs until the stream ends, so the end has to be sent first. The 13 bytes fit
  // in the socket buffer, and no second thread is needed.
  c2.shutdown(Shutdown::Write).unwrap();
  {
    // Creating the file again has to discard the 20000 bytes written earlier, or they would follow
    // the 13 new ones and fail the final comparison. The block closes the file before it is read
    // back.
    ktl::fs::File out = ktl::fs::File::create(p).unwrap();
    EXPECT_EQ(ktl::io::copy(s2, out).unwrap(), 13u);
  }
  ktl::Vec<u8> back = ktl::fs::read(p).unwrap();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.as_ptr()), back.len()), "into the file");
  ::unlink(path.c_str());
}

// Linux reports EAGAIN both for an empty nonblocking socket and for an expired receive timeout, so
// both cases arrive as the same error kind.
TEST(Tcp, NonblockingAndReadTimeoutReportWouldBlock) {
  auto [c, s] = connected_pair();
  u8 buf[8];
  s.set_nonblocking(true).unwrap();
  EXPECT_EQ(s.read(Slice<u8>(buf)).unwrap_err().kind(), ErrorKind::WouldBlock);
  // Blocking mode has to come back first; otherwise the next read would return at once and the
  // timeout would not be tested.
  s.set_nonblocking(false).unwrap();
  // Far above the bound below: the kernel counts the timeout in ticks, and
  // a loaded machine's tick count can lag behind and then catch up.
  s.set_read_timeout(Duration::from_millis(50)).unwrap();
  auto start = ktl::time::Instant::now();
  EXPECT_EQ(s.read(Slice<u8>(buf)).unwrap_err().kind(), ErrorKind::WouldBlock);
  EXPECT_GE(start.elapsed(), Duration::from_millis(5));
}

// The kernel rounds timeouts up to its clock tick, so a stored value is
// compared with what a raw socket reports for the timeval the library must
// pass.
Duration kernel_reads_back(int opt, long sec, long usec) {
  // opt is SO_RCVTIMEO or SO_SNDTIMEO. An unconnected socket will do, since the rounding does not
  // depend on a connection.
  int raw = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval t{sec, usec};
  EXPECT_EQ(::setsockopt(raw, SOL_SOCKET, opt, &t, sizeof t), 0);
  timeval back{};
  socklen_t len = sizeof back;
  EXPECT_EQ(::getsockopt(raw, SOL_SOCKET, opt, &back, &len), 0);
  ::close(raw);
  // Microseconds become nanoseconds. With a 4 ms tick, {0, 1} reads back as 4000 µs, giving
  // 4,000,000 ns. Values below one second stay under 1,000,000,000, which fits in 32 bits.
  return Duration(ktl::u64(back.tv_sec), ktl::u32(back.tv_usec) * 1000);
}

// Covers clearing a timeout, rounding a tiny one up, cutting the part below a microsecond, and
// refusing zero without touching the stored value.
TEST(Tcp, TimeoutStorage) {
  auto [c, s] = connected_pair();
  c.set_read_timeout(ktl::None).unwrap();
  EXPECT_TRUE(c.read_timeout().unwrap().is_none());
  EXPECT_TRUE(c.write_timeout().unwrap().is_some());  // set by the fixture
  // 500 ns is passed as 1 µs, not as {0, 0} (which would mean none).
  c.set_read_timeout(Duration::from_nanos(500)).unwrap();
  EXPECT_EQ(c.read_timeout().unwrap().unwrap(), kernel_reads_back(SO_RCVTIMEO, 0, 1));
  // A timeval holds whole microseconds: 250,000,700 ns becomes 250,000 µs and the last 700 ns are
  // dropped, which is the input given to the raw socket below.
  c.set_write_timeout(Duration(3, 250'000'700)).unwrap();
  Duration w = kernel_reads_back(SO_SNDTIMEO, 3, 250'000);
  EXPECT_EQ(c.write_timeout().unwrap().unwrap(), w);
  // Runs the same check on the read setter and then the write setter. The kernel takes a zero
  // timeval as "no timeout", so zero has to be refused, not passed on.
  for (int which = 0; which < 2; ++which) {
    auto r = which == 0 ? c.set_read_timeout(Duration()) : c.set_write_timeout(Duration());
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.err_ref().kind(), ErrorKind::InvalidInput);
    EXPECT_EQ(show(r.err_ref()), "cannot set a 0 duration timeout");
  }
  // The refused zero left the earlier value in place.
  EXPECT_EQ(c.write_timeout().unwrap().unwrap(), w);
}

TEST(Tcp, OptionStorageRules) {
  auto [c, s] = connected_pair();
  EXPECT_TRUE(c.linger().unwrap().is_none());
  // The kernel's linger record counts whole seconds, so the 0.9 s is lost, and the seconds are cut
  // to 32 bits: 2^32 + 5 becomes 5.
  c.set_linger(Duration((ktl::u64(1) << 32) + 5, 900'000'000)).unwrap();
  EXPECT_EQ(c.linger().unwrap().unwrap(), Duration::from_secs(5));
  c.set_linger(ktl::None).unwrap();
  EXPECT_TRUE(c.linger().unwrap().is_none());

  c.set_nodelay(true).unwrap();
  EXPECT_TRUE(c.nodelay().unwrap());
  c.set_nodelay(false).unwrap();
  EXPECT_FALSE(c.nodelay().unwrap());
  c.set_ttl(17).unwrap();
  EXPECT_EQ(c.ttl().unwrap(), 17u);
  c.set_quickack(true).unwrap();
  EXPECT_TRUE(c.quickack().unwrap());

  // The kernel turns TCP_DEFER_ACCEPT seconds into retransmissions and back,
  // so the stored value is compared with a raw socket given the clamped
  // value the library must pass.
  TcpListener l = listen_local();
  // A fresh unconnected socket, the same state as the raw one it is compared with. The stream
  // takes over the descriptor and closes it.
  TcpStream probe = TcpStream::from(ktl::os::fd::OwnedFd::from_raw_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)));
  int raw = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The largest 32-bit int. The 2^40 seconds requested below exceed it, so the library has to
  // clamp to this value and not keep the low bits, which are zero.
  int clamped = 2147483647;
  ASSERT_EQ(::setsockopt(raw, IPPROTO_TCP, TCP_DEFER_ACCEPT, &clamped, sizeof clamped), 0);
  int back = 0;
  socklen_t len = sizeof back;
  ASSERT_EQ(::getsockopt(raw, IPPROTO_TCP, TCP_DEFER_ACCEPT, &back, &len), 0);
  ::close(raw);
  probe.set_deferaccept(Duration::from_secs(ktl::u64(1) << 40)).unwrap();
  EXPECT_EQ(probe.deferaccept().unwrap(), Duration::from_secs(ktl::u64(back)));
  // Zero is a valid setting here, unlike for the timeouts: it turns the option off and reads back
  // as an empty duration.
  probe.set_deferaccept(Duration::from_secs(0)).unwrap();
  EXPECT_EQ(probe.deferaccept().unwrap(), Duration());

  l.set_ttl(33).unwrap();
  EXPECT_EQ(l.ttl().unwrap(), 33u);
  EXPECT_TRUE(l.take_error().unwrap().is_none());
}

TEST(Tcp, WriteAfterShutdownIsEpipeNotASignal) {
  auto [c, s] = connected_pair();
  c.shutdown(Shutdown::Write).unwrap();
  auto r = c.write(B("x"));
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.err_ref().raw_os_error(), ktl::Some(EPIPE));
  EXPECT_EQ(r.err_ref().kind(), ErrorKind::BrokenPipe);
  // A peer that closed: writes fail (a reset first, then EPIPE) and the
  // process keeps running.
  { TcpStream gone = std::move(s); }
  bool saw_epipe = false;
  for (int i = 0; i < 200 && !saw_epipe; ++i) {
    auto w = c.as_shared().write(B("data"));
    if (w.is_err()) saw_epipe = w.err_ref().raw_os_error() == ktl::Some(EPIPE);
    else ::usleep(1000);
  }
  EXPECT_TRUE(saw_epipe);
  // The vectored form too: SIGPIPE has its default action in this test
  // binary, so a writev would end the process here.
  ktl::io::IoSlice bufs[] = {ktl::io::IoSlice(B("a")), ktl::io::IoSlice(B("b"))};
  auto v = c.write_vectored(Slice<const ktl::io::IoSlice>(bufs));
  ASSERT_TRUE(v.is_err());
  EXPECT_EQ(v.err_ref().raw_os_error(), ktl::Some(EPIPE));
}

// TCP's connect counts EISCONN (an interrupted attempt that completed) as
// done; the retrying form UDP uses reports it like any other error.
TEST(Tcp, EisconnIsSuccessOnlyForTheTcpConnect) {
  TcpListener l = listen_local();
  auto c = ktl::sys::net::socket_addr_to_c(l.local_addr().unwrap());
  ktl::sys::net::Socket s = ktl::sys::net::Socket::new_raw(AF_INET, SOCK_STREAM).unwrap();
  ASSERT_TRUE(s.connect(c.repr.as_ptr(), c.len).is_ok());
  EXPECT_TRUE(s.connect(c.repr.as_ptr(), c.len).is_ok());
  EXPECT_EQ(s.connect_retrying(c.repr.as_ptr(), c.len).unwrap_err().raw_os_error(), ktl::Some(EISCONN));
}

TEST(Tcp, ConnectRefusedIsTheOsError) {
  // Binding and closing a listener yields a loopback address whose port was free a moment ago, so
  // the kernel answers a connection attempt with a refusal.
  SocketAddr at = [] {
    TcpListener l = listen_local();
    return l.local_addr().unwrap();
  }();  // closed again: nothing listens there now
  auto r = TcpStream::connect(at);
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.err_ref().raw_os_error(), ktl::Some(ECONNREFUSED));
  // The variant with a timeout must pass on the same OS error well before its two seconds are
  // over, not turn it into a timeout.
  auto t = TcpStream::connect_timeout(at, Duration::from_secs(2));
  ASSERT_TRUE(t.is_err());
  EXPECT_EQ(t.err_ref().raw_os_error(), ktl::Some(ECONNREFUSED));
  // The temporary listener lives until the end of this full expression, so it is still listening
  // while the connection is made. No accept is needed for that.
  auto ok = TcpStream::connect_timeout(listen_local().local_addr().unwrap(), GUARD);
  EXPECT_TRUE(ok.is_ok());
}

// A listener whose accept queue is full: the kernel drops further SYNs, so
// a connection attempt to it times out locally.
TEST(Tcp, ConnectTimeoutAgainstAFullAcceptQueue) {
  // Made by hand because the test needs to choose the backlog itself. The port in sin stays 0, so
  // the kernel picks one.
  int raw = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(raw, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
  // Linux still admits a connection with a backlog of 0, so the queue has to be filled by trying
  // and not by counting to a fixed number.
  ASSERT_EQ(::listen(raw, 0), 0);
  TcpListener full = TcpListener::from_raw_fd(raw);
  SocketAddr at = full.local_addr().unwrap();
  // Keeps the successful connections open while the listener is being filled; nothing accepts
  // them.
  std::vector<TcpStream> queued;
  bool timed_out = false;
  for (int i = 0; i < 16 && !timed_out; ++i) {
    auto r = TcpStream::connect_timeout(at, Duration::from_millis(200));
    if (r.is_ok()) {
      queued.push_back(std::move(r).unwrap());
    } else {
      EXPECT_EQ(r.err_ref().kind(), ErrorKind::TimedOut);
      timed_out = true;
    }
  }
  ASSERT_TRUE(timed_out) << "the accept queue never filled";
  // The loop has shown that the queue is full, so this attempt has to expire too. The upper limit
  // of 2 s is generous for a 10 ms timeout, to allow for a loaded machine.
  auto start = ktl::time::Instant::now();
  auto r = TcpStream::connect_timeout(at, Duration::from_millis(10));
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.err_ref().kind(), ErrorKind::TimedOut);
  EXPECT_EQ(show(r.err_ref()), "connection timed out");
  EXPECT_LT(start.elapsed(), Duration::from_secs(2));
  // Zero is refused as an argument; it does not act as a timeout that has already expired.
  auto z = TcpStream::connect_timeout(at, Duration());
  ASSERT_TRUE(z.is_err());
  EXPECT_EQ(show(z.err_ref()), "cannot set a 0 duration timeout");
}

TEST(Tcp, Ipv6Loopback) {
  auto lr = TcpListener::bind(addr("[::1]:0"));
  if (lr.is_err()) GTEST_SKIP() << "no IPv6 loopback";
  TcpListener l = std::move(lr).unwrap();
  l.set_only_v6(true).unwrap_err();  // only before bind; the kernel refuses now
  EXPECT_TRUE(l.only_v6().is_ok());
  SocketAddr at = l.local_addr().unwrap();
  EXPECT_TRUE(at.is_ipv6());
  TcpStream c = TcpStream::connect_timeout(at, GUARD).unwrap();
  auto [s, peer] = l.accept().unwrap();
  // Compares the address without its port, since the kernel picks the client's port.
  EXPECT_EQ(show(peer.ip()), "::1");
  c.write_all(B("v6")).unwrap();
  u8 buf[2];
  s.read_exact(Slice<u8>(buf)).unwrap();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 2), "v6");
}

// Ports and descriptor numbers differ from run to run, so the expected strings are assembled from
// the objects' own accessors. The field names, their order and the punctuation are the fixed part.
TEST(Tcp, DebugForms) {
  auto [c, s] = connected_pair();
  std::string expect = "TcpStream { addr: " + show(c.local_addr().unwrap()) + ", peer: " +
                       show(c.peer_addr().unwrap()) + ", fd: " + std::to_string(c.as_raw_fd()) + " }";
  EXPECT_EQ(S(ktl::format("{:?}", c)), expect);
  // An unconnected socket has no peer: the field is left out.
  TcpStream lone = TcpStream::from_raw_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // An IPv4 socket that was not bound reports the wildcard address with port 0, so addr is still
  // printed.
  EXPECT_EQ(S(ktl::format("{:?}", lone)),
            "TcpStream { addr: 0.0.0.0:0, fd: " + std::to_string(lone.as_raw_fd()) + " }");
  TcpListener l = listen_local();
  EXPECT_EQ(S(ktl::format("{:?}", l)),
            "TcpListener { addr: " + show(l.local_addr().unwrap()) + ", fd: " + std::to_string(l.as_raw_fd()) + " }");
  UdpSocket u = UdpSocket::bind(addr("127.0.0.1:0")).unwrap();
  EXPECT_EQ(S(ktl::format("{:?}", u)),
            "UdpSocket { addr: " + show(u.local_addr().unwrap()) + ", fd: " + std::to_string(u.as_raw_fd()) + " }");
  EXPECT_EQ(S(ktl::format("{:?} {:?} {:?}", Shutdown::Read, Shutdown::Write, Shutdown::Both)), "Read Write Both");
  // Text and address are taken now because into_incoming consumes the listener in the next step.
  std::string listener = S(ktl::format("{:?}", l));
  SocketAddr at = l.local_addr().unwrap();
  IntoIncoming owned = std::move(l).into_incoming();
  EXPECT_EQ(S(ktl::format("{:?}", owned)), "IntoIncoming { listener: " + listener + " }");
  TcpStream c2 = TcpStream::connect(at).unwrap();
  // The first unwrap takes the item from the iterator, the second takes the stream from its
  // result. The connection is already queued, so this does not block.
  TcpStream s2 = owned.next().unwrap().unwrap();
  EXPECT_EQ(s2.peer_addr().unwrap(), c2.local_addr().unwrap());
}

// The checks by descriptor number rely on nothing else in the process opening or closing
// descriptors meanwhile.
TEST(Tcp, DescriptorsAreCloseOnExecAndClosedOnDrop) {
  TcpListener l = listen_local();
  int fd = l.as_raw_fd();
  EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  TcpStream c = TcpStream::connect(l.local_addr().unwrap()).unwrap();
  auto [s, peer] = l.accept().unwrap();
  EXPECT_TRUE(::fcntl(s.as_raw_fd(), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(::fcntl(c.as_raw_fd(), F_GETFD) & FD_CLOEXEC);
  int cfd = c.as_raw_fd();
  { TcpStream gone = std::move(c); }
  // fcntl fails on a number that is not open, which shows that destroying the moved-to stream
  // closed the descriptor.
  EXPECT_EQ(::fcntl(cfd, F_GETFD), -1);
  // A failed bind closes its socket: the next socket reuses the number.
  int before = ::dup(0);
  ::close(before);
  auto bad = TcpListener::bind(addr("127.0.0.1:1"));  // privileged or taken
  if (bad.is_err()) {
    // dup returns the lowest free number. Getting the earlier number again means the failed bind
    // left no socket open.
    int next = ::dup(0);
    EXPECT_EQ(next, before);
    ::close(next);
  }
  // Ownership goes from stream to plain descriptor and back; the peer address at the end shows
  // that the connection stayed open throughout.
  ktl::os::fd::OwnedFd owned = std::move(s).into_owned_fd();
  TcpStream back = TcpStream::from(std::move(owned));
  EXPECT_EQ(back.peer_addr().unwrap(), peer);
}

TEST(Udp, RoundTrips) {
  UdpSocket a = UdpSocket::bind(addr("127.0.0.1:0")).unwrap();
  UdpSocket b = UdpSocket::bind(addr("127.0.0.1:0")).unwrap();
  for (UdpSocket* u : {&a, &b}) u->set_read_timeout(GUARD).unwrap();
  EXPECT_EQ(a.send_to(B("ping"), b.local_addr().unwrap()).unwrap(), 4u);
  u8 buf[16];
  // Peeking leaves the datagram queued, so the recv_from below must return the same 4 bytes and
  // the same sender.
  auto [pn, pfrom] = b.peek_from(Slice<u8>(buf)).unwrap();
  EXPECT_EQ(pn, 4u);
  EXPECT_EQ(pfrom, a.local_addr().unwrap());
  auto [n, from] = b.recv_from(Slice<u8>(buf)).unwrap();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "ping");
  EXPECT_EQ(from, a.local_addr().unwrap());
  // Connected: send and recv without an address.
  a.connect(b.local_addr().unwrap()).unwrap();
  // Both sides connect, so each has a default destination and accepts datagrams from the other
  // alone.
  b.connect(a.local_addr().unwrap()).unwrap();
  EXPECT_EQ(a.peer_addr().unwrap(), b.local_addr().unwrap());
  a.send(B("pong!")).unwrap();
  EXPECT_EQ(b.peek(Slice<u8>(buf)).unwrap(), 5u);
  EXPECT_EQ(b.recv(Slice<u8>(buf)).unwrap(), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "pong!");
  // A datagram longer than the buffer is cut to it.
  a.send(B("0123456789abcdefXYZ")).unwrap();
  // 19 bytes were sent into a 16-byte buffer. The remaining 3 are discarded with the datagram and
  // do not turn up in a later read.
  EXPECT_EQ(b.recv(Slice<u8>(buf)).unwrap(), 16u);
  UdpSocket c = b.try_clone().unwrap();
  EXPECT_EQ(c.local_addr().unwrap(), b.local_addr().unwrap());
  // The mode belongs to the open socket that both descriptors share, so b becomes nonblocking as
  // well. WouldBlock below also confirms that nothing of the cut datagram is left.
  c.set_nonblocking(true).unwrap();
  EXPECT_EQ(c.recv(Slice<u8>(buf)).unwrap_err().kind(), ErrorKind::WouldBlock);
  EXPECT_TRUE(c.take_error().unwrap().is_none());
}

// UDP connect has none of TCP's EISCONN rule; a short SO_PEERCRED answer is
// an error of its own, not a stale errno. The program makes both answers.
TEST(SocketAnswers, UdpEisconnAndShortPeerCred) {
  auto u = ktl_test::run_program("socket_answers", {"udp_eisconn"});
  EXPECT_EQ(u.exit_code, 0) << u.err;
  EXPECT_EQ(u.out, "Transport endpoint is already connected (os error 106)\n");
  auto p = ktl_test::run_program("socket_answers", {"peercred"});
  EXPECT_EQ(p.exit_code, 0) << p.err;
  EXPECT_EQ(p.out, "InvalidData: short SO_PEERCRED answer\n");
}

TEST(Udp, Options) {
  UdpSocket u = UdpSocket::bind(addr("127.0.0.1:0")).unwrap();
  u.set_broadcast(true).unwrap();
  EXPECT_TRUE(u.broadcast().unwrap());
  u.set_ttl(9).unwrap();
  EXPECT_EQ(u.ttl().unwrap(), 9u);
  u.set_multicast_ttl_v4(3).unwrap();
  EXPECT_EQ(u.multicast_ttl_v4().unwrap(), 3u);
  u.set_multicast_loop_v4(false).unwrap();
  EXPECT_FALSE(u.multicast_loop_v4().unwrap());
  u.set_write_timeout(Duration::from_millis(1500)).unwrap();
  EXPECT_EQ(u.write_timeout().unwrap().unwrap(), Duration::from_millis(1500));
  EXPECT_EQ(show(u.set_read_timeout(Duration()).unwrap_err()), "cannot set a 0 duration timeout");
  // Leaving a group never joined is the kernel's error.
  Ipv4Addr group(239, 255, 17, 17);
  EXPECT_EQ(u.leave_multicast_v4(group, Ipv4Addr::LOCALHOST).unwrap_err().raw_os_error(), ktl::Some(EADDRNOTAVAIL));
  auto j = u.join_multicast_v4(group, Ipv4Addr::LOCALHOST);
  // Whether loopback can join a group depends on the machine, so leaving is checked after a join
  // that worked.
  if (j.is_ok()) u.leave_multicast_v4(group, Ipv4Addr::LOCALHOST).unwrap();
  auto v6 = UdpSocket::bind(addr("[::1]:0"));
  if (v6.is_ok()) {
    UdpSocket w = std::move(v6).unwrap();
    w.set_multicast_loop_v6(false).unwrap();
    EXPECT_FALSE(w.multicast_loop_v6().unwrap());
    EXPECT_TRUE(w.only_v6().is_ok());
    Ipv6Addr g6 = Ipv6Addr::from_str("ff02::1:17").unwrap();
    auto j6 = w.join_multicast_v6(g6, 1);  // lo
    if (j6.is_ok()) w.leave_multicast_v6(g6, 1).unwrap();
  }
}

TEST(KernelRecords, BothDirections) {
  using namespace ktl::sys::net;
  // Port, flow label and scope id have distinct values, so two fields swapped in the conversion
  // would be noticed.
  SocketAddr v6(SocketAddrV6(Ipv6Addr::from_str("fe80::1:2").unwrap(), 8080, 0x12345, 7));
  CAddr c = socket_addr_to_c(v6);
  // Family 2, port 2, flow information 4, address 16 and scope id 4 add up to 28 bytes.
  EXPECT_EQ(c.len, 28u);
  EXPECT_EQ(c.repr.v6.sin6_family, AF_INET6);
  EXPECT_EQ(c.repr.v6.sin6_port, htons(8080));
  EXPECT_EQ(c.repr.v6.sin6_flowinfo, 0x12345u);  // unchanged, not byte-swapped
  EXPECT_EQ(c.repr.v6.sin6_scope_id, 7u);
  sockaddr_storage st{};
  // Goes through sockaddr_storage, the form in which the kernel hands back addresses, and copies
  // just the c.len bytes that are valid.
  std::memcpy(&st, &c.repr, c.len);
  EXPECT_EQ(socket_addr_from_c(&st, c.len).unwrap(), v6);
  CAddr c4 = socket_addr_to_c(addr("1.2.3.4:258"));
  EXPECT_EQ(c4.len, 16u);
  // Port 258 is 0x0102, so network order puts 1 at byte 2 and 2 at byte 3; host order on a
  // little-endian machine would reverse them. The address follows in bytes 4 to 7, then eight zero
  // bytes of padding.
  const u8* p = reinterpret_cast<const u8*>(&c4.repr.v4);
  EXPECT_EQ(p[2], 1);
  EXPECT_EQ(p[3], 2);
  EXPECT_EQ(p[4], 1);
  EXPECT_EQ(p[7], 4);
  for (int i = 8; i < 16; ++i) EXPECT_EQ(p[i], 0);
  sockaddr_storage un{};
  un.ss_family = AF_UNIX;
  // A full-length record of another family gives an ordinary error, whereas a record too short for
  // its family panics, as the death test shows.
  auto e = socket_addr_from_c(&un, sizeof un);
  ASSERT_TRUE(e.is_err());
  EXPECT_EQ(show(e.err_ref()), "invalid argument");
  EXPECT_EQ(e.err_ref().kind(), ErrorKind::InvalidInput);
}

TEST(KernelRecordsDeathTest, ShortRecordsPanic) {
  using namespace ktl::sys::net;
  sockaddr_storage st{};
  st.ss_family = AF_INET;
  // 15 and 27 are one byte below the sizes of the IPv4 and IPv6 records. The expected text is a
  // regular expression, hence the escaped parentheses.
  EXPECT_DEATH((void)socket_addr_from_c(&st, 15), "assertion failed: len >= size_of::<c::sockaddr_in>\\(\\)");
  st.ss_family = AF_INET6;
  EXPECT_DEATH((void)socket_addr_from_c(&st, 27), "assertion failed: len >= size_of::<c::sockaddr_in6>\\(\\)");
}

TEST(ToSocketAddrs, TextForms) {
  // Records a failure with the offending text and returns an empty list, so the length check after
  // the call stops the test before v[0] is used.
  auto one = [](const char* t) {
    auto r = to_socket_addrs(str::from_utf8_unchecked(t, std::strlen(t)));
    EXPECT_TRUE(r.is_ok()) << t;
    return r.is_ok() ? std::move(r).unwrap() : ktl::Vec<SocketAddr>();
  };
  auto v = one("127.0.0.1:80");
  ASSERT_EQ(v.len(), 1u);
  EXPECT_EQ(v[0], addr("127.0.0.1:80"));
  v = one("[::1]:80");
  ASSERT_EQ(v.len(), 1u);
  EXPECT_EQ(v[0], addr("[::1]:80"));
  // Split at the last ':', so the resolver gets "::1".
  v = one("::1:80");
  // The resolver may return several answers, so the count is a lower bound here, unlike for the
  // literal addresses above.
  ASSERT_GE(v.len(), 1u);
  EXPECT_EQ(v[0], addr("[::1]:80"));
  // localhost comes from the hosts file; every answer carries the port.
  v = one("localhost:+80");
  ASSERT_GE(v.len(), 1u);
  for (const SocketAddr& a : v) {
    EXPECT_EQ(a.port(), 80);
    EXPECT_TRUE(a.ip().is_loopback()) << show(a);
  }
  // Without a ':' the whole text is refused; with one, the port after it is judged. A single '+'
  // before digits is accepted elsewhere in this test, but not alone or doubled, and 65536 is one
  // above the largest port.
  struct Bad {
    const char* text;
    const char* msg;
  } bad[] = {
      {"localhost", "invalid socket address"},     {"localhost:", "invalid port value"},
      {"localhost:+", "invalid port value"},       {"localhost:-1", "invalid port value"},
      {"localhost:65536", "invalid port value"},   {"localhost:++80", "invalid port value"},
      {"localhost:8x", "invalid port value"},      {"", "invalid socket address"},
  };
  for (const Bad& b : bad) {
    auto r = to_socket_addrs(str::from_utf8_unchecked(b.text, std::strlen(b.text)));
    ASSERT_TRUE(r.is_err()) << b.text;
    EXPECT_EQ(show(r.err_ref()), b.msg) << b.text;
    EXPECT_EQ(r.err_ref().kind(), ErrorKind::InvalidInput);
  }
  // A NUL in the host is refused before the resolver is called.
  const char nul[] = "local\0host:80";
  // The length comes from sizeof less the terminator, 13 bytes. strlen would stop at the embedded
  // NUL and pass just "local".
  auto r = to_socket_addrs(str::from_utf8_unchecked(nul, sizeof nul - 1));
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(show(r.err_ref()), "file name contained an unexpected NUL byte");
  // With host and port given separately, the IPv6 host is written without brackets; they appear
  // when the result is printed.
  auto p = to_socket_addrs("::1", 9).unwrap();
  ASSERT_EQ(p.len(), 1u);
  EXPECT_EQ(show(p[0]), "[::1]:9");
  auto q = to_socket_addrs(ktl::String::from("127.0.0.2"), 10).unwrap();
  EXPECT_EQ(show(q[0]), "127.0.0.2:10");
  auto h = to_socket_addrs("localhost", 7).unwrap();
  ASSERT_GE(h.len(), 1u);
  EXPECT_EQ(h[0].port(), 7);
}

TEST(LookupHost, IteratesWithThePort) {
  LookupHost it = lookup_host_iter("127.0.0.1", 4242).unwrap();
  EXPECT_EQ(it.port(), 4242);
  std::vector<std::string> seen;
  // The loop advances the object itself, so next() afterwards finds nothing left. A numeric host
  // has to give a single entry, not one per socket type.
  for (SocketAddr a : it) seen.push_back(show(a));
  EXPECT_EQ(seen, std::vector<std::string>{"127.0.0.1:4242"});
  EXPECT_TRUE(it.next().is_none());
}

TEST(Hostname, MatchesGethostname) {
  // Zero-filled and passed with one byte held back, so the name stays terminated even if the
  // system cuts it.
  char buf[256] = {};
  ASSERT_EQ(::gethostname(buf, sizeof buf - 1), 0);
  ktl::ffi::OsString h = hostname().unwrap();
  auto bytes = h.as_os_str().as_bytes();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.as_ptr()), bytes.len()), buf);
}

}  // namespace
