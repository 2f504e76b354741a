// The formatting engine's public surface: the types, the debug builders and
// the built-in implementations.
#pragma once
#include "ktl/foundation/fmt/types.hpp"
#include "ktl/foundation/fmt/builders.hpp"
#include "ktl/foundation/fmt/impls.hpp"
