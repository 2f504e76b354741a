// The guard key: one pthread key whose destructor runs after the C
// library's thread-exit destructors, drains the fallback list and releases
// the thread's current-thread handle.
//
//   ktl::sys::thread_local_::guard::enable();   // run() will be called at exit
#pragma once
#include <atomic>

#include "ktl/foundation/prim.hpp"
#include "ktl/system/internal/thread_local/destructors.hpp"

namespace ktl::sys::thread_local_ {

// 0 marks a key not yet created, so a real key 0 is never kept.
inline constexpr usize KEY_SENTVAL = 0;

// A pthread key created on first use; creation races are settled by
// compare-exchange, losers delete their own key.
class KTL_API LazyKey {
 public:
  constexpr explicit LazyKey(Dtor dtor) : key_(KEY_SENTVAL), dtor_(dtor) {}
  usize force() {
    usize k = key_.load(std::memory_order_acquire);
    if (k != KEY_SENTVAL) [[likely]]
      return k;
    return lazy_init();
  }

 private:
  KTL_COLD usize lazy_init();
  std::atomic<usize> key_;
  Dtor dtor_;
};

namespace guard {
// Makes sure run() is called for the calling thread at exit; calling it
// again (also from a destructor) re-arms it.
KTL_API void enable();
// The guard key's destructor: drains the fallback list, then releases the
// current-thread handle. The argument is ignored.
KTL_API void run(void*);
}  // namespace guard

}  // namespace ktl::sys::thread_local_
