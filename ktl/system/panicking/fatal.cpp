/*
 * Formats a last message into a stack buffer and sends it to standard error, streaming it instead
 * when it does not fit; the rtabort functions then abort.
 */
#include "ktl/system/panicking/fatal.hpp"

#include <cstring>

#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/system/sys/stdio/stderr_raw.hpp"
#include "ktl/system/unwind/exception.hpp"

namespace ktl::panicking::fatal {

fmt::Result FixedBuf::write_str(str s) {
  // Compares with the space left, which cannot wrap because len_ stays within cap_; a piece that
  // is too long is refused whole.
  if (s.len() > cap_ - len_) return Err(fmt::Error{});
  std::memcpy(buf_ + len_, s.as_ptr(), s.len());
  len_ += s.len();
  return Ok();
}

void write_abort_message(const fmt::Arguments& args) {
  u8 buf[512];
  FixedBuf fixed(buf, sizeof buf);
  if (fmt::write(fixed, args).is_ok()) {
    sys::stdio::write_stderr_once(buf, fixed.len());
    return;
  }
  // Starts again from the first byte, as nothing in the buffer has been written out.
  sys::stdio::StderrRaw err;
  (void)fmt::write(err, args);
}

void rtabort(str text) {
  fmt::ArgStorage<str> st;
  fmt::FormatString<str> fs("fatal runtime error: {}, aborting\n");
  write_abort_message(fs.bind(st, text));
  __tova_abort();
}

void rtabort_fmt(const fmt::Arguments& text) {
  fmt::ArgStorage<fmt::Arguments> st;
  fmt::FormatString<fmt::Arguments> fs("fatal runtime error: {}, aborting\n");
  write_abort_message(fs.bind(st, text));
  __tova_abort();
}

}  // namespace ktl::panicking::fatal
