// DisplayBuffer<N>: a fixed text sink on the stack, for padding a value's
// whole text at once.
//
//   ktl::net::DisplayBuffer<15> b;
//   (void)ktl::write(b, "{}.{}", 1, 2);   // b.as_str() == "1.2"
//   b.write_str("way too long for fifteen");   // Err: nothing written
#pragma once
#include <cstring>

#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/str/str.hpp"

namespace ktl::net {

// A fmt::Write into N bytes on the stack; a write that does not fit fails and writes nothing.
template <usize N>
class DisplayBuffer final : public fmt::Write {
 public:
  DisplayBuffer() = default;
  // Appends `s` whole, or fails and writes nothing when it does not fit.
  fmt::Result write_str(str s) override {
    if (s.len() > N - len_) return Err(fmt::Error{});
    if (s.len() != 0) std::memcpy(buf_ + len_, s.data(), s.len());
    len_ += s.len();
    return Ok();
  }
  // The text written so far, borrowed from the buffer.
  str as_str() const { return str::from_utf8_unchecked(buf_, len_); }
  // Bytes written so far, out of capacity() == N.
  usize len() const { return len_; }
  static constexpr usize capacity() { return N; }

  // For the address renderers, which know their longest form fits: spare()
  // is where the next byte goes, commit(n) counts `n` bytes written there
  // (unchecked: len() + n must not exceed N).
  char* spare() { return buf_ + len_; }
  void commit(usize n) { len_ += n; }

 private:
  char buf_[N];
  usize len_ = 0;
};

}  // namespace ktl::net
