// The arguments the loader handed to the library (stored at load time and
// again by the start-up routine), copied into owned strings.
//
//   ktl::Vec<ktl::ffi::OsString> all = ktl::sys::args::unix::args();  // argv[0] first
#pragma once
#include "ktl/heap/vec.hpp"
#include "ktl/system/ffi/os_str.hpp"

#undef unix  // GNU mode predefines it; the platform namespace needs the name.

namespace ktl::sys::args::unix {

// A copy of argv[0..argc), stopping early at a null entry; empty while
// nothing has stored the arguments.
KTL_API Vec<ffi::OsString> args();

}  // namespace ktl::sys::args::unix
