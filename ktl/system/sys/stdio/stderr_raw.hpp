// The raw standard-error writer of the fatal paths: unbuffered, no lock, no
// allocation, errors ignored.
#pragma once
#include "ktl/foundation/fmt/core.hpp"

namespace ktl::sys::stdio {

class KTL_API StderrRaw final : public fmt::Write {
 public:
  // Writes all of `s` to descriptor 2, retrying short writes and EINTR; a
  // failure ends the write and is reported as the formatting error.
  fmt::Result write_str(str s) override;
};

// One write(2) of the whole text to descriptor 2; the result is ignored.
KTL_API void write_stderr_once(const u8* bytes, usize len);

}  // namespace ktl::sys::stdio
