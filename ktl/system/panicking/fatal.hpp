// The messages written right before an abort: formatted into a stack buffer
// and written to descriptor 2 in one call (streamed unbuffered when longer
// than the buffer), without locks or allocation, write errors ignored.
//
//   ktl::panicking::fatal::write_abort_message(args);   // no abort
//   if (broken) ktl::panicking::fatal::rtabort("stack overflow");   // "fatal runtime error: ..."
#pragma once
#include "ktl/foundation/fmt/core.hpp"

namespace ktl::panicking::fatal {

// Writes `args` to standard error as described above.
KTL_API void write_abort_message(const fmt::Arguments& args);
// "fatal runtime error: " text ", aborting\n", then abort.
[[noreturn]] KTL_API KTL_COLD void rtabort(str text);
// The same with formatted text.
[[noreturn]] KTL_API KTL_COLD void rtabort_fmt(const fmt::Arguments& text);

// A text sink over a fixed buffer; writing past its end fails and keeps
// what fitted.
class KTL_API FixedBuf final : public fmt::Write {
 public:
  // Writes into the `cap` bytes at `buf`, which must outlive the sink.
  FixedBuf(u8* buf, usize cap) : buf_(buf), cap_(cap) {}
  // Appends `s` when it fits whole; otherwise fails and appends none of it.
  fmt::Result write_str(str s) override;
  // The bytes written so far, and where they start.
  usize len() const { return len_; }
  const u8* data() const { return buf_; }

 private:
  u8* buf_;
  usize cap_;
  usize len_ = 0;
};

}  // namespace ktl::panicking::fatal
