/*
 * Tests character properties, settling low code points by direct comparison and passing the rest
 * to table lookups.
 */
#include "ktl/foundation/unicode/properties.hpp"

#include "ktl/foundation/unicode/unicode_data.hpp"

namespace ktl::unicode {

bool is_grapheme_extended(char32_t c) {
  // Nothing below U+0300 extends a grapheme.
  return c >= 0x300 && unicode_data::grapheme_extend::lookup(c);
}

bool is_cased(char32_t c) {
  // Bit 0x20 folds ASCII capitals onto small letters: 'A' (0x41) becomes 0x61.
  if (c < 0x80) return ((c | 0x20) >= U'a' && (c | 0x20) <= U'z');
  return unicode_data::cased::lookup(c);
}

bool is_case_ignorable(char32_t c) {
  if (c < 0x80) return c == U'\'' || c == U'.' || c == U':' || c == U'^' || c == U'`';
  return unicode_data::case_ignorable::lookup(c);
}

}  // namespace ktl::unicode
