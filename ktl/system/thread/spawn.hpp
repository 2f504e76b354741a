// Spawning and joining threads.
//
//   auto h = ktl::thread::spawn([] { return 6 * 7; });
//   int v = std::move(h).join().unwrap();               // 42
//
//   auto w = ktl::thread::Builder()
//                .name(ktl::String::from("worker"))
//                .stack_size(256 * 1024)
//                .spawn([] { ktl::println("in {}", ktl::thread::current().name().unwrap()); })
//                .unwrap();                             // io::Result: spawning can fail
//   if (std::move(w).join().is_err()) { /* the thread panicked: Err holds the payload */ }
//
// A closure is any callable taking nothing; its result type (void too) is
// what join gives. A handle dropped without join detaches the thread.
#pragma once
#include "ktl/foundation/internal/atomic.hpp"
#include <new>
#include <type_traits>
#include <utility>

#include "ktl/foundation/option.hpp"
#include "ktl/foundation/result.hpp"
#include "ktl/heap/box.hpp"
#include "ktl/heap/string.hpp"
#include "ktl/heap/sync/arc.hpp"
#include "ktl/system/backtrace/markers.hpp"
#include "ktl/system/io/error.hpp"
#include "ktl/system/panic.hpp"
#include "ktl/system/panic/any.hpp"
#include "ktl/system/panicking/fatal.hpp"
#include "ktl/system/internal/thread/unix.hpp"
#include "ktl/system/thread/spawnhook.hpp"
#include "ktl/system/thread/thread.hpp"

namespace ktl::thread {

class Scope;
template <class T>
class ScopedJoinHandle;

// What the threads of one scope share with the thread that opened it.
class KTL_API ScopeData {
 public:
  // Shared state for the scope opened on `main_thread`, with no thread running yet.
  explicit ScopeData(Thread main_thread)
      : num_running_threads(0), a_thread_panicked(false), main_thread(std::move(main_thread)) {}
  // Counts a thread about to start. Panics with "too many running threads
  // in thread scope" past half the usize range.
  void increment_num_running_threads() const;
  // Counts a thread whose packet is gone; the last one wakes the scope's
  // thread. `panicked`: its panic was never taken by a join.
  void decrement_num_running_threads(bool panicked) const;

  mutable ktl::Atomic<usize> num_running_threads;  // scoped threads started and not yet done
  mutable ktl::Atomic<bool> a_thread_panicked;  // set when a scoped thread's panic was never taken by a join: the scope then panics
  Thread main_thread;  // the thread that opened the scope, unparked when the last one is done
};

namespace detail {

// The stack size of threads whose builder names none: TOVA_MIN_STACK when
// it holds a decimal number, else 2 MiB; read once per process.
KTL_API usize min_stack();

// Shared by the spawner and the thread: the thread's value or panic.
template <class T>
struct Packet {
  explicit Packet(Option<sync::Arc<ScopeData>> s) : scope(std::move(s)) {}
  Packet(const Packet&) = delete;
  // The last reference, in whichever thread: the result is dropped (a panic
  // there is fatal), then the scope learns that the thread is done.
  ~Packet() {
    bool unhandled_panic = result.is_some() && result.unwrap_unchecked().is_err();
    auto dropped = catch_unwind([this] { drop_outcome(std::move(result)); });
    if (dropped.is_err()) [[unlikely]] {
      (void)std::move(dropped).unwrap_err_unchecked().into_raw();  // leaked: dropping it could panic again
      panicking::fatal::rtabort("thread result panicked on drop");
    }
    if (scope.is_some()) scope.unwrap_unchecked()->decrement_num_running_threads(unhandled_panic);
  }
  // Drops the value or payload itself, so that a destructor that panics
  // unwinds from here and not through a wrapper that cannot unwind.
  static void drop_outcome(Option<Result<T, BoxAny>>&& r) {
    if (r.is_none()) return;
    Result<T, BoxAny> outcome = std::move(r).unwrap_unchecked();
    if (outcome.is_err()) {
      [[maybe_unused]] BoxAny payload = std::move(outcome).unwrap_err_unchecked();
    } else if constexpr (!std::is_void_v<T>) {
      [[maybe_unused]] T value = std::move(outcome).unwrap_unchecked();
    }
  }

