/*
 * Formats both lengths into the panic message for mismatched slice copies and reports the location
 * passed in.
 */
#include "ktl/foundation/slice/slice.hpp"

#include "ktl/foundation/fmt/format_string.hpp"

namespace ktl {

void copy_from_slice_len_mismatch(usize src_len, usize dst_len, Location loc) {
  panic_at(loc,
           "copy_from_slice: source slice length ({}) does not match destination slice length ({})",
           src_len, dst_len);
}

}  // namespace ktl
