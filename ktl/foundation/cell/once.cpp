#include "ktl/foundation/cell/once.hpp"

namespace ktl::cell_detail {

void panic_reentrant_init(Location loc) { panicking::panic("reentrant init", loc); }

}  // namespace ktl::cell_detail
