// Descriptor ownership, FileDesc operations and vectored buffers.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ktl/heap/fmt/format.hpp"
#include "ktl/system/io/borrowed_buf.hpp"
#include "ktl/system/os/fd/owned.hpp"
#include "ktl/system/internal/fd/unix/file_desc.hpp"
#include "ktl/system/io/io_slice.hpp"

using ktl::io::IoSlice;
using ktl::io::IoSliceMut;
using ktl::os::fd::BorrowedFd;
using ktl::os::fd::OwnedFd;
using ktl::sys::fd::unix::FileDesc;

namespace {
std::string S(const ktl::String& s) { return std::string(s.as_str().sv()); }
// F_GETFD changes nothing and fails on a closed number. It cannot tell whether the number has
// since been reused, so tests avoid opening anything between a close and this check.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }
// Use it only on an open descriptor: the -1 of a failed call has every bit set and would read as
// close-on-exec.
int cloexec_of(int fd) { return ::fcntl(fd, F_GETFD) & FD_CLOEXEC; }
// Holds plain numbers and closes nothing. Each test hands an end to an owner or closes it by hand,
// and must not do both.
struct Pipe {
  int r = -1, w = -1;
  explicit Pipe(int flags = O_CLOEXEC) {
    int p[2];
    EXPECT_EQ(::pipe2(p, flags), 0);
    r = p[0];
    w = p[1];
  }
};
// A temporary file, already unlinked.
int temp_file() {
  char tmpl[] = "/tmp/ktl_fd_XXXXXX";
  int fd = ::mkostemp(tmpl, O_CLOEXEC);
  EXPECT_GE(fd, 0);
  ::unlink(tmpl);
  // The caller receives a bare number and has to wrap it or close it.
  return fd;
}
}  // namespace

TEST(OwnedFd, OwnershipAndConversions) {
  Pipe p;
  {
    OwnedFd o = OwnedFd::from_raw_fd(p.r);
    EXPECT_EQ(o.as_raw_fd(), p.r);
    // A borrowed descriptor carries the same number without the duty to close it, so b going out
    // of scope has no effect on the file.
    BorrowedFd b = o.as_fd();
    EXPECT_EQ(b.as_raw_fd(), p.r);
    EXPECT_EQ(S(ktl::format("{:?}", o)), "OwnedFd { fd: " + std::to_string(p.r) + " }");
    EXPECT_EQ(S(ktl::format("{:?}", b)), "BorrowedFd { fd: " + std::to_string(p.r) + " }");
    // The move takes the duty to close away from o. Both objects die at the end of the block, yet
    // the number is closed once.
    OwnedFd moved = std::move(o);
    EXPECT_EQ(moved.as_raw_fd(), p.r);
    EXPECT_TRUE(is_open(p.r));
  }
  EXPECT_FALSE(is_open(p.r));  // closed once, by the last owner

  // into_raw_fd gives the number away.
  {
    OwnedFd o = OwnedFd::from_raw_fd(p.w);
    // Called on an rvalue because it ends the ownership: o no longer closes anything, and the test
    // has to do so.
    EXPECT_EQ(std::move(o).into_raw_fd(), p.w);
  }
  EXPECT_TRUE(is_open(p.w));
  ::close(p.w);

  // Dropping an owner whose number was closed elsewhere is silent.
  Pipe q;
  ::close(q.w);
  {
    // The close in the destructor fails with EBADF and the failure is dropped. Nothing may open a
    // descriptor before this, or the reused number would be closed instead.
    OwnedFd stale = OwnedFd::from_raw_fd(q.w);
  }
  ::close(q.r);
}

