#include "ktl/system/sync/poison/condvar.hpp"

#include <time.h>

namespace ktl::sync::detail {

time::Duration monotonic_now() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return time::Duration(static_cast<u64>(ts.tv_sec), static_cast<u32>(ts.tv_nsec));
}

}  // namespace ktl::sync::detail
