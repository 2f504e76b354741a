// FdStream: a FileDesc seen through the stream interfaces.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ktl/heap/fmt/format.hpp"
#include "ktl/system/io/borrowed_buf.hpp"
#include "ktl/system/io/buffered/buf_reader.hpp"
#include "ktl/system/io/buffered/buf_writer.hpp"
#include "ktl/system/sys/fd/unix/fd_stream.hpp"

using ktl::io::IoSlice;
using ktl::io::IoSliceMut;
using ktl::sys::fd::unix::FdStream;
using ktl::sys::fd::unix::FileDesc;

namespace {
std::string S(const ktl::String& s) { return std::string(s.as_str().sv()); }
ktl::Slice<const ktl::u8> B(const char* s) {
  return ktl::Slice<const ktl::u8>(reinterpret_cast<const ktl::u8*>(s), std::strlen(s));
}
// Owns both ends, so each is closed when the Pipe dies unless a test has given its number away
// first.
struct Pipe {
  FileDesc r, w;
  static Pipe make() {
    int p[2];
    EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
    return Pipe{FileDesc::from_raw_fd(p[0]), FileDesc::from_raw_fd(p[1])};
  }
};
FileDesc temp_file() {
  char tmpl[] = "/tmp/ktl_fd_stream_XXXXXX";
  int fd = ::mkostemp(tmpl, O_CLOEXEC);
  EXPECT_GE(fd, 0);
  ::unlink(tmpl);
  // The name is already removed, so the file's data lasts only until this descriptor and any
  // duplicates are closed.
  return FileDesc::from_raw_fd(fd);
}
// Reads from the current file position, so callers rewind first. The loop ends at end of file and
// also on an error.
std::string drain(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}
}  // namespace

// Through the interfaces (as the generic stream code sees it), every call
// reaches the same descriptor.
TEST(FdStream, ReadAndWriteThroughTheInterfaces) {
  Pipe p = Pipe::make();
  FdStream ws(p.w);
  // The calls go through the base reference on purpose, to exercise the overrides that generic
  // stream code would reach.
  ktl::io::Write& w = ws;
  EXPECT_TRUE(w.is_write_vectored());
  ASSERT_TRUE(w.write_all(B("head ")).is_ok());
  ASSERT_TRUE(ktl::write(w, "{}-{:>3}|", 42, "x").is_ok());
  const ktl::u8 a[] = {'a', 'b'}, c[] = {'c'};
  // The empty middle slice adds nothing to the count: 2 + 0 + 1 gives 3.
  IoSlice parts[] = {IoSlice(ktl::Slice<const ktl::u8>(a)), IoSlice(ktl::Slice<const ktl::u8>()),
                     IoSlice(ktl::Slice<const ktl::u8>(c))};
  ASSERT_EQ(w.write_vectored(ktl::Slice<const IoSlice>(parts)).ok_ref(), 3u);  // one writev
  ASSERT_TRUE(w.flush().is_ok());
  // The stream is a view that refers to the caller's descriptor, so p.w must stay in place while
  // ws is in use.
  EXPECT_EQ(&ws.get_ref(), &p.w);

  FdStream rs(p.r);
  ktl::io::Read& r = rs;
  EXPECT_TRUE(r.is_read_vectored());
  ktl::u8 five[5];
  // The pipe now holds "head 42-  x|abc", 15 bytes. This takes 5, the scattered read takes 5 more,
  // and "x|abc" is left for read_to_end.
  ASSERT_TRUE(r.read_exact(ktl::Slice<ktl::u8>(five)).is_ok());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(five), 5), "head ");
  ktl::u8 x[2], y[3];
  IoSliceMut into[] = {IoSliceMut(ktl::Slice<ktl::u8>(x)), IoSliceMut(ktl::Slice<ktl::u8>(y))};
  ASSERT_EQ(r.read_vectored(ktl::Slice<IoSliceMut>(into)).ok_ref(), 5u);  // one readv scatters
  EXPECT_EQ(std::string(reinterpret_cast<char*>(x), 2) + std::string(reinterpret_cast<char*>(y), 3), "42-  ");
  ::close(std::move(p.w).into_raw_fd());  // end of stream for the reader
  ktl::Vec<ktl::u8> rest;
  rest.push('>');
  // Returns the 5 bytes appended, not the final length of 6; the '>' pushed earlier must survive.
  ASSERT_EQ(r.read_to_end(rest).ok_ref(), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rest.as_ptr()), rest.len()), ">x|abc");
  EXPECT_EQ(r.read(ktl::Slice<ktl::u8>(five)).ok_ref(), 0u);
  ktl::u8 one[1];
  auto eof = r.read_exact(ktl::Slice<ktl::u8>(one));
  // A plain read reports the end as 0 bytes, but read_exact has to fail because it cannot fill its
  // buffer.
  ASSERT_TRUE(eof.is_err());
  EXPECT_EQ(eof.err_ref().kind(), ktl::io::ErrorKind::UnexpectedEof);
}

// read_buf hands the uninitialised tail to the kernel as it is: only the
// bytes read count as initialised.
TEST(FdStream, ReadBufDoesNotZeroTheTail) {
  Pipe p = Pipe::make();
  ASSERT_EQ(::write(p.w.as_raw_fd(), "abc", 3), 3);
  ktl::u8 storage[64];
  ktl::io::BorrowedBuf buf(storage, sizeof storage);
  FdStream s(p.r);
  ASSERT_TRUE(s.read_buf(buf.unfilled()).is_ok());
  EXPECT_EQ(buf.len(), 3u);
  // Zeroing the tail before the read would make this 64 instead of 3.
  EXPECT_EQ(buf.init_len(), 3u);
  EXPECT_EQ(std::memcmp(buf.filled().as_ptr(), "abc", 3), 0);
}

