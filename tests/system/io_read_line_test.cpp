// The line operations of BufRead: the generic walk (any BufRead) and
// BufReader's own, both under the UTF-8 guard.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ktl/ktl.hpp"
#include "ktl/system/io/buffered/buf_reader.hpp"
#include "ktl/system/io/impls.hpp"

using namespace ktl;

namespace {

Slice<const u8> bytes(const std::string& s) { return Slice<const u8>(reinterpret_cast<const u8*>(s.data()), s.size()); }
std::string text(const String& s) { return std::string(s.as_str().sv()); }
std::string text(const Vec<u8>& v) { return std::string(reinterpret_cast<const char*>(v.as_ptr()), v.len()); }

// Hands out the scripted chunks one read at a time; an empty entry with a
// kind is that error instead.
struct Step {
  std::string data;
  bool fail = false;
  io::ErrorKind kind = io::ErrorKind::Other;
};
class Script final : public io::Read {
 public:
  explicit Script(std::vector<Step> s) : steps_(std::move(s)) {}
  io::Result<usize> read(Slice<u8> buf) override {
    if (at_ == steps_.size()) return usize(0);
    Step& s = steps_[at_];
    if (s.fail) {
      ++at_;
      return Err(io::Error(s.kind));
    }
    usize n = std::min(buf.len(), s.data.size());
    std::memcpy(buf.as_ptr(), s.data.data(), n);
    s.data.erase(0, n);
    if (s.data.empty()) ++at_;
    return n;
  }

 private:
  std::vector<Step> steps_;
  size_t at_ = 0;
};

// The generic BufRead walk: a BufRead that forwards to a BufReader without
// overriding the line operations.
class Plain final : public io::BufRead {
 public:
  explicit Plain(io::BufRead& r) : r_(r) {}
  io::Result<usize> read(Slice<u8> buf) override { return r_.read(buf); }
  io::Result<Slice<const u8>> fill_buf() override { return r_.fill_buf(); }
  void consume(usize n) override { r_.consume(n); }

 private:
  io::BufRead& r_;
};

// Runs `f` on a BufReader of `capacity` over `steps`, directly (BufReader's
// own walk) and through Plain (the generic walk).
template <class F>
void both(std::vector<Step> steps, usize capacity, F&& f) {
  {
    io::BufReader<Script> r(Script(steps), capacity);
    SCOPED_TRACE("BufReader");
    f(static_cast<io::BufRead&>(r));
  }
  {
    io::BufReader<Script> inner(Script(steps), capacity);
    Plain r(inner);
    SCOPED_TRACE("generic");
    f(static_cast<io::BufRead&>(r));
  }
}

}  // namespace

// Every line length up to 40 and every position of an odd byte, with a
// buffer of 7 (lines and characters split across refills) and of 64 (whole
// lines): an invalid byte anywhere is found, a valid two-byte character
// anywhere is kept.
TEST(ReadLine, Utf8GuardAtEveryPosition) {
  for (usize cap : {7, 64}) {
    for (usize len = 1; len <= 40; ++len) {
      for (usize pos = 0; pos < len; ++pos) {
        std::string good(len, 'a'), bad(len, 'a');
        good.replace(pos, 1, "\xC3\xA9");
        bad[pos] = '\xFF';
        SCOPED_TRACE(testing::Message() << "capacity " << cap << " len " << len << " pos " << pos);
        both({{good + "\nnext\n"}}, cap, [&](io::BufRead& r) {
          String s = String::from("pre");
          EXPECT_EQ(r.read_line(s).unwrap(), good.size() + 1);
          EXPECT_EQ(text(s), "pre" + good + "\n");
        });
        both({{bad + "\nnext\n"}}, cap, [&](io::BufRead& r) {
          String s = String::from("pre");
          auto got = r.read_line(s);
          ASSERT_TRUE(got.is_err());
          EXPECT_EQ(got.err_ref().kind(), io::ErrorKind::InvalidData);
          EXPECT_EQ(text(s), "pre");
          s.clear();
          EXPECT_EQ(r.read_line(s).unwrap(), 5u);  // the bad line was consumed
          EXPECT_EQ(text(s), "next\n");
        });
        // read_to_string's guard over a plain reader.
        Script plain({{bad}});
        String s = String::from("pre");
        ASSERT_TRUE(plain.read_to_string(s).is_err());
        EXPECT_EQ(text(s), "pre");
        Script fine({{good}});
        EXPECT_EQ(fine.read_to_string(s).unwrap(), good.size());
        EXPECT_EQ(text(s), "pre" + good);
      }
    }
  }
}

