/*
 * Holds the panic that Take raises when a reader reports more bytes than the limit.
 */
#include "ktl/system/io/adapters.hpp"

namespace ktl::io {

void take_read_exceeds_limit(Location loc) { panicking::panic("number of read bytes exceeds limit", loc); }

}  // namespace ktl::io
