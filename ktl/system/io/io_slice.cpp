#include "ktl/system/io/io_slice.hpp"

#include "ktl/foundation/panicking/panic.hpp"
#include "ktl/foundation/str/str.hpp"

namespace ktl::io::detail {

void io_slice_advance_failed(Location loc) {
  panicking::panic("advancing IoSlice beyond its length", loc);
}
void io_slices_advance_failed(Location loc) {
  panicking::panic("advancing io slices beyond their length", loc);
}

}  // namespace ktl::io::detail
