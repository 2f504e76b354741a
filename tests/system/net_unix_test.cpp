// Unix-domain sockets: addresses, streams, listeners, datagrams and
// ancillary data. Sockets live under /tmp and are removed afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ktl/heap/fmt/format.hpp"
#include "ktl/system/os/unix/net/datagram.hpp"
#include "ktl/system/os/unix/net/listener.hpp"
#include "ktl/system/os/unix/net/stream.hpp"

#undef unix

using namespace ktl::os::unix::net;
using ktl::Slice;
using ktl::u8;
using ktl::usize;
using ktl::io::ErrorKind;
using ktl::io::IoSlice;
using ktl::io::IoSliceMut;
using ktl::path::Path;
using ktl::time::Duration;

namespace {

// Checks the ktl Unix-domain sockets against the kernel: address lengths and names, streams and
// listeners, datagrams, and the control messages that carry descriptors or credentials. TempPath
// supplies file names that are removed afterwards, while socket pairs and abstract names need
// none. The control-data tests share one pattern: aligned bytes are wrapped in a SocketAncillary,
// messages are added or received into it, and messages() then walks what is stored. Length
// arithmetic is checked to the byte, since the kernel takes the address and control lengths
// literally.
std::string S(const ktl::String& s) { return std::string(s.as_str().sv()); }
template <class T>
std::string dbg(const T& v) {
  return S(ktl::format("{:?}", v));
}
// The slice borrows the string's storage, so the string must outlive it. The length comes from
// size(), which keeps embedded NULs for the path tests.
Slice<const u8> B(const std::string& s) { return Slice<const u8>(reinterpret_cast<const u8*>(s.data()), s.size()); }
// Literals stay alive, unlike a std::string made from them.
Slice<const u8> B(const char* s) { return Slice<const u8>(reinterpret_cast<const u8*>(s), std::strlen(s)); }
// Built on the borrowed view, so a temporary string passed here lasts until the end of the calling
// expression and no longer.
Path P(const std::string& s) { return Path::from_bytes(B(s)); }
constexpr Duration GUARD = Duration::from_secs(5);

// A socket path under /tmp, removed when the test ends.
struct TempPath {
  std::string path;
  // Process id and tag keep runs and tests apart. A leftover file of that name is removed first,
  // because bind refuses a path that exists.
  explicit TempPath(const char* tag) : path("/tmp/ktl_unix_" + std::to_string(::getpid()) + "_" + tag) { ::unlink(path.c_str()); }
  // Closing a Unix socket does not delete its file, so it is removed here.
  ~TempPath() { ::unlink(path.c_str()); }
};

TEST(UnixAddr, LengthRulesAndErrors) {
  SocketAddr e = SocketAddr::from_pathname(P("")).unwrap();
  EXPECT_TRUE(e.is_unnamed());
  // Two bytes for the address family and none for a path: that length is what makes an address
  // unnamed.
  EXPECT_EQ(e.raw_len(), 2u);
  EXPECT_TRUE(e.as_pathname().is_none());
  EXPECT_EQ(dbg(e), "(unnamed)");

  // The longest path allowed: 2 bytes of family, 107 of path and 1 terminating NUL make 110, the
  // full size of sockaddr_un.
  std::string p107 = "/" + std::string(106, 'x');
  SocketAddr a = SocketAddr::from_pathname(P(p107)).unwrap();
  EXPECT_EQ(a.raw_len(), 110u);
  auto bytes = a.as_pathname().unwrap().as_os_str().as_bytes();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.as_ptr()), bytes.len()), p107);

  // The first path has 108 characters and leaves no room for the NUL. The other two pass their
  // length explicitly, since the string would otherwise end at the embedded NUL.
  struct Bad {
    std::string path;
    const char* msg;
  } bad[] = {
      {"/" + std::string(107, 'x'), "path must be shorter than SUN_LEN"},
      {std::string("/tmp/a\0b", 8), "paths must not contain interior null bytes"},
      {std::string("\0abstract", 9), "paths must not contain interior null bytes"},
  };
  for (const Bad& b : bad) {
    auto r = SocketAddr::from_pathname(P(b.path));
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(S(ktl::format("{}", r.err_ref())), b.msg);
    EXPECT_EQ(r.err_ref().kind(), ErrorKind::InvalidInput);
    // The same check guards every call that takes a path.
    auto c = UnixStream::connect(P(b.path));
    ASSERT_TRUE(c.is_err());
    EXPECT_EQ(S(ktl::format("{}", c.err_ref())), b.msg);
  }

  EXPECT_EQ(dbg(SocketAddr::from_pathname(P("/tmp/s")).unwrap()), "\"/tmp/s\" (pathname)");
  // A NUL is an ordinary byte in an abstract name, which is delimited by its length. The same byte
  // in a pathname is refused above.
  const u8 name[] = {'a', 0, 'b'};
  SocketAddr ab = SocketAddr::from_abstract_name(Slice<const u8>(name)).unwrap();
  EXPECT_EQ(dbg(ab), "a\\x00b (abstract)");
  EXPECT_TRUE(ab.as_pathname().is_none());
  EXPECT_EQ(ab.as_abstract_name().unwrap().len(), 3u);
  // Family, then the leading NUL that marks an abstract name, then the 3 name bytes: 6 in total.
  // That NUL is counted here but is not part of the name returned.
  EXPECT_EQ(ab.raw_len(), 2u + 1 + 3);
  // 108 name bytes and the leading NUL need 109, one more than the path field holds.
  EXPECT_TRUE(SocketAddr::from_abstract_name(B(std::string(108, 'n'))).is_err());

  // Length 0 means unnamed before the family is looked at, so AF_INET passes there; with a length
  // of 16 the same record is refused.
  sockaddr_un raw{};
  raw.sun_family = AF_INET;
  EXPECT_TRUE(SocketAddr::from_parts(raw, 0).unwrap().is_unnamed());
  auto wrong = SocketAddr::from_parts(raw, 16);
  ASSERT_TRUE(wrong.is_err());
  EXPECT_EQ(S(ktl::format("{}", wrong.err_ref())), "file descriptor did not correspond to a Unix socket");
}

