/*
 * Builds the panic messages for Vec's index checks, reporting the rejected index and the length at
 * the caller's location; insertion and splitting may use index == len, removal needs index < len.
 */
#include "ktl/heap/vec.hpp"

#include "ktl/foundation/fmt/format_string.hpp"

namespace ktl::detail {

void insert_fail(usize index, usize len, Location loc) {
  panic_at(loc, "insertion index (is {}) should be <= len (is {})", index, len);
}
void remove_fail(usize index, usize len, Location loc) {
  panic_at(loc, "removal index (is {}) should be < len (is {})", index, len);
}
void swap_remove_fail(usize index, usize len, Location loc) {
  panic_at(loc, "swap_remove index (is {}) should be < len (is {})", index, len);
}
void split_off_fail(usize at, usize len, Location loc) {
  panic_at(loc, "`at` split index (is {}) should be <= len (is {})", at, len);
}

}  // namespace ktl::detail
