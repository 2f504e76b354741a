/*
 * Backs the slice sorts with their out-of-line panic and a heap scratch pair whose blocks are
 * freed with the size and alignment they were requested with.
 */
#include "ktl/foundation/slice/sort.hpp"

#include "ktl/foundation/alloc/entry.hpp"
#include "ktl/foundation/str/str.hpp"

namespace ktl::detail::sorting {

void panic_on_ord_violation() {
  panicking::panic("user-provided comparison function does not correctly implement a total order");
}

void* alloc_scratch(usize bytes, usize align) {
  void* p = __tova_alloc(bytes, align);
  if (p == nullptr) [[unlikely]]
    alloc::handle_alloc_error(alloc::Layout::from_size_align_unchecked(bytes, align));
  return p;
}

void free_scratch(void* p, usize bytes, usize align) {
  // Null is normal here: sort_indirect leaves its HeapScratch null for up to 128 elements, and the
  // destructor still calls this.
  if (p != nullptr) __tova_dealloc(p, bytes, align);
}

}  // namespace ktl::detail::sorting
