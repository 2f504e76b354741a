// The system layer's remove_file: stage the path, unlink once.
//
//   ktl::io::Result<void> r = ktl::sys::fs::remove_file(path_bytes);
//   // missing file: Err, code 2, kind NotFound; interior NUL: Err(NUL_ERR)
#pragma once
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/slice/slice.hpp"
#include "ktl/system/io/error.hpp"

namespace ktl::sys::fs {

// unlink(2) of the path with these bytes; made once (an EINTR is reported
// as Interrupted). A path with a 0 byte gives the InvalidInput error "file
// name contained an unexpected NUL byte" without a system call. Paths
// shorter than 384 bytes are staged without allocation.
KTL_API io::Result<void> remove_file(Slice<const u8> path);

}  // namespace ktl::sys::fs
