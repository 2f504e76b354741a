/*
 * Supplies the fixed Display texts that the poison and nonpoison lock error templates use.
 */
#include "ktl/system/sync/poison.hpp"

namespace ktl::fmt {

Result poison_error_display(Formatter& f) {
  return f.pad("poisoned lock: another task failed inside");
}
Result would_block_display(Formatter& f) {
  return f.pad("try_lock failed because the operation would block");
}

}  // namespace ktl::fmt