TEST(UnixStream, PairPeerCredAndDebug) {
  auto [a, b] = UnixStream::pair().unwrap();
  a.write_all(B("over the pair")).unwrap();
  u8 buf[13];
  b.read_exact(Slice<u8>(buf)).unwrap();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 13), "over the pair");
  UCred c = b.peer_cred().unwrap();
  EXPECT_EQ(c.uid, ::getuid());
  EXPECT_EQ(c.gid, ::getgid());
  EXPECT_EQ(c.pid, ktl::Some(::getpid()));
  EXPECT_EQ(dbg(c), "UCred { uid: " + std::to_string(::getuid()) + ", gid: " + std::to_string(::getgid()) +
                        ", pid: Some(" + std::to_string(::getpid()) + ") }");
  EXPECT_EQ(dbg(a), "UnixStream { fd: " + std::to_string(a.as_raw_fd()) + ", local: (unnamed), peer: (unnamed) }");
  EXPECT_TRUE(::fcntl(a.as_raw_fd(), F_GETFD) & FD_CLOEXEC);
  // Timeouts as for TCP.
  b.set_read_timeout(Duration::from_millis(10)).unwrap();
  EXPECT_EQ(b.read(Slice<u8>(buf)).unwrap_err().kind(), ErrorKind::WouldBlock);
  EXPECT_EQ(S(ktl::format("{}", b.set_write_timeout(Duration()).unwrap_err())), "cannot set a 0 duration timeout");
  EXPECT_TRUE(b.take_error().unwrap().is_none());
  b.set_passcred(true).unwrap();
  EXPECT_TRUE(b.passcred().unwrap());
  // A peer that is gone: EPIPE, never SIGPIPE, on both send paths.
  { UnixStream gone = std::move(a); }
  EXPECT_EQ(b.write(B("x")).unwrap_err().raw_os_error(), ktl::Some(EPIPE));
  alignas(8) u8 space[32];
  SocketAncillary anc{Slice<u8>(space)};
  IoSlice one[] = {IoSlice(B("y"))};
  EXPECT_EQ(b.send_vectored_with_ancillary(Slice<const IoSlice>(one), anc).unwrap_err().raw_os_error(),
            ktl::Some(EPIPE));
  // SIGPIPE has its default action in this test binary: a writev here
  // would end the process instead of failing.
  EXPECT_EQ(b.write_vectored(Slice<const IoSlice>(one)).unwrap_err().raw_os_error(), ktl::Some(EPIPE));
}

