// Case conversion of a whole string into a new String.
//
//   ktl::to_lowercase("ΌΣ");     // "ός": final sigma
//   ktl::to_uppercase("straße");  // "STRASSE"
#pragma once
#include "ktl/foundation/str/str.hpp"
#include "ktl/heap/string.hpp"

namespace ktl {

// The lowercase form of `s`: each character's full lowercase mapping, with Σ
// (U+03A3) becoming ς at the end of a word (a cased letter before it and none
// after it, case-ignorable characters skipped) and σ elsewhere.
KTL_API String to_lowercase(str s);
// The uppercase form of `s`: each character's full uppercase mapping (ß → SS).
KTL_API String to_uppercase(str s);

}  // namespace ktl
