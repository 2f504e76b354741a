#include "ktl/foundation/str/count.hpp"

namespace ktl::str_detail {

usize count_chars(str s) {
  usize n = 0;
  for (u8 b : s) n += static_cast<i8>(b) >= -0x40;
  return n;
}

}  // namespace ktl::str_detail
