/*
 * Turns a failed C-string conversion into a preset I/O error, discarding its bytes.
 */
#include "ktl/system/ffi/nul_error.hpp"

namespace ktl::ffi {

io::Error into_io_error(NulError&& e) {
  { Vec<u8> dropped = std::move(e).into_vec(); }
  return io::Error(io::Error::from_static_message(io::detail::NUL_DATA_MSG));
}

}  // namespace ktl::ffi