TEST(OwnedFd, OptionalIsOneWord) {
  // The option needs no extra flag: it stores None as -1, a number no open descriptor can have.
  static_assert(sizeof(ktl::Option<OwnedFd>) == 4);
  static_assert(sizeof(ktl::Option<FileDesc>) == 4);
  Pipe p;
  ktl::Option<OwnedFd> none;
  EXPECT_TRUE(none.is_none());
  int raw;
  std::memcpy(&raw, &none, sizeof raw);
  EXPECT_EQ(raw, -1);
  ktl::Option<OwnedFd> some = OwnedFd::from_raw_fd(p.r);
  ASSERT_TRUE(some.is_some());
  EXPECT_EQ(some.unwrap().as_raw_fd(), p.r);
  // take() moves the owner out and leaves None, so the descriptor stays open and now belongs to
  // taken.
  ktl::Option<OwnedFd> taken = some.take();
  EXPECT_TRUE(some.is_none());
  EXPECT_TRUE(is_open(p.r));
  // Assigning None destroys the owner held inside, which closes the descriptor.
  taken = ktl::None;
  EXPECT_FALSE(is_open(p.r));
  ::close(p.w);
}

TEST(OwnedFd, MinusOnePanics) {
  // -1 stands for None in the option above, so an owner or borrower holding it would be
  // indistinguishable from an empty one. All three entry points refuse it.
  EXPECT_DEATH((void)OwnedFd::from_raw_fd(-1), "fd != -1");
  EXPECT_DEATH((void)BorrowedFd::borrow_raw(-1), "fd != -1");
  EXPECT_DEATH((void)FileDesc::from_raw_fd(-1), "fd != -1");
}

TEST(OwnedFd, TryCloneIsCloexecAndAtLeastThree) {
  if (!is_open(0)) {
    // open returns the lowest free number, so when 0 is closed this call fills exactly that slot.
    ASSERT_EQ(::open("/dev/null", O_RDONLY), 0);
  }
  BorrowedFd in = BorrowedFd::borrow_raw(0);
  ktl::io::Result<OwnedFd> c = in.try_clone_to_owned();
  ASSERT_TRUE(c.is_ok());
  int n = c.ok_ref().as_raw_fd();
  // Duplicates must keep clear of 0, 1 and 2, otherwise a copy made while a standard stream is
  // closed would take its place.
  EXPECT_GE(n, 3);
  EXPECT_EQ(cloexec_of(n), FD_CLOEXEC);

  // The originals lack the flag, so finding it on the duplicates proves that cloning set it and
  // did not inherit it.
  Pipe p(0);  // not close-on-exec
  OwnedFd o = OwnedFd::from_raw_fd(p.r);
  ktl::io::Result<OwnedFd> c2 = o.try_clone();
  ASSERT_TRUE(c2.is_ok());
  EXPECT_EQ(cloexec_of(c2.ok_ref().as_raw_fd()), FD_CLOEXEC);
  FileDesc d = FileDesc::from_raw_fd(p.w);
  ktl::io::Result<FileDesc> d2 = d.duplicate();
  ASSERT_TRUE(d2.is_ok());
  EXPECT_GE(d2.ok_ref().as_raw_fd(), 3);
  EXPECT_EQ(cloexec_of(d2.ok_ref().as_raw_fd()), FD_CLOEXEC);
  // Both copies reach the same pipe.
  const ktl::u8 msg[] = {'h', 'i'};
  // Written through one duplicate and read through the other, which shows that both refer to the
  // original pipe.
  ASSERT_EQ(d2.ok_ref().write(ktl::Slice<const ktl::u8>(msg)).ok_ref(), 2u);
  ktl::u8 got[2];
  ASSERT_EQ(::read(c2.ok_ref().as_raw_fd(), got, 2), 2);
  EXPECT_EQ(std::memcmp(got, msg, 2), 0);

  // A closed number reports EBADF.
  int closed = ::dup(p.r);
  ::close(closed);
  // Borrowing a closed number is accepted, as only -1 is refused; the error appears when the
  // system is asked to duplicate it.
  ktl::io::Result<OwnedFd> bad = BorrowedFd::borrow_raw(closed).try_clone_to_owned();
  ASSERT_TRUE(bad.is_err());
  EXPECT_EQ(bad.err_ref().raw_os_error(), ktl::Some(EBADF));
}

