/*
 * Gives the layout types their printed forms. The two error types hold no data, so each writes a
 * fixed string; Layout passes its two values to the formatter's struct helper.
 */
#include "ktl/foundation/alloc/layout.hpp"

namespace ktl::fmt {
Result Display<alloc::LayoutError>::fmt(const alloc::LayoutError&, Formatter& f) {
  return f.write_str("invalid parameters to Layout::from_size_align");
}
Result Debug<alloc::LayoutError>::fmt(const alloc::LayoutError&, Formatter& f) {
  return f.write_str("LayoutError");
}
Result Display<alloc::AllocError>::fmt(const alloc::AllocError&, Formatter& f) {
  return f.write_str("memory allocation failed");
}
Result Debug<alloc::AllocError>::fmt(const alloc::AllocError&, Formatter& f) {
  return f.write_str("AllocError");
}
// Layout(24, 8) prints its name with size 24, then align 8.
Result Debug<alloc::Layout>::fmt(const alloc::Layout& l, Formatter& f) {
  usize size = l.size(), align = l.align();
  return f.debug_struct_field2_finish("Layout", "size", size, "align", align);
}
}  // namespace ktl::fmt