// Bytes after the newline belong to the next line, also within one block of
// the scan; long lines are checked across refills.
TEST(ReadLine, OnlyTheLineItselfIsChecked) {
  for (usize cap : {7, 16, 64}) {
    SCOPED_TRACE(testing::Message() << "capacity " << cap);
    std::string long_bad(100, 'x');
    long_bad[70] = '\xFF';
    both({{"ab\n\xFF\ncd\xC3\xA9\n" + long_bad + "\nend"}}, cap, [&](io::BufRead& r) {
      String s;
      EXPECT_EQ(r.read_line(s).unwrap(), 3u);
      EXPECT_EQ(text(s), "ab\n");
      EXPECT_TRUE(r.read_line(s).is_err());
      EXPECT_EQ(text(s), "ab\n");
      EXPECT_EQ(r.read_line(s).unwrap(), 5u);
      EXPECT_EQ(text(s), "ab\ncd\xC3\xA9\n");
      EXPECT_TRUE(r.read_line(s).is_err());
      s.clear();
      EXPECT_EQ(r.read_line(s).unwrap(), 3u);
      EXPECT_EQ(text(s), "end");
    });
  }
}

TEST(ReadLine, ErrorsInTheMiddleOfALine) {
  // Interrupted refills are retried; other errors come back, and the bytes
  // appended before them stay when they are valid text.
  both({{"ab"}, {"", true, io::ErrorKind::Interrupted}, {"c\nd"}}, 16, [](io::BufRead& r) {
    String s;
    EXPECT_EQ(r.read_line(s).unwrap(), 4u);
    EXPECT_EQ(text(s), "abc\n");
    s.clear();
    EXPECT_EQ(r.read_line(s).unwrap(), 1u);  // a last line without newline
    EXPECT_EQ(text(s), "d");
    EXPECT_EQ(r.read_line(s).unwrap(), 0u);
  });
  both({{"ab"}, {"", true, io::ErrorKind::BrokenPipe}, {"c\n"}}, 16, [](io::BufRead& r) {
    String s;
    auto got = r.read_line(s);
    ASSERT_TRUE(got.is_err());
    EXPECT_EQ(got.err_ref().kind(), io::ErrorKind::BrokenPipe);
    EXPECT_EQ(text(s), "ab");
    s.clear();
    EXPECT_EQ(r.read_line(s).unwrap(), 2u);
    EXPECT_EQ(text(s), "c\n");
  });
  // Invalid bytes before the error: the string is restored, the error is
  // the read's own.
  both({{"a\xFF"}, {"", true, io::ErrorKind::BrokenPipe}}, 16, [](io::BufRead& r) {
    String s = String::from("x");
    auto got = r.read_line(s);
    ASSERT_TRUE(got.is_err());
    EXPECT_EQ(got.err_ref().kind(), io::ErrorKind::BrokenPipe);
    EXPECT_EQ(text(s), "x");
  });
}

TEST(ReadUntil, AcrossRefillsAndAtTheEnd) {
  std::string long_field(50, 'x');
  both({{"k=" + long_field + ";tail"}}, 8, [&](io::BufRead& r) {
    Vec<u8> v;
    v.push('>');
    EXPECT_EQ(r.read_until('=', v).unwrap(), 2u);
    EXPECT_EQ(r.skip_until(';').unwrap(), 51u);
    EXPECT_EQ(r.read_until(';', v).unwrap(), 4u);  // no delimiter: up to the end
    EXPECT_EQ(text(v), ">k=tail");
    EXPECT_EQ(r.read_until(';', v).unwrap(), 0u);
    EXPECT_EQ(r.skip_until(';').unwrap(), 0u);
    EXPECT_FALSE(r.has_data_left().unwrap());
  });
  // Bytes above 0x7F are data like any other here.
  both({{"\xFF\xFE|z"}}, 3, [](io::BufRead& r) {
    Vec<u8> v;
    EXPECT_EQ(r.read_until('|', v).unwrap(), 3u);
    EXPECT_EQ(text(v), "\xFF\xFE|");
  });
}

// A SliceReader is a BufRead of its own (the generic walk over one chunk).
TEST(ReadLine, OverASlice) {
  std::string data = "one\ntw\xC3\xB6\n\xFF\nlast";
  io::SliceReader r(bytes(data));
  std::vector<std::string> got;
  for (;;) {
    String s;
    auto n = r.read_line(s);
    if (n.is_err()) {
      got.push_back("error");
      continue;
    }
    if (n.ok_ref() == 0) break;
    got.push_back(text(s));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"one\n", "tw\xC3\xB6\n", "error", "last"}));
}
