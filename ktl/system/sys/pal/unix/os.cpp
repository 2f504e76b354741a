#include "ktl/system/sys/pal/unix/os.hpp"

#include <errno.h>

#include "ktl/foundation/panicking/panic.hpp"

extern "C" int __xpg_strerror_r(int errnum, char* buf, ktl::usize buflen);

namespace ktl::sys::pal::unix::os {

i32 errno_() { return *__errno_location(); }
void set_errno(i32 value) { *__errno_location() = value; }

namespace detail {
// Bytes to String, each maximal ill-formed subsequence replaced by one
// U+FFFD (the Unicode recommended practice).
String utf8_lossy(const u8* s, usize n) {
  String out = String::with_capacity(n);
  usize run = 0;  // start of the pending valid run
  usize i = 0;
  auto flush = [&](usize end) {
    if (end > run) out.push_str(str::from_utf8_unchecked(s + run, end - run));
  };
  while (i < n) {
    u8 b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    usize need = 0;
    u8 lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) need = 1;
    else if (b == 0xE0) need = 2, lo = 0xA0;
    else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) need = 2;
    else if (b == 0xED) need = 2, hi = 0x9F;
    else if (b == 0xF0) need = 3, lo = 0x90;
    else if (b >= 0xF1 && b <= 0xF3) need = 3;
    else if (b == 0xF4) need = 3, hi = 0x8F;
    usize j = 1;
    bool ok = need != 0;
    for (; ok && j <= need; ++j) {
      if (i + j >= n) {
        ok = false;
        break;
      }
      u8 c = s[i + j];
      if (c < lo || c > hi) {
        ok = false;
        break;
      }
      lo = 0x80, hi = 0xBF;
    }
    if (ok) {
      i += need + 1;
      continue;
    }
    flush(i);
    out.push(U'\uFFFD');
    i += j;  // the lead byte and the continuation bytes that fitted
    run = i;
  }
  flush(n);
  return out;
}
}  // namespace detail

String error_string(i32 code) {
  char buf[128] = {};
  if (__xpg_strerror_r(code, buf, sizeof buf) < 0) panicking::panic("strerror_r failure");
  usize n = 0;
  while (n < sizeof buf && buf[n] != 0) ++n;
  return detail::utf8_lossy(reinterpret_cast<const u8*>(buf), n);
}

}  // namespace ktl::sys::pal::unix::os
