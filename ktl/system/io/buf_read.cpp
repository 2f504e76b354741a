#include "ktl/system/io/buf_read.hpp"

#include <cstring>

namespace ktl::io {

Result<bool> BufRead::has_data_left() {
  Slice<const u8> b = KTL_TRY(fill_buf());
  return !b.is_empty();
}
Result<usize> BufRead::read_until(u8 delim, Vec<u8>& buf) { return default_read_until(*this, delim, buf); }
Result<usize> BufRead::skip_until(u8 delim) { return default_skip_until(*this, delim); }
Result<usize> BufRead::read_line(String& buf) {
  return append_to_string(buf, [&](Vec<u8>& v) { return default_read_until(*this, u8('\n'), v); });
}

namespace {
// The shared walk of read_until and skip_until.
template <bool APPEND>
Result<usize> until(BufRead& r, u8 delim, Vec<u8>* buf) {
  usize total = 0;
  for (;;) {
    Result<Slice<const u8>> avail = r.fill_buf();
    if (avail.is_err()) {
      if (avail.err_ref().is_interrupted()) continue;
      return Err(std::move(avail).unwrap_err_unchecked());
    }
    Slice<const u8> a = avail.ok_ref();
    const void* hit = a.is_empty() ? nullptr : std::memchr(a.as_ptr(), delim, a.len());
    if (hit != nullptr) {
      usize i = static_cast<usize>(static_cast<const u8*>(hit) - a.as_ptr());
      if constexpr (APPEND) buf->extend_from_slice(a.slice_to(i + 1));
      r.consume(i + 1);
      return total + i + 1;
    }
    usize n = a.len();
    if constexpr (APPEND) buf->extend_from_slice(a);
    r.consume(n);
    total += n;
    if (n == 0) return total;
  }
}
}  // namespace

Result<usize> default_read_until(BufRead& r, u8 delim, Vec<u8>& buf) { return until<true>(r, delim, &buf); }
Result<usize> default_skip_until(BufRead& r, u8 delim) { return until<false>(r, delim, nullptr); }

Option<Result<Vec<u8>>> Split::next() {
  Vec<u8> buf;
  Result<usize> got = r_->read_until(delim_, buf);
  if (got.is_err()) return Option<Result<Vec<u8>>>(Result<Vec<u8>>(Err(std::move(got).unwrap_err_unchecked())));
  if (got.ok_ref() == 0) return None;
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
    if (v.len() > 0 && v[v.len() - 1] == '\r') v.pop();
  }
  return Option<Result<String>>(Result<String>(Ok(std::move(buf))));
}

}  // namespace ktl::io
