// RawFd: a file-descriptor number.
#pragma once
#include "ktl/foundation/prim.hpp"

namespace ktl::os::fd {

// A signed 32-bit descriptor number. The owning and borrowing types never
// hold -1, which is the "none" value of their optional form.
using RawFd = i32;

}  // namespace ktl::os::fd