// Another program may bind all 108 bytes of sun_path without a terminator;
// the kernel then reports a length of 111.
TEST(UnixAddr, FullLengthPathBoundElsewhere) {
  char dir[] = "/tmp/ktl-sun-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/";
  path += std::string(108 - path.size(), 'p');
  ASSERT_EQ(path.size(), 108u);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  ::sockaddr_un raw{};
  raw.sun_family = AF_UNIX;
  std::memcpy(raw.sun_path, path.data(), 108);
  ASSERT_EQ(::bind(fd, reinterpret_cast<::sockaddr*>(&raw), sizeof raw), 0) << std::strerror(errno);
  UnixListener l = UnixListener::from_raw_fd(fd);
  SocketAddr a = l.local_addr().unwrap();
  ASSERT_TRUE(a.as_pathname().is_some());
  Slice<const u8> got = a.as_pathname().unwrap().as_os_str().as_encoded_bytes();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.as_ptr()), got.len()), path);
  EXPECT_EQ(a.raw_len(), 110u);  // what goes back to the kernel fits the record
  ::unlink(path.c_str());
  ::rmdir(dir);
}

TEST(UnixListener, BindAcceptAndAddresses) {
  TempPath tp("listener");
  UnixListener l = UnixListener::bind(P(tp.path)).unwrap();
  EXPECT_EQ(dbg(l), "UnixListener { fd: " + std::to_string(l.as_raw_fd()) + ", local: \"" + tp.path + "\" (pathname) }");
  std::thread client([&] {
    UnixStream c = UnixStream::connect(P(tp.path)).unwrap();
    c.write_all(B("hello")).unwrap();
    auto peer = c.peer_addr().unwrap().as_pathname();
    EXPECT_TRUE(peer.is_some());
  });
  auto [s, peer] = l.accept().unwrap();
  // The client connected without binding, so it has no name to report.
  EXPECT_TRUE(peer.is_unnamed());
  s.set_read_timeout(GUARD).unwrap();
  u8 buf[5];
  s.read_exact(Slice<u8>(buf)).unwrap();
  client.join();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "hello");
  SocketAddr mine = s.local_addr().unwrap();  // the views below point into it
  auto local = mine.as_pathname().unwrap().as_os_str().as_bytes();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(local.as_ptr()), local.len()), tp.path);
  // Binding the same path again fails with the OS error.
  EXPECT_EQ(UnixListener::bind(P(tp.path)).unwrap_err().raw_os_error(), ktl::Some(EADDRINUSE));
  UnixListener l2 = l.try_clone().unwrap();
  l2.set_nonblocking(true).unwrap();
  // The error arrives as an item: next() yields a value holding WouldBlock, not the end of the
  // sequence. The mode was set through the clone's descriptor.
  EXPECT_EQ(l2.incoming().next().unwrap().unwrap_err().kind(), ErrorKind::WouldBlock);
}

// Abstract names live in the kernel and not in the file system, so no file is created and TempPath
// is not needed. The process id keeps the name unique among running tests.
TEST(UnixListener, AbstractNames) {
  std::string name = "ktl_test_" + std::to_string(::getpid());
  SocketAddr a = SocketAddr::from_abstract_name(B(name)).unwrap();
  UnixListener l = UnixListener::bind_addr(a).unwrap();
  UnixStream c = UnixStream::connect_addr(a).unwrap();
  auto [s, peer] = l.accept().unwrap();
  (void)peer;
  // Kept in a variable because the name read from it is a view into this address.
  SocketAddr bound = l.local_addr().unwrap();
  auto got = bound.as_abstract_name().unwrap();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.as_ptr()), got.len()), name);
  EXPECT_EQ(c.peer_addr().unwrap(), a);
}

