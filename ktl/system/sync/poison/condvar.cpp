#include "ktl/system/sync/poison/condvar.hpp"

#include "ktl/system/internal/pal/unix/time.hpp"

namespace ktl::sync::detail {

time::Duration monotonic_now() {
  sys::pal::unix::Timespec ts = sys::pal::unix::Timespec::now(CLOCK_MONOTONIC);
  return time::Duration(static_cast<u64>(ts.tv_sec()), ts.tv_nsec());
}

}  // namespace ktl::sync::detail
