// Counting the characters of UTF-8 text.
#pragma once
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/str/str.hpp"

namespace ktl::str_detail {

// The number of characters (bytes that are not continuation bytes).
KTL_API usize count_chars(str s);

}  // namespace ktl::str_detail
