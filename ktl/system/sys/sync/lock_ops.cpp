#include "ktl/system/internal/sync/lock_ops.hpp"

#include "ktl/system/internal/pal/unix/futex.hpp"
#include "ktl/system/internal/sync/condvar/futex.hpp"
#include "ktl/system/internal/sync/mutex/futex.hpp"
#include "ktl/system/internal/sync/once/futex.hpp"
#include "ktl/system/internal/sync/rwlock/futex.hpp"
#include "ktl/system/internal/sync/thread_parking/futex.hpp"

namespace ktl::sync::detail {

void lock_op(LockOp op, void* object, u32 state) {
  switch (op) {
    case LockOp::MutexLock:
      static_cast<sys::sync::Mutex*>(object)->lock_contended();
      return;
    case LockOp::MutexWake:
      static_cast<sys::sync::Mutex*>(object)->wake();
      return;
    case LockOp::RwLockRead:
      static_cast<sys::sync::RwLock*>(object)->read_contended();
      return;
    case LockOp::RwLockWrite:
      static_cast<sys::sync::RwLock*>(object)->write_contended();
      return;
    case LockOp::RwLockWake:
      static_cast<sys::sync::RwLock*>(object)->wake_writer_or_readers(state);
      return;
    case LockOp::RwLockDowngrade:
      static_cast<sys::sync::RwLock*>(object)->downgrade_body();
      return;
    case LockOp::Park:
      static_cast<sys::sync::Parker*>(object)->park_slow();
      return;
    case LockOp::FutexWake:
      (void)sys::pal::unix::futex_wake(static_cast<const sys::pal::unix::Futex*>(object));
      return;
    case LockOp::FutexWakeAll:
      sys::pal::unix::futex_wake_all(static_cast<const sys::pal::unix::Futex*>(object));
      return;
  }
}

bool timed_wait(TimedWaitOp op, void* object, void* mutex, const Option<time::Duration>& timeout) {
  if (op == TimedWaitOp::Park) {
    static_cast<sys::sync::Parker*>(object)->park_timeout_slow(timeout.unwrap_unchecked());
    return true;
  }
  return static_cast<sys::sync::Condvar*>(object)->wait_optional_timeout(*static_cast<sys::sync::Mutex*>(mutex),
                                                                          timeout);
}

void once_slow(sys::sync::Once& once, bool ignore_poisoning,
               void (*f)(void* ctx, sys::sync::OnceState& state), void* ctx, Location loc) {
  if (f == nullptr) once.wait_body(ignore_poisoning, loc);
  else once.call_body(ignore_poisoning, f, ctx, loc);
}

}  // namespace ktl::sync::detail
