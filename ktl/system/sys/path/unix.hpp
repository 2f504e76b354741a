// The Linux side of path::absolute: the two-leading-slash rule and the
// current directory (from the environment layer).
#pragma once
#include "ktl/system/io/error.hpp"
#include "ktl/system/path.hpp"

#undef unix  // GNU mode predefines it; the platform namespace needs the name.

namespace ktl::sys::path::unix {

// The current directory (getcwd, growing buffer) as a path.
KTL_API io::Result<ktl::PathBuf> current_dir();
// See ktl::path::absolute.
KTL_API io::Result<ktl::PathBuf> absolute(ktl::Path path);

}  // namespace ktl::sys::path::unix
