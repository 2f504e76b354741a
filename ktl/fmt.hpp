// Formatting and printing: format strings checked at compile time,
// `ktl::format` into a String, `print`/`println`/`eprint`/`eprintln` to the
// standard streams, `write` into any fmt::Write or io::Write, and the
// Display/Debug customisation points with their builders.
//
//   #include "ktl/fmt.hpp"
//   ktl::println("{:>6}|{:<6}|{:#x}", 42, "ab", 255);
//   ktl::String s = ktl::format("{:?}", ktl::str("a\tb"));   // "a\tb" quoted and escaped
#pragma once
#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/foundation/fmt/std.hpp"
#include "ktl/foundation/num/float_fmt.hpp"
#include "ktl/heap/fmt/format.hpp"
#include "ktl/system/io/print.hpp"