  Option<sync::Arc<ScopeData>> scope;
  // Written once by the thread, taken by join after the thread is gone.
  mutable Option<Result<T, BoxAny>> result;
};

// Everything about a new thread that does not depend on its closure.
struct KTL_API Prepared {
  usize stack_size;
  Thread thread;
  Option<ChildSpawnHooks> hooks;
  Option<String> name;
};

// In the new thread, first: becomes its current thread and names the
// kernel thread.
KTL_API void enter_thread(const Thread& thread);

// The new thread's main closure.
template <class F, class T>
class Main final : public sys::thread::ThreadMain {
 public:
  Main(Thread thread, sync::Arc<Packet<T>> packet, Option<ChildSpawnHooks> hooks, F&& f)
      : thread_(std::move(thread)), packet_(std::move(packet)), hooks_(std::move(hooks)) {
    ::new (static_cast<void*>(f_)) F(std::move(f));
    alive_ = true;
  }
  ~Main() override {
    if (alive_) closure().~F();
  }

  void call() override {
    enter_thread(thread_);
    Result<T, BoxAny> r = catch_unwind([this]() -> T {
      // The closure is gone before the packet is: what it borrowed from a
      // scope may end as soon as the scope sees the thread done.
      struct Drop {
        Main* m;
        ~Drop() {
          m->alive_ = false;
          m->closure().~F();
        }
      } drop{this};
      // Both run inside the marker that ends short backtraces.
      if (hooks_.is_some()) {
        Option<ChildSpawnHooks> h = std::move(hooks_);
        __tova_begin_short_backtrace([&h] { std::move(h.unwrap_unchecked()).run(); });
      }
      return __tova_begin_short_backtrace(closure());
    });
    sync::Arc<Packet<T>> packet(std::move(packet_));
    packet->result = std::move(r);
  }

 private:
  F& closure() { return *std::launder(reinterpret_cast<F*>(f_)); }
  Thread thread_;
  sync::Arc<Packet<T>> packet_;
  Option<ChildSpawnHooks> hooks_;
  bool alive_ = false;
  alignas(F) unsigned char f_[sizeof(F)];
};

}  // namespace detail

// The parent's side of a spawned thread: joins or detaches it.
template <class T>
class JoinInner {
 public:
  // Takes the started thread, its handle and the packet its result arrives in.
  JoinInner(sys::thread::Thread native, Thread thread, sync::Arc<detail::Packet<T>> packet)
      : native_(std::move(native)), thread_(std::move(thread)), packet_(std::move(packet)) {}
  JoinInner(JoinInner&&) noexcept = default;

  // Waits for the thread; its value, or the payload of its panic. Panics
  // with "failed to join thread: " and the error when pthread_join fails.
  Result<T, BoxAny> join(Location loc = Location::caller()) && {
    std::move(native_).join();
    detail::Packet<T>* p = packet_.get_mut();
    if (p == nullptr || p->result.is_none())
      panicking::panic("threads should not terminate unexpectedly", loc);
    return std::move(p->result).unwrap_unchecked();
  }
  Result<T, BoxAny> join(ktl::detail::consumes_its_object_call_it_on_std_move = {}, Location loc = Location::caller()) const& = delete;
  // The spawned thread's handle (borrowed).
  const Thread& thread() const { return thread_; }
  // True once the thread has stored its result and let go of its packet.
  bool is_finished() const { return packet_.strong_count() == 1; }
  u64 as_pthread_t() const { return native_.id(); }
  u64 into_pthread_t() && { return std::move(native_).into_id(); }
  u64 into_pthread_t(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;

 private:
  sys::thread::Thread native_;
  Thread thread_;
  sync::Arc<detail::Packet<T>> packet_;
};

// An owned permission to join a thread. Dropping it detaches the thread.
template <class T>
class JoinHandle {
 public:
  // Takes the parent's side of a started thread.
  explicit JoinHandle(JoinInner<T> inner) : inner_(std::move(inner)) {}
  JoinHandle(JoinHandle&&) noexcept = default;

  // The thread's value, or Err(payload) when it panicked.
  Result<T, BoxAny> join(Location loc = Location::caller()) && { return std::move(inner_).join(loc); }
  Result<T, BoxAny> join(ktl::detail::consumes_its_object_call_it_on_std_move = {}, Location loc = Location::caller()) const& = delete;
  const Thread& thread() const { return inner_.thread(); }
  bool is_finished() const { return inner_.is_finished(); }
  u64 as_pthread_t() const { return inner_.as_pthread_t(); }
  // The pthread, which the caller must join or detach.
  u64 into_pthread_t() && { return std::move(inner_).into_pthread_t(); }
  u64 into_pthread_t(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;

 private:
  JoinInner<T> inner_;
};

// Thread configuration: name, stack size, whether spawn hooks run.
class KTL_API Builder {
 public:
  Builder() = default;
  Builder(Builder&&) noexcept = default;
  Builder& operator=(Builder&&) noexcept = default;

