// The stream interfaces' default algorithms and the in-memory streams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ktl/ktl.hpp"
#include "ktl/system/io/adapters.hpp"
#include "ktl/system/io/copy.hpp"
#include "ktl/system/io/cursor.hpp"
#include "ktl/system/io/impls.hpp"
#include "ktl/system/io/util.hpp"

using namespace ktl;

namespace {

Slice<const u8> bytes(const char* s) { return Slice<const u8>(reinterpret_cast<const u8*>(s), strlen(s)); }
std::string text(Slice<const u8> s) { return std::string(reinterpret_cast<const char*>(s.as_ptr()), s.len()); }
std::string msg(const io::Error& e) { return std::string(format("{}", e)); }

// A scripted reader: each call returns the next chunk (or an error), then EOF.
class Script final : public io::Read {
 public:
  // An interrupted step ignores its data and yields one error.
  struct Step {
    std::string data;
    bool interrupted = false;
  };
  explicit Script(std::vector<Step> steps) : steps_(std::move(steps)) {}
  // A chunk larger than the buffer is handed out over several calls. An interrupted step is passed
  // before the error returns, so a retry reaches the next step. The offered size is recorded
  // first, so calls that fail or hit the end show up too.
  io::Result<usize> read(Slice<u8> buf) override {
    offered.push_back(buf.len());
    if (next_ == steps_.size()) return usize(0);
    Step& s = steps_[next_];
    if (s.interrupted) {
      ++next_;
      return Err(io::Error(io::ErrorKind::Interrupted));
    }
    usize n = std::min(buf.len(), s.data.size());
    memcpy(buf.as_ptr(), s.data.data(), n);
    s.data.erase(0, n);
    if (s.data.empty()) ++next_;
    return n;
  }
  std::vector<usize> offered;

 private:
  std::vector<Step> steps_;
  size_t next_ = 0;
};

// A writer that accepts at most `limit` bytes per call and records them.
class Recorder final : public io::Write {
 public:
  explicit Recorder(usize limit = ~usize(0), bool fail = false) : limit_(limit), fail_(fail) {}
  // A limit of 0 gives a successful write of zero bytes, which is a different case from the
  // BrokenPipe error.
  io::Result<usize> write(Slice<const u8> buf) override {
    if (fail_) return Err(io::Error(io::ErrorKind::BrokenPipe));
    usize n = std::min(limit_, buf.len());
    calls.push_back(text(buf.slice_to(n)));
    return n;
  }
  io::Result<void> flush() override { return Ok(); }
  std::vector<std::string> calls;

 private:
  usize limit_;
  bool fail_;
};

}  // namespace

TEST(ReadToEnd, EmptyStreamProbesOnceWithoutAllocating) {
  // With no steps the first read already reports the end. It is offered 32 bytes although buf has
  // no capacity, so the probe space lies outside buf.
  Script r({});
  Vec<u8> buf;
  EXPECT_EQ(r.read_to_end(buf).unwrap(), 0u);
  EXPECT_EQ(r.offered, std::vector<usize>{32});
  EXPECT_EQ(buf.capacity(), 0u);
}

TEST(ReadToEnd, ExactFitProbesInsteadOfGrowing) {
  // The data fills the capacity exactly. Only another read can tell whether more follows, and
  // growing for it would waste an allocation when the stream is over.
  Script r({{std::string(64, 'x')}});
  Vec<u8> buf = Vec<u8>::with_capacity(64);
  EXPECT_EQ(r.read_to_end(buf).unwrap(), 64u);
  EXPECT_EQ(buf.capacity(), 64u);
  EXPECT_EQ(r.offered.back(), 32u);  // the end was found by a probe
}

