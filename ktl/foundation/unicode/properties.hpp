// Character properties used by the debug escapes and the case rules.
//
//   ktl::unicode::is_printable(U'\u00A0');        // false: no-break space
//   ktl::unicode::is_grapheme_extended(U'\u0301'); // true: combining acute accent
#pragma once
#include "ktl/foundation/prim.hpp"

namespace ktl::unicode {

// Whether `c` prints as itself in debug escapes: false for general categories
// Cc, Cf, Cs, Co, Cn, Zl, Zp and Zs, except U+0020 SPACE.
KTL_API bool is_printable(char32_t c);
// Grapheme_Extend: combining marks that the debug escapes spell out.
KTL_API bool is_grapheme_extended(char32_t c);
// Cased and Case_Ignorable, the properties of the final-sigma rule.
KTL_API bool is_cased(char32_t c);
KTL_API bool is_case_ignorable(char32_t c);

namespace detail {
// is_printable through the compact singleton and run-length tables: the
// reference form the bitmap behind is_printable is checked against.
bool is_printable_slow(char32_t c);
}  // namespace detail

}  // namespace ktl::unicode
