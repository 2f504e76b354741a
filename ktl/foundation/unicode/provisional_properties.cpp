// Stand-in answers until the generated Unicode tables exist: control
// characters and the C1 block are not printable; the combining diacritical
// marks block counts as grapheme-extending.
#include "ktl/foundation/unicode/properties.hpp"

namespace ktl::unicode {

bool is_printable(char32_t c) {
  if (c < 0x20 || c == 0x7F) return false;
  if (c >= 0x80 && c < 0xA0) return false;
  return true;
}

bool is_grapheme_extended(char32_t c) { return c >= 0x300 && c <= 0x36F; }

}  // namespace ktl::unicode
