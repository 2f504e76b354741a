#include "ktl/foundation/slice/sort.hpp"

#include "ktl/foundation/str/str.hpp"

namespace ktl::detail::sorting {

void panic_on_ord_violation() {
  panicking::panic("user-provided comparison function does not correctly implement a total order");
}

}  // namespace ktl::detail::sorting
