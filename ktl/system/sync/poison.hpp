// Poisoning: a lock remembers that a thread panicked while holding it, and
// later lockers get their guard inside a PoisonError.
//
//   auto r = m.lock();                       // LockResult<MutexGuard<T>>
//   if (r.is_err()) {
//     auto guard = std::move(r).unwrap_err().into_inner();   // still usable
//     m.clear_poison();
//   }
//   auto t = m.try_lock();                   // TryLockResult<MutexGuard<T>>
//   if (t.is_err() && t.err_ref().is_would_block()) ...
#pragma once
#include "ktl/foundation/internal/atomic.hpp"
#include <type_traits>
#include <utility>

#include "ktl/foundation/fmt/builders.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/result.hpp"
#include "ktl/system/panicking/count.hpp"

namespace ktl::sync {

// The value (or guard) an operation would have returned, handed out
// although the lock is poisoned.
template <class T>
class PoisonError {
 public:
  // Holds the value or guard; it stays usable (a guard still holds the lock).
  explicit PoisonError(T data) : data_(std::move(data)) {}
  PoisonError(PoisonError&&) = default;
  PoisonError& operator=(PoisonError&&) = default;

  // Consumes the error: the value, e.g. the guard, which keeps the lock held.
  T into_inner() && { return std::move(data_); }
  T into_inner(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // Borrow the value.
  const T& get_ref() const { return data_; }
  T& get_mut() { return data_; }

 private:
  T data_;
};
// The error of operations that hand nothing back (get_cloned).
template <>
class PoisonError<void> {
 public:
  PoisonError() = default;
  // Nothing to give back.
  void into_inner() && {}
  void into_inner(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
};

// A failed try_lock/try_read/try_write: poisoned (the guard inside) or the
// lock is held elsewhere.
template <class T>
class TryLockError {
 public:
  // WouldBlock.
  TryLockError() = default;
  // Poisoned.
  TryLockError(PoisonError<T> e) : poisoned_(std::move(e)) {}
  TryLockError(TryLockError&&) = default;
  TryLockError& operator=(TryLockError&&) = default;

  // The error of a lock held elsewhere.
  static TryLockError would_block() { return TryLockError(); }
  // Which of the two errors this is.
  bool is_would_block() const { return poisoned_.is_none(); }
  bool is_poisoned() const { return poisoned_.is_some(); }
  // The PoisonError of a Poisoned error (panics on WouldBlock).
  PoisonError<T> into_poison_error(Location loc = Location::caller()) && {
    return std::move(poisoned_).unwrap(loc);
  }
  PoisonError<T> into_poison_error(ktl::detail::consumes_its_object_call_it_on_std_move = {}, Location loc = Location::caller()) const& = delete;
  // Borrows the PoisonError of a Poisoned error; panics on WouldBlock (as
  // unwrapping an empty Option does).
  const PoisonError<T>& poison_error(Location loc = Location::caller()) const {
    return poisoned_.unwrap(loc);
  }

 private:
  Option<PoisonError<T>> poisoned_;
};

// The guard, or the poisoned guard; with try_lock also WouldBlock.
template <class G>
using LockResult = Result<G, PoisonError<G>>;
template <class G>
using TryLockResult = Result<G, TryLockError<G>>;

// The outcome of a timed wait.
struct WaitTimeoutResult {
  bool timed_out_;  // true when the wait ended by its timeout, not a notification
  // True when the wait ended by its timeout rather than a notification
  // (the condition may hold anyway: check it).
  bool timed_out() const { return timed_out_; }
  friend bool operator==(WaitTimeoutResult, WaitTimeoutResult) = default;
};

namespace poison {

// The guarding thread's state when it took the lock.
struct Guard {
  bool panicking;  // whether the thread was already panicking when it took the lock
};

// The poison flag of a lock.
class Flag {
 public:
  constexpr Flag() : failed_(false) {}
  Flag(const Flag&) = delete;