  // The thread's name (panics at spawn if it holds a NUL byte).
  Builder name(String n) && {
    name_ = std::move(n);
    return std::move(*this);
  }
  Builder name(String n, ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // The stack size in bytes (raised to the platform minimum).
  Builder stack_size(usize bytes) && {
    stack_size_ = bytes;
    return std::move(*this);
  }
  Builder stack_size(usize bytes, ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // Spawns without running this thread's spawn hooks; the child inherits none.
  Builder no_hooks() && {
    no_hooks_ = true;
    return std::move(*this);
  }
  Builder no_hooks(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;

  // Starts `f` on a new thread; the error of the platform when that fails.
  // A name with a NUL byte panics at the caller's location.
  template <class F>
  auto spawn(F&& f, Location loc = Location::caller()) && -> io::Result<
      JoinHandle<std::invoke_result_t<std::decay_t<F>&>>> {
    return std::move(*this).spawn_unchecked(std::forward<F>(f), loc);
  }
  template <class F>
  void spawn(F&& f, ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // As spawn; the caller promises that what `f` refers to outlives the
  // thread (spawn makes the same promise in C++).
  template <class F>
  auto spawn_unchecked(F&& f, Location loc = Location::caller()) && -> io::Result<
      JoinHandle<std::invoke_result_t<std::decay_t<F>&>>> {
    using T = std::invoke_result_t<std::decay_t<F>&>;
    io::Result<JoinInner<T>> r = std::move(*this).spawn_inner(std::forward<F>(f), None, loc);
    if (r.is_err()) return Err(std::move(r).unwrap_err_unchecked());
    return Ok(JoinHandle<T>(std::move(r).unwrap_unchecked()));
  }
  template <class F>
  void spawn_unchecked(F&& f, ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // Starts `f` as a thread of `scope` (defined in scoped.hpp).
  template <class F>
  auto spawn_scoped(const Scope& scope, F&& f, Location loc = Location::caller()) && -> io::Result<
      ScopedJoinHandle<std::invoke_result_t<std::decay_t<F>&>>>;

 private:
  detail::Prepared prepare(Location loc) &&;

  template <class F>
  auto spawn_inner(F&& f, Option<sync::Arc<ScopeData>> scope, Location loc) && -> io::Result<
      JoinInner<std::invoke_result_t<std::decay_t<F>&>>> {
    using T = std::invoke_result_t<std::decay_t<F>&>;
    using D = std::decay_t<F>;
    using P = detail::Packet<T>;
    detail::Prepared p = std::move(*this).prepare(loc);
    sync::Arc<P> my_packet = sync::Arc<P>::make(std::move(scope));
    sync::Arc<P> their_packet = my_packet.clone();
    D fn(std::forward<F>(f));
    sys::thread::BoxMain main = sys::thread::BoxMain::make<detail::Main<D, T>>(
        p.thread.clone(), std::move(their_packet), std::move(p.hooks), std::move(fn));
    if (my_packet->scope.is_some()) my_packet->scope.unwrap_unchecked()->increment_num_running_threads();
    io::Result<sys::thread::Thread> native =
        detail::spawn_native(p.stack_size, std::move(p.name), std::move(main));
    // On failure the closure went with `main`, and the scope's count comes
    // back when `my_packet` goes.
    if (native.is_err()) return Err(std::move(native).unwrap_err_unchecked());
    return Ok(JoinInner<T>(std::move(native).unwrap_unchecked(), std::move(p.thread), std::move(my_packet)));
  }

  Option<String> name_;
  Option<usize> stack_size_;
  bool no_hooks_ = false;
};

// Starts `f` on a new thread with the default builder. Panics with "failed
// to spawn thread: " and the error's Debug form when that fails.
template <class F>
auto spawn(F&& f, Location loc = Location::caller()) -> JoinHandle<std::invoke_result_t<std::decay_t<F>&>> {
  return Builder().spawn(std::forward<F>(f), loc).expect("failed to spawn thread", loc);
}

}  // namespace ktl::thread

namespace ktl::fmt {
template <class T>
struct Debug<thread::JoinHandle<T>> {
  static Result fmt(const thread::JoinHandle<T>&, Formatter& f) {
    return f.debug_struct("JoinHandle").finish_non_exhaustive();
  }
};
}  // namespace ktl::fmt
