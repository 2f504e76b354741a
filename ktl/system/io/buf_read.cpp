/*
 * Supplies the default delimiter and line reads of BufRead, and the Split and Lines iterators over
 * them. The defaults share detail::until, which gets a vector to append to when reading and none
 * when skipping. The iterators call the virtual methods, so a reader's own override takes effect
 * there.
 */
#include "ktl/system/io/buf_read.hpp"

#include <cstring>

#include "ktl/system/io/internal/read_until.hpp"

namespace ktl::io {

// May have to read from the source to find out, but consumes nothing.
Result<bool> BufRead::has_data_left() {
  Slice<const u8> b = KTL_TRY(fill_buf());
  return !b.is_empty();
}
Result<usize> BufRead::read_until(u8 delim, Vec<u8>& buf) { return default_read_until(*this, delim, buf); }
Result<usize> BufRead::skip_until(u8 delim) { return default_skip_until(*this, delim); }
Result<usize> BufRead::read_line(String& buf) { return default_read_line(*this, buf); }

Result<usize> default_read_until(BufRead& r, u8 delim, Vec<u8>& buf) {
  return detail::until<true>(r, delim, &buf, nullptr);
}
Result<usize> default_skip_until(BufRead& r, u8 delim) { return detail::until<false>(r, delim, nullptr, nullptr); }
Result<usize> default_read_line(BufRead& r, String& buf) { return detail::read_line(r, buf); }

Option<Result<Vec<u8>>> Split::next() {
  Vec<u8> buf;
  Result<usize> got = r_->read_until(delim_, buf);
  // An error is an item and not the end: the next call reads again. Bytes gathered before the
  // error go away with buf.
  if (got.is_err()) return Option<Result<Vec<u8>>>(Result<Vec<u8>>(Err(std::move(got).unwrap_err_unchecked())));
  if (got.ok_ref() == 0) return None;
  // The last piece may lack the delimiter. Split at a comma, "a,,b" gives "a", "" and "b", while
  // "a," gives only "a".
  if (buf.len() > 0 && buf[buf.len() - 1] == delim_) buf.pop();
  return Option<Result<Vec<u8>>>(Result<Vec<u8>>(Ok(std::move(buf))));
}

Option<Result<String>> Lines::next() {
  String buf;
  Result<usize> got = r_->read_line(buf);
  if (got.is_err()) return Option<Result<String>>(Result<String>(Err(std::move(got).unwrap_err_unchecked())));
  if (got.ok_ref() == 0) return None;
  Vec<u8>& v = buf.as_mut_vec();
  if (v.len() > 0 && v[v.len() - 1] == '\n') {
    v.pop();
    // Looked at only after a "\n" was removed, so a last line "x\r" without a newline keeps its
    // "\r".
    if (v.len() > 0 && v[v.len() - 1] == '\r') v.pop();
  }
  return Option<Result<String>>(Result<String>(Ok(std::move(buf))));
}

}  // namespace ktl::io
