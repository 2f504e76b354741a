// The acquire step after the last release decrement of a reference count,
// as a reference-counted owner uses it:
//   if (count.fetch_sub(1, ktl::MemoryOrder::release) == 1) {
//     detail::acquire_after_release(count);  // every other owner's writes are visible
//     destroy();
//   }
#pragma once
#include "ktl/foundation/internal/atomic.hpp"

#if defined(__SANITIZE_THREAD__)
#define KTL_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KTL_TSAN 1
#endif
#endif

namespace ktl::detail {

// Orders what follows after every earlier release decrement of `count`.
// ThreadSanitizer does not model fences, so under it the same ordering
// comes from an acquire load of the counter, which it understands.
// `count` is a ktl::Atomic or a std::atomic.
template <class A>
inline void acquire_after_release(const A& count) {
#ifdef KTL_TSAN
  (void)count.load(ktl::MemoryOrder::acquire);
#else
  (void)count;
  ktl::atomic_thread_fence(ktl::MemoryOrder::acquire);
#endif
}

}  // namespace ktl::detail
