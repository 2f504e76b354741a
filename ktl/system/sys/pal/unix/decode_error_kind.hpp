// decode_error_kind: the portable category of an errno value.
//
//   ktl::sys::pal::unix::decode_error_kind(2);    // ErrorKind::NotFound
//   ktl::sys::pal::unix::decode_error_kind(0);    // ErrorKind::Uncategorized
#pragma once
#include "ktl/system/io/error_kind.hpp"

// GNU mode predefines `unix` as 1; the platform namespace needs the name.
#undef unix

namespace ktl::sys::pal::unix {

// The kind of an errno value (Linux x86-64 numbering); every value without
// an entry, including 0 and negative ones, is Uncategorized.
KTL_API io::ErrorKind decode_error_kind(i32 errno_value);

}  // namespace ktl::sys::pal::unix
