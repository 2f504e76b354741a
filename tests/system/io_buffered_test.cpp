// BufReader, BufWriter, LineWriter and LineWriterShim.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ktl/ktl.hpp"
#include "ktl/system/io/buffered/buf_reader.hpp"
#include "ktl/system/io/buffered/buf_writer.hpp"
#include "ktl/system/io/buffered/line_writer.hpp"
#include "ktl/system/io/cursor.hpp"
#include "ktl/system/io/impls.hpp"

using namespace ktl;

namespace {

// Borrows the text without its closing NUL. A NUL inside the text would end it early, since the
// length comes from strlen.
Slice<const u8> bytes(const char* s) { return Slice<const u8>(reinterpret_cast<const u8*>(s), strlen(s)); }
std::string text(Slice<const u8> s) { return std::string(reinterpret_cast<const char*>(s.as_ptr()), s.len()); }

// Records every write call; accepts at most `limit` bytes per call.
class Recorder final : public io::Write {
 public:
  // Only the accepted part is recorded, so calls shows what reached the sink. A limit of 0 reports
  // success with zero bytes, while fail returns an error and records nothing.
  io::Result<usize> write(Slice<const u8> buf) override {
    if (fail) return Err(io::Error(io::ErrorKind::BrokenPipe));
    usize n = std::min(limit, buf.len());
    calls.push_back(text(buf.slice_to(n)));
    return n;
  }
  io::Result<void> flush() override {
    ++flushes;
    return Ok();
  }
  std::string all() const {
    std::string s;
    for (auto& c : calls) s += c;
    return s;
  }
  std::vector<std::string> calls;
  // The largest usize, so by default a write is accepted whole.
  usize limit = ~usize(0);
  bool fail = false;
  int flushes = 0;
};

// A reader that records the sizes it was offered.
class Source final : public io::Read, public io::Seek {
 public:
  explicit Source(std::string d) : data(std::move(d)) {}
  // Reading at the end copies nothing and returns 0, the end-of-stream signal. The subtraction is
  // unsigned, so pos must not exceed the data size.
  io::Result<usize> read(Slice<u8> buf) override {
    offered.push_back(buf.len());
    usize n = std::min(buf.len(), data.size() - pos);
    memcpy(buf.as_ptr(), data.data() + pos, n);
    pos += n;
    return n;
  }
  // Start takes its absolute value from f.start; the other kinds add the signed offset to the end
  // or to the current position. The counter lets tests prove that a seek was avoided.
  io::Result<u64> seek(io::SeekFrom f) override {
    ++seeks;
    i64 base = f.kind == io::SeekFrom::Kind::Start ? 0 : f.kind == io::SeekFrom::Kind::End ? i64(data.size()) : i64(pos);
    pos = f.kind == io::SeekFrom::Kind::Start ? f.start : u64(base + f.offset);
    return u64(pos);
  }
  std::string data;
  size_t pos = 0;
  int seeks = 0;
  std::vector<usize> offered;
};

}  // namespace

TEST(BufWriterTest, CapacityEightSequence) {
  Recorder rec;
  {
    io::BufWriter<Recorder&> w(rec, 8);
    EXPECT_EQ(w.write(bytes("abc")).unwrap(), 3u);
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_EQ(w.write(bytes("12345678")).unwrap(), 8u);  // flushes 3, then straight through
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"abc", "12345678"}));
    EXPECT_EQ(w.write(bytes("wxyz")).unwrap(), 4u);
    EXPECT_EQ(w.write(bytes("0123")).unwrap(), 4u);  // exactly the spare capacity: buffered via the cold path
    EXPECT_EQ(w.buffer().len(), 8u);
    EXPECT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(format("{:?}", io::BufferFill{w.buffer().len(), w.capacity()}), str("8/8"));
  }
  EXPECT_EQ(rec.all(), "abc12345678wxyz0123");  // the drop flushed
}

TEST(BufWriterTest, FlushErrorsAndIntoInner) {
  Recorder zero;
  zero.limit = 0;
  io::BufWriter<Recorder> w(std::move(zero), 8);
  ASSERT_TRUE(w.write(bytes("ab")).is_ok());
  auto r = w.flush();
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.err_ref().kind(), io::ErrorKind::WriteZero);
  EXPECT_EQ(format("{}", r.err_ref()), str("failed to write the buffered data"));
  EXPECT_EQ(w.buffer().len(), 2u);  // unwritten bytes stay
  auto inner = std::move(w).into_inner();
  ASSERT_TRUE(inner.is_err());
  auto back = std::move(inner).unwrap_err_unchecked().into_inner();  // the BufWriter, intact
  EXPECT_EQ(back.buffer().len(), 2u);
  back.get_mut().limit = 1;
  auto parts = std::move(back).into_parts();  // nothing flushed
  EXPECT_EQ(parts.buffer.ok_ref().len(), 2u);
  EXPECT_EQ(parts.inner.all(), "");
}

TEST(BufWriterTest, PartialFlushKeepsOnlyUnwrittenBytes) {
  Recorder rec;
  // Seven bytes at three per call need three writes, and the sink itself is flushed once after
  // them.
  rec.limit = 3;
  io::BufWriter<Recorder&> w(rec, 16);
  ASSERT_TRUE(w.write(bytes("abcdefg")).is_ok());
  ASSERT_TRUE(w.flush().is_ok());
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"abc", "def", "g"}));
  EXPECT_EQ(rec.flushes, 1);
  EXPECT_TRUE(w.buffer().is_empty());
}

