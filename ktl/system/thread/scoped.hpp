// Scoped threads: threads that may borrow from the frame that opened the
// scope, all finished before `scope` returns.
//
//   int counts[2] = {0, 0};
//   ktl::thread::scope([&](const ktl::thread::Scope& s) {
//     s.spawn([&] { counts[0] += 1; });
//     auto h = s.spawn([&] { counts[1] += 2; return counts[1]; });
//     int v = std::move(h).join().unwrap();   // 2
//   });
//   // both threads have finished here; counts == {1, 2}
//
// Handles must not leave the scope's closure: `scope` waits for every
// thread's handle to be joined or dropped.
#pragma once
#include <type_traits>
#include <utility>

#include "ktl/foundation/internal/atomic.hpp"
#include "ktl/foundation/fmt/builders.hpp"
#include "ktl/system/thread/spawn.hpp"

namespace ktl::thread {

// The scope a scoped thread belongs to; `scope` hands a reference to its
// closure.
class KTL_API Scope {
 public:
  // The scope over `data`, shared with its threads.
  explicit Scope(sync::Arc<ScopeData> data) : data_(std::move(data)) {}
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

  // Starts `f` as a thread of this scope. Panics with "failed to spawn
  // thread: " and the error's Debug form when that fails.
  template <class F>
  auto spawn(F&& f, Location loc = Location::caller()) const
      -> ScopedJoinHandle<std::invoke_result_t<std::decay_t<F>&>> {
    return Builder().spawn_scoped(*this, std::forward<F>(f), loc).expect("failed to spawn thread", loc);
  }

  // The shared state (borrowed), or the reference-counted pointer to it.
  const ScopeData& data() const { return *data_; }
  const sync::Arc<ScopeData>& data_arc() const { return data_; }
  // Parks the scope's thread until every thread of the scope is done.
  void wait_all() const;

 private:
  sync::Arc<ScopeData> data_;
};

// The permission to join one scoped thread.
template <class T>
class ScopedJoinHandle {
 public:
  // Takes the parent's side of a started scoped thread.
  explicit ScopedJoinHandle(JoinInner<T> inner) : inner_(std::move(inner)) {}
  ScopedJoinHandle(ScopedJoinHandle&&) noexcept = default;

  // The thread's value, or Err(payload) when it panicked; a panic taken
  // here does not make `scope` panic.
  Result<T, BoxAny> join(Location loc = Location::caller()) && { return std::move(inner_).join(loc); }
  Result<T, BoxAny> join(ktl::detail::consumes_its_object_call_it_on_std_move = {}, Location loc = Location::caller()) const& = delete;
  const Thread& thread() const { return inner_.thread(); }
  bool is_finished() const { return inner_.is_finished(); }
  u64 as_pthread_t() const { return inner_.as_pthread_t(); }

 private:
  JoinInner<T> inner_;
};

template <class T>
struct is_scoped_join_handle : std::false_type {};
template <class T>
struct is_scoped_join_handle<ScopedJoinHandle<T>> : std::true_type {};

// Starts `f` as a thread of `scope`, counted in it until its packet is
// gone; the platform's error when the thread cannot start (the count then
// drops back). A name with a NUL byte panics at the caller's location.
template <class F>
auto Builder::spawn_scoped(const Scope& scope, F&& f, Location loc) && -> io::Result<
    ScopedJoinHandle<std::invoke_result_t<std::decay_t<F>&>>> {
  using T = std::invoke_result_t<std::decay_t<F>&>;
  io::Result<JoinInner<T>> r = std::move(*this).spawn_inner(std::forward<F>(f), scope.data_arc().clone(), loc);
  if (r.is_err()) return Err(std::move(r).unwrap_err_unchecked());
  return Ok(ScopedJoinHandle<T>(std::move(r).unwrap_unchecked()));
}

namespace detail {
KTL_API sync::Arc<ScopeData> new_scope_data();
}  // namespace detail

// Runs `f` with a scope and returns its value once every thread spawned in
// the scope has finished, also when `f` panics (its panic then continues).
// Panics with "a scoped thread panicked" when a thread of the scope
// panicked and nobody joined it.
template <class F>
auto scope(F&& f, Location loc = Location::caller()) -> std::invoke_result_t<F&, const Scope&> {
  using R = std::invoke_result_t<F&, const Scope&>;
  static_assert(!is_scoped_join_handle<std::decay_t<R>>::value,
                "a scoped thread's handle cannot outlive its scope");
  Scope s(detail::new_scope_data());
  Result<R, BoxAny> r = catch_unwind([&]() -> R { return f(static_cast<const Scope&>(s)); });
  s.wait_all();
  if (r.is_err()) resume_unwind(std::move(r).unwrap_err_unchecked());
  if (s.data().a_thread_panicked.load(ktl::MemoryOrder::relaxed))
    panicking::panic("a scoped thread panicked", loc);
  if constexpr (!std::is_void_v<R>) return std::move(r).unwrap_unchecked();
}

}  // namespace ktl::thread

namespace ktl::fmt {
template <class T>
struct Debug<thread::ScopedJoinHandle<T>> {
  static Result fmt(const thread::ScopedJoinHandle<T>&, Formatter& f) {
    return f.debug_struct("ScopedJoinHandle").finish_non_exhaustive();
  }
};
// Scope { num_running_threads: N, a_thread_panicked: b, main_thread: Thread { .. }, .. }
template <>
struct KTL_API Debug<thread::Scope> {
  static Result fmt(const thread::Scope& s, Formatter& f);
};
}  // namespace ktl::fmt
