/*
 * Raises the panic for a OnceCell filled by its own initializer.
 */
#include "ktl/foundation/cell/once.hpp"

namespace ktl::detail {

void panic_reentrant_init(Location loc) { panicking::panic("reentrant init", loc); }

}  // namespace ktl::detail
