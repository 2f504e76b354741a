// NulError as an io::Error, for operations that stage bytes as a C string.
//
//   auto c = ktl::ffi::CString::create(bytes);
//   if (c.is_err()) return ktl::Err(ktl::ffi::into_io_error(std::move(c).unwrap_err()));
#pragma once
#include "ktl/heap/ffi/c_string.hpp"
#include "ktl/system/io/error.hpp"

namespace ktl::ffi {

// Frees the carried bytes; the static InvalidInput error "data provided
// contains a nul byte" (no allocation).
KTL_API io::Error into_io_error(NulError&& e);

}  // namespace ktl::ffi