TEST(FileDesc, DebugForm) {
  Pipe p;
  FileDesc d = FileDesc::from_raw_fd(p.r);
  std::string n = std::to_string(p.r);
  EXPECT_EQ(S(ktl::format("{:?}", d)), "FileDesc(OwnedFd { fd: " + n + " })");
  // The alternate form indents each nested level by four spaces and ends each entry with a comma.
  EXPECT_EQ(S(ktl::format("{:#?}", d)), "FileDesc(\n    OwnedFd {\n        fd: " + n + ",\n    },\n)");
  ::close(p.w);
}

TEST(FileDesc, ReadWriteAndErrors) {
  Pipe p;
  FileDesc r = FileDesc::from_raw_fd(p.r);
  FileDesc w = FileDesc::from_raw_fd(p.w);
  const ktl::u8 msg[] = "hello";
  // The length of 5 leaves out the literal's terminating zero.
  ASSERT_EQ(w.write(ktl::Slice<const ktl::u8>(msg, 5)).ok_ref(), 5u);
  ktl::u8 buf[16];
  ktl::io::Result<ktl::usize> n = r.read(ktl::Slice<ktl::u8>(buf));
  ASSERT_TRUE(n.is_ok());
  EXPECT_EQ(n.ok_ref(), 5u);
  EXPECT_EQ(std::memcmp(buf, "hello", 5), 0);
  // Writing to the read end fails with EBADF, read on the write end too.
  auto bad = r.write(ktl::Slice<const ktl::u8>(msg, 1));
  ASSERT_TRUE(bad.is_err());
  EXPECT_EQ(bad.err_ref().raw_os_error(), ktl::Some(EBADF));
  // A nonblocking empty pipe reports WouldBlock (no retry).
  ASSERT_TRUE(r.set_nonblocking(true).is_ok());
  // Asks the system directly, so the check does not rely on the class under test.
  EXPECT_NE(::fcntl(p.r, F_GETFL) & O_NONBLOCK, 0);
  auto empty = r.read(ktl::Slice<ktl::u8>(buf));
  ASSERT_TRUE(empty.is_err());
  // The write end is still open, so an empty pipe means "no data yet" and not end of file, which
  // would be a successful read of 0.
  EXPECT_EQ(empty.err_ref().kind(), ktl::io::ErrorKind::WouldBlock);
  ASSERT_TRUE(r.set_nonblocking(false).is_ok());
  EXPECT_EQ(::fcntl(p.r, F_GETFL) & O_NONBLOCK, 0);
}

TEST(FileDesc, SetCloexec) {
  Pipe p(0);
  FileDesc d = FileDesc::from_raw_fd(p.r);
  // Confirms that the flag starts clear; otherwise the check after the call would prove nothing.
  EXPECT_EQ(cloexec_of(p.r), 0);
  ASSERT_TRUE(d.set_cloexec().is_ok());
  EXPECT_EQ(cloexec_of(p.r), FD_CLOEXEC);
  ASSERT_TRUE(d.set_cloexec().is_ok());  // already set: unchanged
  EXPECT_EQ(cloexec_of(p.r), FD_CLOEXEC);
  ::close(p.w);
}

