// The Linux side of path::absolute: the current directory and the
// two-leading-slash rule.
#pragma once
#include "ktl/system/io/error.hpp"
#include "ktl/system/path.hpp"

#undef unix  // GNU mode predefines it; the platform namespace needs the name.

namespace ktl::sys::path::unix {

// getcwd(3) into a growing buffer.
KTL_API io::Result<ktl::PathBuf> current_dir();
// See ktl::path::absolute.
KTL_API io::Result<ktl::PathBuf> absolute(ktl::Path path);

}  // namespace ktl::sys::path::unix
