/*
 * Prints one ASCII character, either padded as the format asks or quoted and escaped for
 * debugging.
 */
#include "ktl/foundation/ascii/ascii_char.hpp"

namespace ktl::fmt {

Result Display<ascii::AsciiChar>::fmt(const ascii::AsciiChar& c, Formatter& f) { return f.pad(c.as_str()); }

Result Debug<ascii::AsciiChar>::fmt(const ascii::AsciiChar& c, Formatter& f) {
  static constexpr char HEX[] = "0123456789abcdef";
  // Starts as the four-byte short escape, where a case fills in only buf[2]. The default branch
  // reshapes it: 0x1b becomes '\x1b' with six bytes, A becomes 'A' with three.
  u8 buf[6] = {'\'', '\\', 0, '\'', 0, 0};
  usize n = 4;
  u8 b = c.to_u8();
  switch (b) {
    case 0: buf[2] = '0'; break;
    case '\t': buf[2] = 't'; break;
    case '\r': buf[2] = 'r'; break;
    case '\n': buf[2] = 'n'; break;
    case '\\': buf[2] = '\\'; break;
    case '\'': buf[2] = '\''; break;
    default:
      if (b < 0x20 || b == 0x7F) {
        buf[2] = 'x';
        buf[3] = static_cast<u8>(HEX[b >> 4]);
        buf[4] = static_cast<u8>(HEX[b & 0xF]);
        buf[5] = '\'';
        n = 6;
      } else {
        buf[1] = b;
        buf[2] = '\'';
        n = 3;
      }
  }
  // Skipping the UTF-8 check requires b to be below 0x80.
  return f.write_str(str::from_utf8_unchecked(buf, n));
}

}  // namespace ktl::fmt
