// Buffered reading of lines: BufReader with a small capacity over a source
// that returns input-driven short reads and now and then an interrupted
// read. read_until, read_line (a line that is not UTF-8 fails with
// InvalidData and leaves the String as it was), lines() and split() give
// the pieces a plain split of the bytes gives.
#include <string>
#include <vector>

#include "ktl/heap/string.hpp"
#include "ktl/heap/vec.hpp"
#include "ktl/system/io/buf_read.hpp"
#include "ktl/system/io/buffered/buf_reader.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

using ktl::u8;
using ktl::usize;

// Hands out `data` in pieces whose sizes come from `pattern`; a pattern
// byte with the top bit set first fails once as interrupted.
class ChunkReader final : public ktl::io::Read {
 public:
  ChunkReader(std::string data, std::string pattern) : data_(std::move(data)), pattern_(std::move(pattern)) {}
  ktl::io::Result<usize> read(ktl::Slice<u8> dst) override {
    unsigned char p = pattern_.empty() ? 0x0F : pattern_[step_ % pattern_.size()];
    if ((p & 0x80) && !interrupted_) {
      interrupted_ = true;
      return ktl::Err(ktl::io::Error(ktl::io::ErrorKind::Interrupted));
    }
    interrupted_ = false;
    ++step_;
    usize n = std::min<usize>({dst.len(), data_.size() - pos_, usize(p & 0x3F) + 1});
    std::memcpy(dst.as_ptr(), data_.data() + pos_, n);
    pos_ += n;
    return ktl::Ok(n);
  }

 private:
  std::string data_, pattern_;
  usize pos_ = 0, step_ = 0;
  bool interrupted_ = false;
};

// The pieces of `s` after each `delim`, the delimiter kept.
std::vector<std::string> pieces(const std::string& s, char delim) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < s.size()) {
    size_t at = s.find(delim, start);
    size_t end = at == std::string::npos ? s.size() : at + 1;
    out.push_back(s.substr(start, end - start));
    start = end;
  }
  return out;
}

bool utf8(const std::string& s) {
  return ktl::str::from_utf8(fuzz::bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size())).is_ok();
}

std::string text(const ktl::Vec<u8>& v) { return std::string(reinterpret_cast<const char*>(v.as_ptr()), v.len()); }
std::string text(const ktl::String& s) { return std::string(s.as_str().sv()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  usize capacity = in.ConsumeIntegralInRange<usize>(1, 40);
  char delim = in.ConsumeBool() ? '\n' : char(in.ConsumeIntegral<u8>());
  std::string pattern = in.ConsumeRandomLengthString(16);
  std::string body = in.ConsumeRemainingBytesAsString();
  std::vector<std::string> want = pieces(body, delim);
  auto reader = [&] { return ktl::io::BufReader<ChunkReader>(ChunkReader(body, pattern), capacity); };

  {  // read_until appends each piece to what the buffer holds
    auto r = reader();
    ktl::Vec<u8> buf;
    std::string all;
    for (const std::string& w : want) {
      auto n = r.read_until(u8(delim), buf);
      FUZZ_CHECK(n.is_ok() && n.ok_ref() == w.size());
      all += w;
      FUZZ_CHECK(text(buf) == all);
    }
    auto end = r.read_until(u8(delim), buf);
    FUZZ_CHECK(end.is_ok() && end.ok_ref() == 0);
  }
  {  // split: the pieces without the delimiter
    auto r = reader();
    auto it = r.split(u8(delim));
    for (const std::string& w : want) {
      auto piece = it.next();
      FUZZ_CHECK(piece.is_some() && piece.unwrap().is_ok());
      std::string expect = w.back() == delim ? w.substr(0, w.size() - 1) : w;
      FUZZ_CHECK(text(piece.unwrap().unwrap()) == expect);
    }
    FUZZ_CHECK(it.next().is_none());
  }
  std::vector<std::string> lines = pieces(body, '\n');
  {  // read_line: a broken line fails and leaves the String unchanged
    auto r = reader();
    ktl::String buf = ktl::String::from("kept");
    std::string all = "kept";
    for (const std::string& l : lines) {
      auto n = r.read_line(buf);
      if (utf8(l)) {
        FUZZ_CHECK(n.is_ok() && n.ok_ref() == l.size());
        all += l;
      } else {
        FUZZ_CHECK(n.is_err() && n.err_ref().kind() == ktl::io::ErrorKind::InvalidData);
      }
      FUZZ_CHECK(text(buf) == all);
    }
    auto end = r.read_line(buf);
    FUZZ_CHECK(end.is_ok() && end.ok_ref() == 0);
  }
  {  // lines(): without "\n" and a "\r" right before it
    auto r = reader();
    auto it = r.lines();
    for (const std::string& l : lines) {
      auto got = it.next();
      FUZZ_CHECK(got.is_some());
      if (!utf8(l)) {
        FUZZ_CHECK(got.unwrap().is_err());
        continue;
      }
      std::string expect = l;
      if (!expect.empty() && expect.back() == '\n') {
        expect.pop_back();
        if (!expect.empty() && expect.back() == '\r') expect.pop_back();
      }
      FUZZ_CHECK(got.unwrap().is_ok() && text(got.unwrap().unwrap()) == expect);
    }
    FUZZ_CHECK(it.next().is_none());
  }
  return 0;
}