TEST(ReadToEnd, KeepsDataReadBeforeAnErrorAndRetriesInterrupts) {
  class Failing final : public io::Read {
   public:
    // Three calls are expected: five bytes, an interruption that is retried, and the error that
    // ends the read.
    int calls = 0;
    io::Result<usize> read(Slice<u8> buf) override {
      if (++calls == 1) {
        memcpy(buf.as_ptr(), "hello", 5);
        return usize(5);
      }
      if (calls == 2) return Err(io::Error(io::ErrorKind::Interrupted));
      return Err(io::Error(io::ErrorKind::PermissionDenied));
    }
  } r;
  Vec<u8> buf;
  auto res = r.read_to_end(buf);
  ASSERT_TRUE(res.is_err());
  EXPECT_EQ(res.err_ref().kind(), io::ErrorKind::PermissionDenied);
  EXPECT_EQ(text(buf.as_slice()), "hello");
  EXPECT_EQ(r.calls, 3);
}

TEST(ReadToEnd, LargeStreamAppends) {
  std::string big(100000, 'a');
  // The repeating alphabet makes a lost, repeated or misplaced run visible, which a single letter
  // would hide.
  for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 26);
  Script r({{big.substr(0, 5000)}, {big.substr(5000)}});
  Vec<u8> buf;
  // A byte already present checks that reading appends, and that the returned count covers only
  // the new bytes.
  buf.push('!');
  EXPECT_EQ(r.read_to_end(buf).unwrap(), big.size());
  EXPECT_EQ(text(buf.as_slice()), "!" + big);
}

TEST(ReadToString, InvalidUtf8LeavesStringUnchanged) {
  // 0xC3 opens a two-byte character whose second byte never comes. The valid "ab" before it must
  // not be kept either.
  Script r({{"ab\xC3"}});
  String s = String::from("keep");
  auto res = r.read_to_string(s);
  ASSERT_TRUE(res.is_err());
  EXPECT_EQ(res.err_ref().kind(), io::ErrorKind::InvalidData);
  EXPECT_EQ(msg(res.err_ref()), "stream did not contain valid UTF-8");
  EXPECT_EQ(s.as_str(), str("keep"));
  Script ok({{"h\xC3\xA9"}});
  // The same string is used again, so the failed read must have left it fit for appending.
  EXPECT_EQ(ok.read_to_string(s).unwrap(), 3u);
  EXPECT_EQ(s.as_str(), str("keeph\xC3\xA9"));
}

TEST(ReadExact, ShortSliceAndInterrupts) {
  io::SliceReader four(bytes("abcd"));
  u8 ten[10];
  // Four bytes cannot fill ten. The error does not give them back: the slice is empty afterwards.
  auto r = four.read_exact(Slice<u8>(ten));
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.err_ref().kind(), io::ErrorKind::UnexpectedEof);
  EXPECT_EQ(msg(r.err_ref()), "failed to fill whole buffer");
  EXPECT_TRUE(four.remaining().is_empty());

  // The interruption falls between the halves, so the retry must continue at out[2] and not start
  // over.
  Script s({{"ab"}, {"", true}, {"cd"}});
  u8 out[4];
  ASSERT_TRUE(s.read_exact(Slice<u8>(out)).is_ok());
  EXPECT_EQ(text(Slice<const u8>(out)), "abcd");
  // A single read reports the interruption.
  Script once({{"", true}});
  u8 one[1];
  EXPECT_TRUE(once.read(Slice<u8>(one)).unwrap_err().is_interrupted());
}

TEST(WriteAll, ZeroWriterAndFormattedErrors) {
  // A write of zero bytes would repeat forever, so write_all has to turn it into an error.
  Recorder zero(0);
  auto r = zero.write_all(bytes("x"));
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.err_ref().kind(), io::ErrorKind::WriteZero);
  EXPECT_EQ(msg(r.err_ref()), "failed to write whole buffer");

  Recorder broken(~usize(0), true);
  auto f = ktl::write(broken, "{} and {}", 1, 2);
  ASSERT_TRUE(f.is_err());
  EXPECT_EQ(f.err_ref().kind(), io::ErrorKind::BrokenPipe);  // the sink's own error

  // Two bytes per call force partial writes inside the formatted output. The pieces are joined
  // because only their order matters, not where they are cut.
  Recorder two(2);
  ASSERT_TRUE(ktl::write(two, "n={}", 12345).is_ok());
  std::string all;
  for (auto& c : two.calls) all += c;
  EXPECT_EQ(all, "n=12345");
}