// A file's descriptor sent over a pair reads the same file.
TEST(UnixAncillary, DescriptorPassing) {
  TempPath tp("fdfile");
  int file = ::open(tp.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::write(file, "shared contents", 15), 15);
  auto [a, b] = UnixStream::pair().unwrap();
  alignas(8) u8 out_space[64];
  SocketAncillary out{Slice<u8>(out_space)};
  int fds[] = {file};
  ASSERT_TRUE(out.add_fds(Slice<const int>(fds)));
  // On Linux a stream socket needs at least one byte of ordinary data to carry control data.
  IoSlice data[] = {IoSlice(B("f"))};
  EXPECT_EQ(a.send_vectored_with_ancillary(Slice<const IoSlice>(data), out).unwrap(), 1u);
  ::close(file);

  // The sender's descriptor is closed by now. The message in flight holds its own reference to the
  // open file, so the receiver can still obtain it.
  alignas(8) u8 in_space[64];
  SocketAncillary in{Slice<u8>(in_space)};
  u8 byte;
  IoSliceMut into[] = {IoSliceMut(Slice<u8>(&byte, 1))};
  EXPECT_EQ(b.recv_vectored_with_ancillary(Slice<IoSliceMut>(into), in).unwrap(), 1u);
  EXPECT_FALSE(in.truncated());
  Messages m = in.messages();
  auto first = m.next();
  ASSERT_TRUE(first.is_some());
  auto msg = std::move(first).unwrap();
  ASSERT_TRUE(msg.is_ok());
  ASSERT_EQ(msg.ok_ref().kind(), AncillaryData::Kind::ScmRights);
  ScmRights rights = msg.ok_ref().scm_rights();
  auto got = rights.next();
  ASSERT_TRUE(got.is_some());
  // A new number in this process, now owned by the test, which closes it at the end.
  int fd = got.unwrap();
  EXPECT_TRUE(rights.next().is_none());
  EXPECT_TRUE(m.next().is_none());
  EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);  // MSG_CMSG_CLOEXEC
  char back[16] = {};
  // Both descriptors share one file position, which stands at 15 after the write. A plain read
  // would find the end of the file, so this one names offset 0.
  EXPECT_EQ(::pread(fd, back, 15, 0), 15);
  EXPECT_STREQ(back, "shared contents");
  ::close(fd);
}

TEST(UnixAncillary, BufferRules) {
  int fds[] = {0, 1, 2};
  // A 16-byte header and 12 bytes of data make 28, rounded up to the next multiple of 8: 32.
  EXPECT_EQ(cmsg_space(12), 32u);
  // One byte short of the 32 needed. The message is refused whole and the length stays 0, with no
  // partial entry.
  alignas(8) u8 small[31];
  SocketAncillary s{Slice<u8>(small)};
  EXPECT_FALSE(s.add_fds(Slice<const int>(fds)));
  EXPECT_EQ(s.len(), 0u);
  // Holds two messages of 32 bytes with 16 left over, so a third of the same size must be refused.
  alignas(8) u8 space[80];
  SocketAncillary a{Slice<u8>(space)};
  ASSERT_TRUE(a.add_fds(Slice<const int>(fds)));
  EXPECT_EQ(a.len(), 32u);
  // Three 4-byte ids, 12 bytes like the three descriptors. They are not sent anywhere here, so
  // they need not be real.
  SocketCred cred(7, 8, 9);
  ASSERT_TRUE(a.add_creds(Slice<const SocketCred>(&cred, 1)));
  EXPECT_EQ(a.len(), 32u + 32u);  // CMSG_SPACE(12) again
  // No room for another: unchanged.
  EXPECT_FALSE(a.add_fds(Slice<const int>(fds)));
  EXPECT_EQ(a.len(), 64u);
  Messages m = a.messages();
  auto r1 = std::move(m.next()).unwrap();
  ASSERT_EQ(r1.ok_ref().kind(), AncillaryData::Kind::ScmRights);
  std::vector<int> got;
  for (int fd : r1.ok_ref().scm_rights()) got.push_back(fd);
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));
  auto r2 = std::move(m.next()).unwrap();
  ASSERT_EQ(r2.ok_ref().kind(), AncillaryData::Kind::ScmCredentials);
  ScmCredentials ci = r2.ok_ref().scm_credentials();
  EXPECT_EQ(ci.next().unwrap(), cred);
  EXPECT_TRUE(m.next().is_none());
  EXPECT_EQ(dbg(a), "SocketAncillary { capacity: 80, length: 64, truncated: false }");
  int kinds = 0;
  // Adds 1 for the descriptor message and 2 for the credentials; a message that fails to decode
  // would add 100 and spoil the sum.
  for (auto m2 : a.messages()) kinds += m2.is_ok() ? int(m2.ok_ref().kind()) + 1 : 100;
  EXPECT_EQ(kinds, 1 + 2);  // one of each
  a.clear();
  EXPECT_TRUE(a.is_empty());
  EXPECT_TRUE(a.messages().next().is_none());
  // Another level or type is reported with its numbers.
  struct {
    // 20 is the 16-byte header plus 4 bytes of data; the struct itself is padded to 24, the size
    // of the buffer below.
    ktl::u64 len;
    int level, type;
    int data;
  } foreign = {20, 0, 99, 5};
  alignas(8) u8 raw[24] = {};
  std::memcpy(raw, &foreign, sizeof foreign);
  SocketAncillary f{Slice<u8>(raw)};
  // The wrapper does not count bytes already in its buffer, so the length has to be set before
  // messages() sees them.
  f.set_len(24);
  auto r3 = std::move(f.messages().next()).unwrap();
  ASSERT_TRUE(r3.is_err());
  EXPECT_EQ(r3.err_ref(), (AncillaryError{0, 99}));
}

