// The acquire step after the last release decrement of a reference count,
// as a reference-counted owner uses it:
//   if (count.fetch_sub(1, std::memory_order_release) == 1) {
//     sync::acquire_after_release(count);  // every other owner's writes are visible
//     destroy();
//   }
#pragma once
#include <atomic>

#if defined(__SANITIZE_THREAD__)
#define KTL_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KTL_TSAN 1
#endif
#endif

namespace ktl::sync {

// Orders what follows after every earlier release decrement of `count`.
// ThreadSanitizer does not model fences, so under it the same ordering
// comes from an acquire load of the counter, which it understands.
template <class T>
inline void acquire_after_release(const std::atomic<T>& count) {
#ifdef KTL_TSAN
  (void)count.load(std::memory_order_acquire);
#else
  (void)count;
  std::atomic_thread_fence(std::memory_order_acquire);
#endif
}

}  // namespace ktl::sync