TEST(FileDesc, VectoredCallsPassAtMost1024Buffers) {
  Pipe p;
  FileDesc r = FileDesc::from_raw_fd(p.r);
  FileDesc w = FileDesc::from_raw_fd(p.w);
  static_assert(ktl::sys::fd::unix::max_iov() == 1024);
  // 2000 one-byte buffers: writev moves only the first 1024.
  std::vector<ktl::u8> src(2000);
  // Multiplying by 7 makes neighbouring bytes differ, and the pattern repeats only after 256
  // bytes, so a shifted or skipped buffer shows up.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<ktl::u8>(i * 7);
  std::vector<IoSlice> out;
  // Each slice points into src, so src must not be resized while out is in use.
  for (size_t i = 0; i < src.size(); ++i) out.emplace_back(ktl::Slice<const ktl::u8>(&src[i], 1));
  auto wn = w.write_vectored(ktl::Slice<const IoSlice>(out.data(), out.size()));
  ASSERT_TRUE(wn.is_ok());
  // A short count is a success here: passing all 2000 buffers would make the system reject the
  // whole call, so the list is cut and the caller sends the rest.
  EXPECT_EQ(wn.ok_ref(), 1024u);
  // Put the rest in, so 2000 bytes are available to one readv.
  ASSERT_EQ(::write(p.w, src.data() + 1024, 976), 976);
  // The filler makes untouched bytes visible. src[1024] is 1024 * 7 = 7168, which is 0 as a byte,
  // so it cannot be mistaken for 0xEE.
  std::vector<ktl::u8> dst(2000, 0xEE);
  std::vector<IoSliceMut> in;
  for (size_t i = 0; i < dst.size(); ++i) in.emplace_back(ktl::Slice<ktl::u8>(&dst[i], 1));
  auto rn = r.read_vectored(ktl::Slice<IoSliceMut>(in.data(), in.size()));
  ASSERT_TRUE(rn.is_ok());
  EXPECT_EQ(rn.ok_ref(), 1024u);
  EXPECT_EQ(std::memcmp(dst.data(), src.data(), 1024), 0);
  EXPECT_EQ(dst[1024], 0xEE);  // the buffers past 1024 were not handed over
  EXPECT_TRUE(FileDesc::is_read_vectored() && FileDesc::is_write_vectored());
}

TEST(FileDesc, PositionalCalls) {
  FileDesc f = FileDesc::from_raw_fd(temp_file());
  const ktl::u8 abc[] = {'a', 'b', 'c', 'd', 'e', 'f'};
  // Starts at offset 10 in an empty file, so bytes 0 to 9 become a gap that reads as zeros until
  // something is written there.
  ASSERT_EQ(f.write_at(ktl::Slice<const ktl::u8>(abc), 10).ok_ref(), 6u);
  ktl::u8 two[2], four[4];
  IoSlice parts[] = {IoSlice(ktl::Slice<const ktl::u8>(abc, 2)), IoSlice(ktl::Slice<const ktl::u8>(abc + 4, 2))};
  // Joins "ab" and "ef" into "abef" at offset 0, well short of the data at 10.
  ASSERT_EQ(f.write_vectored_at(ktl::Slice<const IoSlice>(parts), 0).ok_ref(), 4u);
  IoSliceMut into[] = {IoSliceMut(ktl::Slice<ktl::u8>(two)), IoSliceMut(ktl::Slice<ktl::u8>(four))};
  // The 6 bytes from offset 10 fill the buffers in order: 2 go into two and 4 into four.
  ASSERT_EQ(f.read_vectored_at(ktl::Slice<IoSliceMut>(into), 10).ok_ref(), 6u);
  EXPECT_EQ(std::memcmp(two, "ab", 2), 0);
  EXPECT_EQ(std::memcmp(four, "cdef", 4), 0);
  ktl::u8 head[4];
  ASSERT_EQ(f.read_at(ktl::Slice<ktl::u8>(head), 0).ok_ref(), 4u);
  EXPECT_EQ(std::memcmp(head, "abef", 4), 0);
  // The file position was never moved.
  EXPECT_EQ(::lseek(f.as_raw_fd(), 0, SEEK_CUR), 0);
  // A pipe is not seekable.
  Pipe p;
  FileDesc pr = FileDesc::from_raw_fd(p.r);
  auto sp = pr.read_at(ktl::Slice<ktl::u8>(head), 0);
  ASSERT_TRUE(sp.is_err());
  // Positional calls need a seekable file, so the system refuses a pipe even though an ordinary
  // read would work on it.
  EXPECT_EQ(sp.err_ref().kind(), ktl::io::ErrorKind::NotSeekable);
  ::close(p.w);
}

