/*
 * Panics, never returning, when a LazyLock access finds it poisoned.
 */
#include "ktl/system/sync/lazy_lock.hpp"

namespace ktl::sync::detail {

void panic_lazy_lock_poisoned(Location loc) {
  panicking::panic("LazyLock instance has previously been poisoned", loc);
}

}  // namespace ktl::sync::detail
