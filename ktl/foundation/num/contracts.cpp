/*
 * Raises the numeric contract panics out of line, each passing on the location it was given so
 * that the report can name the caller.
 */
#include "ktl/foundation/num/contracts.hpp"

#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/foundation/num/float_fmt.hpp"

namespace ktl::num {

void from_ascii_radix_panic(u32 radix, Location loc) {
  ktl::panic_at(loc, "from_ascii_radix: radix must lie in the range `[2, 36]` - found {}", radix);
}

void panic_for_negative_argument(Location loc) {
  panicking::panic("argument of integer square root cannot be negative", loc);
}

void panic_for_nonpositive_argument(Location loc) {
  panicking::panic("argument of integer logarithm must be positive", loc);
}

void clamp_panic(f64 min, f64 max, Location loc) {
  ktl::panic_at(loc, "min > max, or either was NaN. min = {:?}, max = {:?}", min, max);
}

// Keeps the bounds as f32; widened to f64, 0.1f would become 0.10000000149011612.
void clamp_panic(f32 min, f32 max, Location loc) {
  ktl::panic_at(loc, "min > max, or either was NaN. min = {:?}, max = {:?}", min, max);
}

}  // namespace ktl::num
