/*
 * Raises the panic for a LazyCell left in the Poisoned state.
 */
#include "ktl/foundation/cell/lazy.hpp"

namespace ktl::detail {

void panic_lazy_cell_poisoned(Location loc) {
  panicking::panic("LazyCell instance has previously been poisoned", loc);
}

}  // namespace ktl::detail