TEST(FileDesc, ReadBufIntoTheUnfilledPart) {
  Pipe p;
  FileDesc r = FileDesc::from_raw_fd(p.r);
  ASSERT_EQ(::write(p.w, "abcdef", 6), 6);
  ktl::u8 storage[16];
  ktl::io::BorrowedBuf buf(storage, sizeof storage);
  ASSERT_TRUE(r.read_buf(buf.unfilled()).is_ok());
  EXPECT_EQ(buf.len(), 6u);
  EXPECT_EQ(buf.init_len(), 6u);
  EXPECT_EQ(std::memcmp(buf.filled().as_ptr(), "abcdef", 6), 0);
  ASSERT_EQ(::write(p.w, "gh", 2), 2);
  // The cursor begins after the 6 bytes already there, so the second read appends and the length
  // becomes 8.
  ASSERT_TRUE(r.read_buf(buf.unfilled()).is_ok());
  EXPECT_EQ(buf.len(), 8u);
  EXPECT_EQ(std::memcmp(buf.filled().as_ptr(), "abcdefgh", 8), 0);
  ::close(p.w);
  ASSERT_TRUE(r.read_buf(buf.unfilled()).is_ok());  // end of file: nothing added
  EXPECT_EQ(buf.len(), 8u);

  FileDesc f = FileDesc::from_raw_fd(temp_file());
  ASSERT_EQ(::write(f.as_raw_fd(), "0123456789", 10), 10);
  ktl::u8 s2[4];
  ktl::io::BorrowedBuf b2(s2, sizeof s2);
  ASSERT_TRUE(f.read_buf_at(b2.unfilled(), 5).is_ok());
  // Reading starts at '5' and stops when the 4-byte buffer is full, which leaves the '9' unread.
  EXPECT_EQ(b2.len(), 4u);
  EXPECT_EQ(std::memcmp(s2, "5678", 4), 0);
  ktl::u8 s3[4];
  ktl::io::BorrowedBuf b3(s3, sizeof s3);
  auto bad = r.read_buf_at(b3.unfilled(), 0);  // a pipe has no positions
  ASSERT_TRUE(bad.is_err());
  EXPECT_EQ(bad.err_ref().kind(), ktl::io::ErrorKind::NotSeekable);
  // A failed read must not advance the buffer, or unset bytes would count as data.
  EXPECT_EQ(b3.len(), 0u);
}

