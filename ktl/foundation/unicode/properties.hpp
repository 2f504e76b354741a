// Character properties from the Unicode tables.
#pragma once
#include "ktl/foundation/prim.hpp"

namespace ktl::unicode {

// Whether `c` should be printed as itself by the debug escapes.
KTL_API bool is_printable(char32_t c);
// Grapheme_Extend: combining marks that the debug escapes spell out.
KTL_API bool is_grapheme_extended(char32_t c);

}  // namespace ktl::unicode