// The used part of the buffer is anyone's bytes: a header claiming a length
// near 2^64 must end the walk, not wrap the offset to before the buffer.
TEST(UnixAncillary, HugeHeaderLengthStaysInsideTheBuffer) {
  for (ktl::u64 claimed : {~ktl::u64(7), ~ktl::u64(0), ~ktl::u64(0) - 20}) {
    SCOPED_TRACE(claimed);
    // 8 canary bytes, the 128-byte control buffer, 8 canary bytes. The
    // canary before looks like a header length, so a read there would
    // come back as a message.
    alignas(8) u8 mem[8 + 128 + 8];
    std::memset(mem, 0xAB, sizeof mem);
    const ktl::u64 lure = 16;
    std::memcpy(mem, &lure, 8);
    u8* buf = mem + 8;
    std::memset(buf, 0, 128);
    struct { ktl::u64 len; int level, type; } h{claimed, SOL_SOCKET, SCM_RIGHTS};
    std::memcpy(buf, &h, sizeof h);
    SocketAncillary a{Slice<u8>(buf, 128)};
    a.set_len(48);
    Messages m = a.messages();
    auto first = m.next();
    ASSERT_TRUE(first.is_some());
    EXPECT_EQ(std::move(first).unwrap().ok_ref().kind(), AncillaryData::Kind::ScmRights);
    EXPECT_TRUE(m.next().is_none());
    int fds[] = {0, 1, 2};
    bool added = a.add_fds(Slice<const int>(fds));
    EXPECT_EQ(a.len(), added ? 48u + 32u : 48u);
    EXPECT_EQ(std::memcmp(mem, &lure, 8), 0) << "written before the buffer";
    for (int i = 0; i < 8; ++i) EXPECT_EQ(mem[8 + 128 + i], 0xAB) << "written after the buffer";
  }
}

TEST(UnixAncillaryDeathTest, LengthBeyondBufferPanics) {
  alignas(8) u8 space[16];
  SocketAncillary a{Slice<u8>(space)};
  // Setting the length is not itself refused; the panic comes when messages() takes that many
  // bytes from the 16-byte buffer.
  a.set_len(17);
  EXPECT_DEATH((void)a.messages(), "range end index 17 out of range for slice of length 16");
}

TEST(UnixAncillary, TruncatedControlDataAndCredentials) {
  auto [a, b] = UnixStream::pair().unwrap();
  alignas(8) u8 out_space[64];
  SocketAncillary out{Slice<u8>(out_space)};
  int fds[] = {0, 1};
  ASSERT_TRUE(out.add_fds(Slice<const int>(fds)));
  IoSlice data[] = {IoSlice(B("t"))};
  a.send_vectored_with_ancillary(Slice<const IoSlice>(data), out).unwrap();
  // Two descriptors need 16 + 8 = 24 bytes. With 20 the kernel cannot deliver both and marks the
  // control data as truncated.
  alignas(8) u8 tiny[20];  // a header, not the descriptors
  SocketAncillary in{Slice<u8>(tiny)};
  u8 byte;
  IoSliceMut into[] = {IoSliceMut(Slice<u8>(&byte, 1))};
  b.recv_vectored_with_ancillary(Slice<IoSliceMut>(into), in).unwrap();
  EXPECT_TRUE(in.truncated());

  // Credentials: the kernel checks what is sent against the sender.
  b.set_passcred(true).unwrap();
  // Reuses the bytes of the first message, which has been sent. Receiving credentials depends on
  // passcred having been turned on at b beforehand.
  SocketAncillary creds{Slice<u8>(out_space)};
  // The ids must be the process's own, as the kernel rejects others from an unprivileged sender.
  SocketCred me(::getpid(), ::getuid(), ::getgid());
  ASSERT_TRUE(creds.add_creds(Slice<const SocketCred>(&me, 1)));
  a.send_vectored_with_ancillary(Slice<const IoSlice>(data), creds).unwrap();
  alignas(8) u8 in_space[64];
  SocketAncillary got{Slice<u8>(in_space)};
  b.recv_vectored_with_ancillary(Slice<IoSliceMut>(into), got).unwrap();
  EXPECT_FALSE(got.truncated());
  auto m = std::move(got.messages().next()).unwrap();
  ASSERT_EQ(m.ok_ref().kind(), AncillaryData::Kind::ScmCredentials);
  EXPECT_EQ(m.ok_ref().scm_credentials().next().unwrap(), me);
}