TEST(FileDesc, ReadToEndAppends) {
  Pipe p;
  FileDesc r = FileDesc::from_raw_fd(p.r);
  // Larger than the usual 64 KiB pipe buffer, so the writer blocks until someone reads. That is
  // why it runs in its own thread.
  std::vector<ktl::u8> data(300000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<ktl::u8>(i % 251);
  std::thread writer([&] {
    size_t off = 0;
    // A write may take only part of the data, so the loop continues from off. Closing the end
    // afterwards is what lets read_to_end finish; without it the reader would wait forever.
    while (off < data.size()) {
      ssize_t n = ::write(p.w, data.data() + off, data.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::close(p.w);
  });
  ktl::Vec<ktl::u8> buf;
  buf.push(42);
  ktl::io::Result<ktl::usize> n = r.read_to_end(buf);
  writer.join();
  ASSERT_TRUE(n.is_ok());
  // The count covers only the new bytes, while the length also includes the 42 that was there
  // before.
  EXPECT_EQ(n.ok_ref(), data.size());
  ASSERT_EQ(buf.len(), data.size() + 1);
  EXPECT_EQ(buf[0], 42);
  EXPECT_EQ(std::memcmp(buf.as_ptr() + 1, data.data(), data.size()), 0);
  // At end of file: nothing more.
  EXPECT_EQ(r.read_to_end(buf).ok_ref(), 0u);
}

TEST(IoSlice, LayoutIsIovec) {
  // Equal size and field order are what allow an array of slices to be passed to readv and writev
  // as an iovec array without conversion.
  static_assert(sizeof(IoSlice) == sizeof(iovec) && sizeof(IoSliceMut) == sizeof(iovec));
  ktl::u8 b[3] = {1, 2, 3};
  IoSliceMut m{ktl::Slice<ktl::u8>(b)};
  iovec v;
  std::memcpy(&v, &m, sizeof v);
  EXPECT_EQ(v.iov_base, static_cast<void*>(b));
  EXPECT_EQ(v.iov_len, 3u);
  EXPECT_EQ(S(ktl::format("{:?}", m)), "[1, 2, 3]");
}

TEST(IoSlice, AdvanceAndAdvanceSlices) {
  ktl::u8 storage[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  // Builds an empty buffer, then 3 bytes, then 5, together 0 to 7. The returned list points into
  // v, so v must outlive it.
  auto make = [&](std::vector<IoSlice>& v) {
    v = {IoSlice(ktl::Slice<const ktl::u8>(storage, 0)), IoSlice(ktl::Slice<const ktl::u8>(storage, 3)),
         IoSlice(ktl::Slice<const ktl::u8>(storage + 3, 5))};
    return ktl::Slice<IoSlice>(v.data(), v.size());
  };
  struct Row {
    size_t n;
    size_t left;       // buffers left
    size_t first_len;  // length of the first one
    int first_byte;
  } rows[] = {{0, 2, 3, 0}, {1, 2, 2, 1}, {3, 1, 5, 3}, {4, 1, 4, 4}, {8, 0, 0, -1}};
  for (const Row& r : rows) {
    std::vector<IoSlice> v;
    ktl::Slice<IoSlice> list = make(v);
    // Changes list itself as well as the first remaining slice, so a write loop can pass the same
    // list again.
    IoSlice::advance_slices(list, r.n);
    ASSERT_EQ(list.len(), r.left) << r.n;
    // With no buffers left there is no first one to look at, hence the -1 in that row.
    if (r.left) {
      EXPECT_EQ(list[0].len(), r.first_len) << r.n;
      EXPECT_EQ(list[0].as_slice()[0], r.first_byte) << r.n;
    }
  }
  // The buffers hold 8 bytes in all, so 9 is one too many and must stop the program instead of
  // running past the end.
  EXPECT_DEATH(
      {
        std::vector<IoSlice> v;
        ktl::Slice<IoSlice> list = make(v);
        IoSlice::advance_slices(list, 9);
      },
      "advancing io slices beyond their length");

  // The mutable form and plain advance.
  IoSliceMut m[] = {IoSliceMut(ktl::Slice<ktl::u8>(storage, 2)), IoSliceMut(ktl::Slice<ktl::u8>(storage + 2, 2))};
  ktl::Slice<IoSliceMut> ml(m);
  // 3 bytes use up the first 2-byte buffer and half of the second, so one buffer of length 1
  // remains, holding the value 3.
  IoSliceMut::advance_slices(ml, 3);
  ASSERT_EQ(ml.len(), 1u);
  EXPECT_EQ(ml[0].len(), 1u);
  EXPECT_EQ(ml[0].as_slice()[0], 3);
  IoSlice one(ktl::Slice<const ktl::u8>(storage, 4));
  // Advancing by exactly the length is allowed and leaves an empty slice; one byte further is a
  // panic.
  one.advance(4);
  EXPECT_TRUE(one.is_empty());
  EXPECT_DEATH(one.advance(1), "advancing IoSlice beyond its length");
  IoSliceMut two(ktl::Slice<ktl::u8>(storage, 1));
  EXPECT_DEATH(two.advance(2), "advancing IoSlice beyond its length");
}
