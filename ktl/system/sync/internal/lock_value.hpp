// What the Mutex and RwLock of both lock families do with their value once
// taken: copy it, swap a new one in, print it.
//
//   T get_cloned() { return T(*read()); }
//   T replace(T value) { return ::ktl::sync::detail::swap_in(*write(), std::move(value)); }
#pragma once
#include <utility>

#include "ktl/foundation/fmt/builders.hpp"
#include "ktl/system/sync/poison.hpp"

namespace ktl::sync::detail {

// Moves `value` into `slot`; returns what `slot` held.
template <class T>
T swap_in(T& slot, T value) {
  T old = std::move(slot);
  slot = std::move(value);
  return old;
}

// get_cloned of a poisoning lock, from the result of taking it.
template <class T, class G>
Result<T, PoisonError<void>> cloned(LockResult<G> r) {
  if (r.is_err()) return Err(PoisonError<void>());
  return Ok(T(*r.ok_ref()));
}
// replace of a poisoning lock, from the result of taking it exclusively: on
// a poisoned lock nothing is stored and the error holds `value`.
template <class T, class G>
LockResult<T> replaced(LockResult<G> r, T value) {
  if (r.is_err()) return Err(PoisonError<T>(std::move(value)));
  return Ok(swap_in(*r.ok_ref(), std::move(value)));
}
// set of a poisoning lock, from what replace returned.
template <class T>
Result<void, PoisonError<T>> stored(LockResult<T> r) {
  if (r.is_err()) return Err(std::move(r).unwrap_err_unchecked());
  return Ok();
}

// The Debug of a lock named `name`, given the result `r` of a try_lock or
// try_read on it (still held while printing): the value when the lock was
// free (or only poisoned), <locked> otherwise; a poisoning lock adds its flag.
template <class R, class L>
fmt::Result debug_lock(str name, const R& r, const L& lock, fmt::Formatter& f) {
  constexpr bool poisoning = requires { lock.is_poisoned(); };
  fmt::DebugStruct d = f.debug_struct(name);
  if (r.is_ok()) {
    d.field("data", *r.ok_ref());
  } else if constexpr (poisoning) {
    if (r.err_ref().is_poisoned()) d.field("data", *r.err_ref().poison_error().get_ref());
    else d.field("data", detail::LockedPlaceholder{});
  } else {
    d.field("data", detail::LockedPlaceholder{});
  }
  if constexpr (poisoning) {
    bool poisoned = lock.is_poisoned();
    d.field("poisoned", poisoned);
  }
  return d.finish_non_exhaustive();
}

}  // namespace ktl::sync::detail