TEST(BufWriterTest, DropIgnoresFailures) {
  Recorder broken;
  broken.fail = true;
  {
    io::BufWriter<Recorder&> w(broken, 8);
    // This succeeds because the byte is only buffered; the broken sink is first reached when w is
    // destroyed.
    ASSERT_TRUE(w.write(bytes("x")).is_ok());
  }
  SUCCEED();
}

TEST(LineWriterTest, CompletedLinesGoOutInOneCall) {
  Recorder rec;
  io::LineWriter<Recorder&> lw(rec, 16);
  // Everything up to the last newline goes out, and "cd" waits for its own newline. The count
  // covers both parts.
  EXPECT_EQ(lw.write(bytes("ab\ncd")).unwrap(), 5u);
  EXPECT_EQ(rec.calls, std::vector<std::string>{"ab\n"});
  EXPECT_EQ(lw.write(bytes("ef")).unwrap(), 2u);
  EXPECT_EQ(rec.calls.size(), 1u);  // still buffered
  ASSERT_TRUE(lw.write_all(bytes("g\nh")).is_ok());
  EXPECT_EQ(rec.calls.back(), "cdefg\n");  // buffered bytes and the new line in one write
  ASSERT_TRUE(lw.flush().is_ok());
  EXPECT_EQ(rec.all(), "ab\ncdefg\nh");
}

TEST(LineWriterTest, PartlyWrittenLineIsRetriedFirst) {
  Recorder rec;
  rec.limit = 2;
  io::LineWriter<Recorder&> lw(rec, 16);
  // All five bytes count as taken: the sink took two, and the rest of the finished line fits in
  // the buffer.
  EXPECT_EQ(lw.write(bytes("abcd\n")).unwrap(), 5u);  // 2 written, "cd\n" buffered
  EXPECT_EQ(rec.calls, std::vector<std::string>{"ab"});
  rec.limit = 100;
  // The buffer ends in a newline, so that finished line is sent before new data is added. The x
  // itself stays buffered.
  EXPECT_EQ(lw.write(bytes("x")).unwrap(), 1u);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"ab", "cd\n"}));
}

TEST(BufReaderTest, LargeReadsBypassTheBuffer) {
  Source src(std::string(100, 'z'));
  io::BufReader<Source&> r(src, 16);
  u8 big[32];
  EXPECT_EQ(r.read(Slice<u8>(big)).unwrap(), 32u);
  EXPECT_EQ(src.offered, std::vector<usize>{32});  // straight into the destination
  u8 small[4];
  EXPECT_EQ(r.read(Slice<u8>(small)).unwrap(), 4u);
  EXPECT_EQ(src.offered.back(), 16u);  // a refill of the whole buffer
  EXPECT_EQ(r.buffer().len(), 12u);
  EXPECT_EQ(format("{:?}", io::BufferFill{r.buffer().len(), r.capacity()}), str("12/16"));
}

TEST(BufReaderTest, SeekRelativeKeepsBufferInsideItsRange) {
  std::string d;
  for (int i = 0; i < 64; ++i) d += char('A' + i % 26);
  Source src(d);
  io::BufReader<Source&> r(src, 16);
  u8 one[1];
  ASSERT_TRUE(r.read(Slice<u8>(one)).is_ok());  // buffer holds 0..16, pos 1
  // Position 1 + 10 = 11 lies inside the buffered range; the read moves to 12, and the step of -12
  // then returns to 0.
  ASSERT_TRUE(r.seek_relative(10).is_ok());
  EXPECT_EQ(src.seeks, 0);
  ASSERT_TRUE(r.read(Slice<u8>(one)).is_ok());
  EXPECT_EQ(one[0], u8(d[11]));
  ASSERT_TRUE(r.seek_relative(-12).is_ok());
  EXPECT_EQ(src.seeks, 0);
  ASSERT_TRUE(r.read(Slice<u8>(one)).is_ok());
  EXPECT_EQ(one[0], u8(d[0]));
  // The target is 1 + 16 = 17. The source already stands at 16 with 15 bytes unread, so the seek
  // must allow for those.
  ASSERT_TRUE(r.seek_relative(16).is_ok());  // one step outside: the inner reader seeks
  EXPECT_EQ(src.seeks, 1);
  EXPECT_TRUE(r.buffer().is_empty());
  ASSERT_TRUE(r.read(Slice<u8>(one)).is_ok());
  EXPECT_EQ(one[0], u8(d[17]));
  // The refill took the source to 33, and 15 bytes are still unread: 33 - 15 = 18.
  EXPECT_EQ(r.stream_position().unwrap(), 18u);
}

TEST(BufReaderTest, LinesAndReadToString) {
  Source src("first\nsecond\r\nthird");
  // With four bytes per refill the first line spans two of them. The second also brings "se",
  // which read_to_string must deliver before reading on.
  io::BufReader<Source&> r(src, 4);
  String line;
  EXPECT_EQ(r.read_line(line).unwrap(), 6u);
  EXPECT_EQ(line.as_str(), str("first\n"));
  String rest = String::from(">");
  EXPECT_EQ(r.read_to_string(rest).unwrap(), 13u);
  EXPECT_EQ(rest.as_str(), str(">second\r\nthird"));
}
