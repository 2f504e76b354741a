// io::BufRead: a reader with an internal buffer, and the line algorithms.
//
//   ktl::String line;
//   while (KTL_TRY(reader.read_line(line)) != 0) { ...; line.clear(); }
//   auto it = reader.lines();
//   while (auto l = it.next()) use(l.unwrap());   // each a Result<String>
#pragma once
#include "ktl/foundation/iter/view.hpp"
#include "ktl/system/io/read.hpp"

namespace ktl::io {

class Lines;
class Split;

// A reader with an internal buffer: fill_buf shows it, consume drops from it; read_line,
// read_until, lines and split build on them.
class KTL_API BufRead : public Read {
 public:
  // The buffered bytes, refilling from the source when empty.
  virtual Result<Slice<const u8>> fill_buf() = 0;
  // Marks `amount` buffered bytes as used.
  virtual void consume(usize amount) = 0;
  virtual Result<bool> has_data_left();
  // Appends through `delim` (included); the count appended.
  virtual Result<usize> read_until(u8 delim, Vec<u8>& buf);
  virtual Result<usize> skip_until(u8 delim);
  // read_until('\n') into a String, under the UTF-8 check.
  virtual Result<usize> read_line(String& buf);

  // Borrow this reader for iteration: pieces split at `delim`, or lines.
  Split split(u8 delim);
  Lines lines();

 protected:
  ~BufRead() = default;
};

// The default read_until and skip_until, built on fill_buf and consume: the number of bytes
// read, the delimiter included.
KTL_API Result<usize> default_read_until(BufRead& r, u8 delim, Vec<u8>& buf);
KTL_API Result<usize> default_skip_until(BufRead& r, u8 delim);
// read_until('\n') under the UTF-8 guard of read_to_string.
KTL_API Result<usize> default_read_line(BufRead& r, String& buf);

// Pieces up to (not including) a delimiter; errors are yielded as items.
class KTL_API Split : public iter::View {
 public:
  // Borrows `r`, which must outlive the iterator.
  Split(BufRead& r, u8 delim) : r_(&r), delim_(delim) {}
  // The next piece without its delimiter; None at the end of the stream. An
  // error is an item and does not end the iteration: a caller that stops on
  // errors must break itself.
  Option<Result<Vec<u8>>> next();
  // For range-for: each element is a Result.
  iter::NextIterator<Split, Result<Vec<u8>>> begin() { return iter::NextIterator<Split, Result<Vec<u8>>>(this); }
  iter::End end() { return {}; }

 private:
  BufRead* r_;
  u8 delim_;
};

// Lines without their "\n" (and a "\r" right before it).
//   for (ktl::io::Result<ktl::String> line : reader.lines()) ...
class KTL_API Lines : public iter::View {
 public:
  // Borrows `r`, which must outlive the iterator.
  explicit Lines(BufRead& r) : r_(&r) {}
  // The next line without "\n" or "\r\n"; None at the end of the stream. A
  // line that is not UTF-8 gives INVALID_UTF8 (its bytes are consumed). An
  // error does not end the iteration.
  Option<Result<String>> next();
  // For range-for: each element is a Result.
  iter::NextIterator<Lines, Result<String>> begin() { return iter::NextIterator<Lines, Result<String>>(this); }
  iter::End end() { return {}; }

 private:
  BufRead* r_;
};

inline Split BufRead::split(u8 delim) { return Split(*this, delim); }
inline Lines BufRead::lines() { return Lines(*this); }

}  // namespace ktl::io
