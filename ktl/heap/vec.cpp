#include "ktl/heap/vec.hpp"

#include "ktl/foundation/fmt/format_string.hpp"

namespace ktl::detail {

void vec_index_fail(VecIndexOp op, usize index, usize len, Location loc) {
  switch (op) {
    case VecIndexOp::Insert:
      panic_at(loc, "insertion index (is {}) should be <= len (is {})", index, len);
    case VecIndexOp::Remove:
      panic_at(loc, "removal index (is {}) should be < len (is {})", index, len);
    case VecIndexOp::SwapRemove:
      panic_at(loc, "swap_remove index (is {}) should be < len (is {})", index, len);
    case VecIndexOp::SplitOff:
      break;
  }
  panic_at(loc, "`at` split index (is {}) should be <= len (is {})", index, len);
}

}  // namespace ktl::detail
