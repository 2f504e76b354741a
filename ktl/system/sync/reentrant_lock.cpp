/*
 * Holds the out-of-line panic that ReentrantLock::lock raises at its count limit.
 */
#include "ktl/system/sync/reentrant_lock.hpp"

namespace ktl::sync::detail {

void panic_lock_count_overflow(Location loc) {
  panicking::panic("lock count overflow in reentrant mutex", loc);
}

}  // namespace ktl::sync::detail
