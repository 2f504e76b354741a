// The one guard template behind every Mutex and RwLock guard of both lock
// families. What it releases (a mutex, a read or a write lock), whether it
// belongs to a poisoning lock and whether it is a mapped guard are template
// parameters; the public guard names are aliases of it.
//
//   template <class T>
//   using MutexGuard = ::ktl::sync::detail::Guard<T, ::ktl::sync::detail::Access::lock, true, false>;
#pragma once
#include <new>
#include <type_traits>
#include <utility>

#include "ktl/foundation/fmt/builders.hpp"
#include "ktl/system/sync/poison.hpp"
#include "ktl/system/internal/sync/mutex/futex.hpp"
#include "ktl/system/internal/sync/rwlock/futex.hpp"

namespace ktl::sync::detail {

// What a guard holds: a mutex, or a shared or exclusive rwlock.
enum class Access { lock, read, write };

template <Access A>
using RawLock = std::conditional_t<A == Access::lock, sys::sync::Mutex, sys::sync::RwLock>;

template <Access A>
void unlock(RawLock<A>& raw) {
  if constexpr (A == Access::lock) raw.unlock();
  else if constexpr (A == Access::read) raw.read_unlock();
  else raw.write_unlock();
}

// What a guard gives back on release. Exclusive guards of a poisoning lock
// also carry the lock's flag and the record taken with the lock; readers
// never poison, so theirs carry none.
template <Access A, bool Records>
struct Hold {
  RawLock<A>* raw;
  void release() const { unlock<A>(*raw); }
};
template <Access A>
struct Hold<A, true> {
  RawLock<A>* raw;
  poison::Flag* flag;
  poison::Guard record;
  void release() const {
    flag->done(record);
    unlock<A>(*raw);
  }
};

struct GuardAccess;

// Proof that a lock is held, giving access to `U` (read-only for Access::read);
// dropping it releases the lock, and for an exclusive guard of a poisoning
// lock poisons it when this thread started panicking while holding it.
template <class U, Access A, bool Poisoning, bool Mapped>
class Guard {
  using Elem = std::conditional_t<A == Access::read, const U, U>;
  using HoldT = Hold<A, Poisoning && A != Access::read>;
  // The guard of a part `V&` of the value; a read guard's part is const anyway.
  template <class V>
  using MappedTo =
      Guard<std::conditional_t<A == Access::read, std::remove_const_t<V>, V>, A, Poisoning, true>;

 public:
  Guard(Guard&& o) noexcept : data_(o.data_), hold_(o.hold_) { o.hold_.raw = nullptr; }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  // Releases the held lock, then takes over `o`'s.
  Guard& operator=(Guard&& o) noexcept {
    if (this != &o) {
      this->~Guard();
      ::new (static_cast<void*>(this)) Guard(std::move(o));
    }
    return *this;
  }
  ~Guard() {
    if (hold_.raw) hold_.release();
  }
  Elem& operator*() const { return *data_; }
  Elem* operator->() const { return data_; }

  // Narrows the guard to the part of the value that `f(Elem&)` returns (a
  // reference); the mapped guard releases the lock like this one.
  template <class F>
  static auto map(Guard&& g, F&& f) {
    using V = std::remove_reference_t<std::invoke_result_t<F, Elem&>>;
    V* p = &f(*g.data_);
    return MappedTo<V>(p, g.release());
  }
  // As map, with `f(Elem&)` returning Option<V&>; None gives the guard back.
  template <class F>
  static auto filter_map(Guard&& g, F&& f)
      -> Result<MappedTo<detail::FilterTarget<F, Elem&>>, Guard> {
    auto o = f(*g.data_);
    using V = typename detail::OptionRefTarget<decltype(o)>::type;
    if (o.is_none()) return Err(std::move(g));
    V* p = &o.unwrap_unchecked();
    return Ok(MappedTo<V>(p, g.release()));
  }
  // The write lock becomes a read lock without letting another writer in;
  // readers waiting are woken.
  static Guard<U, Access::read, Poisoning, false> downgrade(Guard&& g)
    requires(A == Access::write && !Mapped)
  {
    RawLock<A>* raw = g.release().raw;
    raw->downgrade();
    return Guard<U, Access::read, Poisoning, false>(g.data_, {raw});
  }

 private:
  template <class, Access, bool, bool>
  friend class Guard;
  friend struct GuardAccess;
  Guard(Elem* data, HoldT hold) : data_(data), hold_(hold) {}
  HoldT release() {
    HoldT h = hold_;
    hold_.raw = nullptr;
    return h;
  }
  Elem* data_;
  HoldT hold_;
};

// The way in for the locks that hand out guards and the condvars that
// release and retake them.
struct GuardAccess {
  template <class G, class D, class... H>
  static G make(D* data, H... hold) {
    return G(data, typename G::HoldT{hold...});
  }
  template <class G>
  static auto& hold(G& g) {
    return g.hold_;
  }
};

// The lock is held: the guard over `data`, inside a PoisonError when
// `flag` is set.
template <class G, class D, class Raw>
LockResult<G> acquired(D* data, Raw* raw, poison::Flag* flag) {
  auto r = flag->guard();
  bool poisoned = r.is_err();
  poison::Guard record = poisoned ? std::move(r).unwrap_err_unchecked().into_inner()
                                  : std::move(r).unwrap_unchecked();
  return poison::map_result(poisoned, GuardAccess::make<G>(data, raw, flag, record));
}

// The result of a try operation that got the lock.
template <class G>
TryLockResult<G> try_acquired(LockResult<G> r) {
  if (r.is_err()) return Err(TryLockError<G>(std::move(r).unwrap_err_unchecked()));
  return Ok(std::move(r).unwrap_unchecked());
}

constexpr str guard_name(Access a, bool mapped) {
  switch (a) {
    case Access::lock: return mapped ? str("MappedMutexGuard") : str("MutexGuard");
    case Access::read: return mapped ? str("MappedRwLockReadGuard") : str("RwLockReadGuard");
    case Access::write: break;
  }
  return mapped ? str("MappedRwLockWriteGuard") : str("RwLockWriteGuard");
}

}  // namespace ktl::sync::detail

namespace ktl::fmt {
template <class U, sync::detail::Access A, bool P, bool M>
struct Debug<sync::detail::Guard<U, A, P, M>> {
  static Result fmt(const sync::detail::Guard<U, A, P, M>& g, Formatter& f) {
    return debug_guarded(*g, sync::detail::guard_name(A, M), f);
  }
};
}  // namespace ktl::fmt
