// ktl: the runtime library of the Tova language. This header is the public
// API; include it and link against libktl.so.
#pragma once

#include "ktl/foundation/alloc/layout.hpp"
#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/panicking/panic.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/result.hpp"
#include "ktl/foundation/slice/slice.hpp"
#include "ktl/foundation/str/str.hpp"
#include "ktl/heap/alloc.hpp"
#include "ktl/heap/box.hpp"
#include "ktl/heap/fmt/format.hpp"
#include "ktl/heap/raw_vec.hpp"
#include "ktl/heap/string.hpp"
#include "ktl/heap/vec.hpp"
#include "ktl/system/alloc.hpp"