  // The record for a lock just taken; Err when the flag is set.
  Result<Guard, PoisonError<Guard>> guard() const {
    Guard g{panicking::panicking()};
    if (get()) return Err(PoisonError<Guard>(g));
    return Ok(g);
  }
  // On release: poisons the lock when the thread started panicking while
  // holding it.
  void done(const Guard& g) {
    if (!g.panicking && panicking::panicking()) failed_.store(true, ktl::MemoryOrder::relaxed);
  }
  // Whether a holder panicked (relaxed: the lock itself orders the data).
  bool get() const { return failed_.load(ktl::MemoryOrder::relaxed); }
  // Unpoisons the lock.
  void clear() { failed_.store(false, ktl::MemoryOrder::relaxed); }

 private:
  ktl::Atomic<bool> failed_;
};

// Wraps `value` in a LockResult according to the flag.
template <class T>
LockResult<T> map_result(bool poisoned, T value) {
  if (poisoned) return Err(PoisonError<T>(std::move(value)));
  return Ok(std::move(value));
}

}  // namespace poison

namespace detail {
// V for the Option<V&> a filter_map closure returns.
template <class O>
struct OptionRefTarget;
template <class V>
struct OptionRefTarget<Option<V&>> {
  using type = V;
};
template <class F, class... A>
using FilterTarget = typename OptionRefTarget<std::invoke_result_t<F, A...>>::type;

// The error type of an initialiser that cannot fail; never constructed.
struct Never {};

// Prints as the bare text <locked> (the Debug of a lock held elsewhere).
struct LockedPlaceholder {};
// Prints as <uninit>.
struct UninitPlaceholder {};
}  // namespace detail

}  // namespace ktl::sync

namespace ktl::fmt {
// Write "poisoned lock: another task failed inside" and the WouldBlock text.
KTL_API Result poison_error_display(Formatter& f);
KTL_API Result would_block_display(Formatter& f);

// The Debug of a guard: the protected value's, or the guard's name when
// the value has none.
template <class T>
Result debug_guarded(const T& value, str guard_name, Formatter& f) {
  if constexpr (Implements<Debug, T>) return Debug<T>::fmt(value, f);
  else return f.debug_struct(guard_name).finish_non_exhaustive();
}

template <class T>
struct Display<sync::PoisonError<T>> {
  static Result fmt(const sync::PoisonError<T>&, Formatter& f) { return poison_error_display(f); }
};
template <class T>
struct Debug<sync::PoisonError<T>> {
  static Result fmt(const sync::PoisonError<T>&, Formatter& f) {
    return f.debug_struct("PoisonError").finish_non_exhaustive();
  }
};
template <class T>
struct Display<sync::TryLockError<T>> {
  static Result fmt(const sync::TryLockError<T>& e, Formatter& f) {
    return e.is_poisoned() ? poison_error_display(f) : would_block_display(f);
  }
};
template <class T>
struct Debug<sync::TryLockError<T>> {
  static Result fmt(const sync::TryLockError<T>& e, Formatter& f) {
    return f.write_str(e.is_poisoned() ? str("Poisoned(..)") : str("WouldBlock"));
  }
};
template <>
struct Debug<sync::WaitTimeoutResult> {
  static Result fmt(const sync::WaitTimeoutResult& r, Formatter& f) {
    return f.debug_tuple_field1_finish("WaitTimeoutResult", r.timed_out_);
  }
};
template <>
struct Debug<sync::detail::LockedPlaceholder> {
  static Result fmt(const sync::detail::LockedPlaceholder&, Formatter& f) {
    return f.write_str("<locked>");
  }
};
template <>
struct Debug<sync::detail::UninitPlaceholder> {
  static Result fmt(const sync::detail::UninitPlaceholder&, Formatter& f) {
    return f.write_str("<uninit>");
  }
};
}  // namespace ktl::fmt