TEST(WriteAllVectored, AdvancesAcrossBuffers) {
  Recorder three(3);
  u8 a[] = {'a', 'b'}, b[] = {'c', 'd', 'e', 'f'};
  // The leading empty buffer must be skipped. The last one holds four bytes against a limit of
  // three, so writing has to resume inside a buffer.
  io::IoSlice list[] = {io::IoSlice(Slice<const u8>()), io::IoSlice(Slice<const u8>(a)),
                        io::IoSlice(Slice<const u8>(b))};
  ASSERT_TRUE(three.write_all_vectored(Slice<io::IoSlice>(list)).is_ok());
  std::string all;
  for (auto& c : three.calls) all += c;
  EXPECT_EQ(all, "abcdef");
  Recorder none;
  io::IoSlice empties[] = {io::IoSlice(Slice<const u8>()), io::IoSlice(Slice<const u8>())};
  ASSERT_TRUE(none.write_all_vectored(Slice<io::IoSlice>(empties)).is_ok());
  EXPECT_TRUE(none.calls.empty());  // no data, no call
}

TEST(BufReadDefaults, LinesSplitAndReadUntil) {
  io::SliceReader r(bytes("a\r\nb\n\nc"));
  // Covers a CRLF ending, an empty line and a last line without a newline.
  io::Lines lines = r.lines();
  std::vector<std::string> got;
  while (auto l = lines.next()) got.emplace_back(l.unwrap().unwrap().as_str().sv());
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "", "c"}));

  io::SliceReader s(bytes("x,yy,,z"));
  // The adjacent commas give an empty field, and the last field needs no delimiter after it.
  io::Split parts = s.split(',');
  std::vector<std::string> ps;
  while (auto p = parts.next()) ps.push_back(text(p.unwrap().unwrap().as_slice()));
  EXPECT_EQ(ps, (std::vector<std::string>{"x", "yy", "", "z"}));

  io::SliceReader u(bytes("key=value"));
  Vec<u8> out;
  EXPECT_EQ(u.read_until('=', out).unwrap(), 4u);
  EXPECT_EQ(text(out.as_slice()), "key=");
  // No '#' follows, so all five bytes of "value" are skipped and counted, which leaves the reader
  // at its end.
  EXPECT_EQ(u.skip_until('#').unwrap(), 5u);
  EXPECT_FALSE(u.has_data_left().unwrap());
}

TEST(CursorTest, VecWritesPastTheEndZeroFill) {
  Vec<u8> v{1, 2};
  io::Cursor<Vec<u8>> c(std::move(v));
  // The vector has two bytes, so indices 2 to 4 become the gap; the byte lands at index 5 and the
  // length grows to 6.
  c.set_position(5);
  EXPECT_EQ(c.write(bytes("\x09")).unwrap(), 1u);
  const Vec<u8>& inner = c.get_ref();
  ASSERT_EQ(inner.len(), 6u);
  EXPECT_EQ(inner[2], 0);
  EXPECT_EQ(inner[4], 0);
  EXPECT_EQ(inner[5], 9);
  EXPECT_EQ(c.position(), 6u);
}

