// The generated Unicode 17.0.0 property and case tables (unicode_data.cpp).
// Code points below U+0080 are answered by the callers (ktl/foundation/char/
// methods.hpp); the run tables and bitsets need not cover them.
//
//   ktl::unicode::unicode_data::alphabetic::lookup(U'\u0905');  // true
//   auto m = ktl::unicode::unicode_data::conversions::to_upper(U'ß');  // {'S', 'S', 0}
#pragma once
#include "ktl/foundation/prim.hpp"

namespace ktl::unicode::unicode_data {

struct UnicodeVersion {
  u8 major, minor, update;
};
// The version of the Unicode Character Database the tables come from.
KTL_API extern const UnicodeVersion UNICODE_VERSION;

// Membership tests for c >= U+0080 (below that, the answers are unspecified).
// `lookup` reads a two-level bitmap; `lookup_slow` searches the run table and
// gives the same answer for every code point (the reference form).
namespace alphabetic {
bool lookup(char32_t c);
bool lookup_slow(char32_t c);
}
// Numeric: general categories Nd, Nl and No.
namespace n {
bool lookup(char32_t c);
bool lookup_slow(char32_t c);
}
namespace grapheme_extend {
bool lookup(char32_t c);
bool lookup_slow(char32_t c);
}
namespace cased {
bool lookup(char32_t c);
bool lookup_slow(char32_t c);
}
namespace case_ignorable {
bool lookup(char32_t c);
bool lookup_slow(char32_t c);
}
namespace lowercase {
bool lookup(char32_t c);
}
namespace uppercase {
bool lookup(char32_t c);
}
// White_Space for every code point (ASCII included).
namespace white_space {
bool lookup(char32_t c);
}

namespace conversions {
// A case mapping: one to three characters; unused positions hold U+0000.
struct CaseMapping {
  char32_t chars[3];
};
// Full unconditional lowercase / uppercase mapping (SpecialCasing over
// UnicodeData); a character without one maps to [c, 0, 0].
CaseMapping to_lower(char32_t c);
CaseMapping to_upper(char32_t c);
}  // namespace conversions

}  // namespace ktl::unicode::unicode_data
