#include "ktl/foundation/cell/lazy.hpp"

namespace ktl::cell_detail {

void panic_lazy_cell_poisoned(Location loc) {
  panicking::panic("LazyCell instance has previously been poisoned", loc);
}

}  // namespace ktl::cell_detail
