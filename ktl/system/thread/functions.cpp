/*
 * Ends the process when a PanicGuard is destroyed while still armed.
 */
#include "ktl/system/thread/functions.hpp"

#include "ktl/system/panicking/fatal.hpp"

namespace ktl::thread::detail {

void park_panicked() { panicking::fatal::rtabort("an irrecoverable error occurred while synchronizing threads"); }

}  // namespace ktl::thread::detail