TEST(CursorTest, SeekRulesAndReads) {
  io::Cursor<Slice<const u8>> c(bytes("hello"));
  // The end is 5, so an offset of -2 gives 3, and the two bytes read from there bring the position
  // back to 5.
  EXPECT_EQ(c.seek(io::SeekFrom::End(-2)).unwrap(), 3u);
  u8 two[2] = {};
  ASSERT_TRUE(c.read_exact(Slice<u8>(two)).is_ok());
  EXPECT_EQ(text(Slice<const u8>(two)), "lo");
  // 5 - 10 would be negative, so the seek is refused before the position changes.
  auto bad = c.seek(io::SeekFrom::Current(-10));
  ASSERT_TRUE(bad.is_err());
  EXPECT_EQ(msg(bad.err_ref()), "invalid seek to a negative or overflowing position");
  EXPECT_EQ(bad.err_ref().kind(), io::ErrorKind::InvalidInput);
  EXPECT_EQ(c.position(), 5u);  // unchanged
  EXPECT_EQ(c.seek(io::SeekFrom::Start(100)).unwrap(), 100u);  // beyond the end is allowed
  EXPECT_EQ(c.read(Slice<u8>(two)).unwrap(), 0u);
  // The length depends on the data alone, although the position is still 100.
  EXPECT_EQ(c.stream_len().unwrap(), 5u);

  u8 store[4] = {};
  // A slice cannot grow: four of the six bytes fit, and the next write reports 0 instead of an
  // error.
  io::Cursor<Slice<u8>> w{Slice<u8>(store)};
  EXPECT_EQ(w.write(bytes("abcdef")).unwrap(), 4u);
  EXPECT_EQ(w.write(bytes("g")).unwrap(), 0u);
}

TEST(Adapters, ChainTakeEmptyRepeatSink) {
  auto both = io::chain(io::SliceReader(bytes("ab")), io::SliceReader(bytes("cd")));
  Vec<u8> all;
  both.read_to_end(all).unwrap();
  EXPECT_EQ(text(all.as_slice()), "abcd");

  auto first3 = io::take(io::SliceReader(bytes("abcdef")), 3);
  Vec<u8> t;
  first3.read_to_end(t).unwrap();
  EXPECT_EQ(text(t.as_slice()), "abc");
  EXPECT_EQ(first3.limit(), 0u);

  io::Repeat rep(7);
  u8 sevens[3];
  EXPECT_EQ(rep.read(Slice<u8>(sevens)).unwrap(), 3u);
  EXPECT_EQ(sevens[2], 7);
  EXPECT_EQ(format("{:?}", rep), str("Repeat { .. }"));
  io::Sink sink;
  EXPECT_EQ(sink.write(bytes("abc")).unwrap(), 3u);
  io::Empty e;
  EXPECT_EQ(e.read(Slice<u8>(sevens)).unwrap(), 0u);
}

TEST(AdaptersDeath, TakeRejectsOverlongReads) {
  class Liar final : public io::Read {
   public:
    // Claims one byte more than it was offered. Take passes on at most 2 of the 8 bytes, so the
    // claim of 3 exceeds its limit.
    io::Result<usize> read(Slice<u8> buf) override { return buf.len() + 1; }
  };
  auto t = io::take(Liar(), 2);
  u8 b[8];
  // EXPECT_DEATH runs the statement in a child process, so the abort does not end the test
  // program.
  EXPECT_DEATH((void)t.read(Slice<u8>(b)), "number of read bytes exceeds limit");
}

TEST(Copy, StackBufferAndVectorRoutes) {
  std::string data(20000, 'q');
  io::SliceReader src(Slice<const u8>(reinterpret_cast<const u8*>(data.data()), data.size()));
  Recorder out;
  EXPECT_EQ(io::copy(src, out).unwrap(), 20000u);
  // However large the source is, a single write must not exceed the default buffer size.
  for (auto& c : out.calls) EXPECT_LE(c.size(), io::DEFAULT_BUF_SIZE);
  io::SliceReader src2(bytes("vector"));
  Vec<u8> v;
  // Writes into v through a reference, so v has to outlive the writer and holds the result.
  io::VecWriter vw(v);
  EXPECT_EQ(io::copy(src2, vw).unwrap(), 6u);
  EXPECT_EQ(text(v.as_slice()), "vector");
}
