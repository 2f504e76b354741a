/*
 * Raises the panic for LocalKey accesses that find their slot already destroyed.
 */
#include "ktl/system/thread/local.hpp"

#include "ktl/foundation/fmt/format_string.hpp"

namespace ktl::thread {

void panic_access_error(Location loc) {
  ktl::panic_at(loc, "cannot access a Thread Local Storage value during or after destruction: {:?}",
                AccessError{});
}

}  // namespace ktl::thread