TEST(UnixDatagram, BoundUnboundConnectedAndPair) {
  TempPath server_path("dgram");
  UnixDatagram server = UnixDatagram::bind(P(server_path.path)).unwrap();
  server.set_read_timeout(GUARD).unwrap();
  // Has no address of its own, so the server sees an unnamed sender and could not reply to it by
  // path.
  UnixDatagram client = UnixDatagram::unbound().unwrap();
  EXPECT_EQ(client.send_to(B("ping"), P(server_path.path)).unwrap(), 4u);
  u8 buf[8];
  auto [pn, pfrom] = server.peek_from(Slice<u8>(buf)).unwrap();
  EXPECT_EQ(pn, 4u);
  auto [n, from] = server.recv_from(Slice<u8>(buf)).unwrap();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "ping");
  EXPECT_TRUE(from.is_unnamed());
  EXPECT_TRUE(pfrom.is_unnamed());
  // Sets the default destination used by send below, and makes the peer field appear in the debug
  // text.
  client.connect(P(server_path.path)).unwrap();
  EXPECT_EQ(dbg(client), "UnixDatagram { fd: " + std::to_string(client.as_raw_fd()) +
                             ", local: (unnamed), peer: \"" + server_path.path + "\" (pathname) }");
  client.send(B("0123456789")).unwrap();
  // The datagram is longer than the buffers: cut, and reported as such.
  alignas(8) u8 cspace[32];
  SocketAncillary anc{Slice<u8>(cspace)};
  IoSliceMut into[] = {IoSliceMut(Slice<u8>(buf))};
  auto [r, sender] = server.recv_vectored_with_ancillary_from(Slice<IoSliceMut>(into), anc).unwrap();
  // 8 of the 10 bytes fit. The count gives what was stored, and the flag is what reveals that the
  // rest was lost.
  EXPECT_EQ(r.count, 8u);
  EXPECT_TRUE(r.truncated);
  EXPECT_TRUE(sender.is_unnamed());

  auto [x, y] = UnixDatagram::pair().unwrap();
  IoSlice parts[] = {IoSlice(B("ab")), IoSlice(B("cd"))};
  // No message is added, so the send carries no control data; the storage is free again because
  // anc is not used after this point.
  SocketAncillary none{Slice<u8>(cspace)};
  EXPECT_EQ(x.send_vectored_with_ancillary(Slice<const IoSlice>(parts), none).unwrap(), 4u);
  // The two parts were gathered into one datagram, so a single recv returns all 4 bytes.
  EXPECT_EQ(y.recv(Slice<u8>(buf)).unwrap(), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "abcd");
  // Client is already connected to this path, but this form still names its destination
  // explicitly.
  EXPECT_EQ(client.send_vectored_with_ancillary_to(Slice<const IoSlice>(parts), none, P(server_path.path)).unwrap(), 4u);
  EXPECT_EQ(server.recv(Slice<u8>(buf)).unwrap(), 4u);
  y.set_nonblocking(true).unwrap();
  EXPECT_EQ(y.recv(Slice<u8>(buf)).unwrap_err().kind(), ErrorKind::WouldBlock);
  // Nothing was bound under this longer name, so the lookup of the path fails in the kernel.
  EXPECT_EQ(UnixDatagram::unbound().unwrap().send_to(B("x"), P(server_path.path + "-none")).unwrap_err().raw_os_error(),
            ktl::Some(ENOENT));
}

}  // namespace
