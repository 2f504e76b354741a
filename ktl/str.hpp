// Strings and Unicode: `str` (a UTF-8 view) and `String`, searching,
// splitting and case conversion, characters and their escapes, ASCII,
// Unicode properties, byte strings, C and OS strings, and parsing numbers
// from text.
//
//   #include "ktl/str.hpp"
//   ktl::String s = ktl::to_uppercase("straße");          // "STRASSE"
//   for (ktl::str word : ktl::str(" a  b\tc ").split_whitespace()) { ... }   // "a", "b", "c"
//   int n = ktl::num::from_str<int>("42").unwrap();
#pragma once
#include "ktl/foundation/ascii/ascii_char.hpp"
#include "ktl/foundation/ascii/escape.hpp"
#include "ktl/foundation/char/case.hpp"
#include "ktl/foundation/char/convert.hpp"
#include "ktl/foundation/char/escape.hpp"
#include "ktl/foundation/char/methods.hpp"
#include "ktl/foundation/ffi/c_str.hpp"
#include "ktl/foundation/num/error.hpp"
#include "ktl/foundation/num/from_str.hpp"
#include "ktl/foundation/num/int_parse.hpp"
#include "ktl/foundation/str/all.hpp"
#include "ktl/foundation/str/byte_str.hpp"
#include "ktl/foundation/unicode/properties.hpp"
#include "ktl/heap/ffi/c_string.hpp"
#include "ktl/heap/str/case.hpp"
#include "ktl/heap/str/ops.hpp"
#include "ktl/heap/string.hpp"
#include "ktl/system/ffi/os_str.hpp"