TEST(FdStream, ErrorsComeBackUnchanged) {
  Pipe p = Pipe::make();
  // Each view sits on the wrong end of the pipe, so every call fails in the kernel with EBADF.
  FdStream on_read_end(p.r), on_write_end(p.w);
  auto w = on_read_end.write(B("z"));
  ASSERT_TRUE(w.is_err());
  EXPECT_EQ(w.err_ref().raw_os_error(), ktl::Some(EBADF));
  ktl::u8 b[4];
  auto r = on_write_end.read(ktl::Slice<ktl::u8>(b));
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.err_ref().raw_os_error(), ktl::Some(EBADF));
  ktl::Vec<ktl::u8> v;
  auto all = on_write_end.read_to_end(v);
  ASSERT_TRUE(all.is_err());
  EXPECT_EQ(all.err_ref().raw_os_error(), ktl::Some(EBADF));
  // A failure on the first read must leave the vector's length as it was.
  EXPECT_EQ(v.len(), 0u);
  // write_all reports the first failure (no retry of a real error).
  auto wa = on_read_end.write_all(B("abc"));
  ASSERT_TRUE(wa.is_err());
  EXPECT_EQ(wa.err_ref().raw_os_error(), ktl::Some(EBADF));
}

namespace {
// Does nothing but has to exist: the default action of SIGUSR1 ends the process, and an ignored
// signal would not interrupt the read.
void on_usr1(int) {}
}  // namespace

// A signal that interrupts the blocked read makes it fail with EINTR;
// read_to_end repeats it and still returns everything.
TEST(FdStream, ReadToEndRetriesInterruptedReads) {
  struct sigaction sa = {}, old = {};
  sa.sa_handler = on_usr1;  // no SA_RESTART: the blocked read returns EINTR
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);
  Pipe p = Pipe::make();
  // Taken before the thread starts, so that the signals go to the thread that will be blocked in
  // read.
  pthread_t reader = pthread_self();
  std::atomic<bool> done{false};
  std::thread t([&] {
    // Five signals, 20 ms apart, arrive while the pipe is still empty. Three more follow the data,
    // so the wait for end of file is interrupted as well.
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      pthread_kill(reader, SIGUSR1);
    }
    ASSERT_EQ(::write(p.w.as_raw_fd(), "late data", 9), 9);
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      pthread_kill(reader, SIGUSR1);
    }
    ::close(std::move(p.w).into_raw_fd());
    done = true;
  });
  ktl::Vec<ktl::u8> v;
  auto n = FdStream(p.r).read_to_end(v);
  // The thread is joined before the old handler returns, so no late signal can meet the default
  // action.
  t.join();
  ::sigaction(SIGUSR1, &old, nullptr);
  ASSERT_TRUE(n.is_ok()) << S(ktl::format("{}", n.err_ref()));
  EXPECT_TRUE(done.load());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.as_ptr()), v.len()), "late data");
}

// The buffered wrappers over the view, over a file: many small writes reach
// the file in order, and lines read back as written.
TEST(FdStream, UnderBufferedWrappers) {
  FileDesc f = temp_file();
  std::string expect;
  {
    // With room for only 64 bytes and lines of 7 to 9 bytes, the writer has to empty its buffer
    // many times along the way.
    ktl::io::BufWriter<FdStream> out(FdStream(f), 64);
    for (int i = 0; i < 500; ++i) {
      ASSERT_TRUE(ktl::write(out, "line {}\n", i).is_ok());
      expect += "line " + std::to_string(i) + "\n";
    }
    EXPECT_LT(out.buffer().len(), 64u);
    // Flushed explicitly so that a failure is seen here, before the writer is destroyed.
    ASSERT_TRUE(out.flush().is_ok());
  }
  // Writer and reader share one descriptor and so one file position, which now stands at the end.
  ASSERT_EQ(::lseek(f.as_raw_fd(), 0, SEEK_SET), 0);
  {
    ktl::io::BufReader<FdStream> in(FdStream(f), 100);
    ktl::String line;
    std::string got;
    int lines = 0;
    for (;;) {
      line.clear();
      ktl::usize n = in.read_line(line).unwrap();
      // Zero means end of file. An empty line would still count its newline.
      if (n == 0) break;
      got += S(line);
      ++lines;
    }
    EXPECT_EQ(lines, 500);
    EXPECT_EQ(got, expect);
  }
  ASSERT_EQ(::lseek(f.as_raw_fd(), 0, SEEK_SET), 0);
  // Checks the file again with plain reads, so matching mistakes in the two wrappers cannot hide
  // each other.
  EXPECT_EQ(drain(f.as_raw_fd()), expect);
}

TEST(FdStream, DebugForm) {
  Pipe p = Pipe::make();
  FdStream s(p.r);
  // The view prints the descriptor it refers to, nested in its own name.
  EXPECT_EQ(S(ktl::format("{:?}", s)),
            "FdStream(FileDesc(OwnedFd { fd: " + std::to_string(p.r.as_raw_fd()) + " }))");
}
