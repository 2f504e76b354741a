// Spawn hooks: functions that run in the parent at every spawn from this
// thread (and, inherited, from the threads it spawns), each giving a
// closure that the new thread runs before its own.
//
//   ktl::thread::add_spawn_hook([](const ktl::thread::Thread& t) {
//     ktl::u64 id = t.id().as_u64();
//     return [id] { log_thread_start(id); };   // runs in the new thread
//   });
#pragma once
#include <type_traits>
#include <utility>

#include "ktl/heap/box.hpp"
#include "ktl/heap/sync/arc.hpp"
#include "ktl/heap/vec.hpp"
#include "ktl/system/thread/thread.hpp"

namespace ktl::thread {

// What a hook gives for the child: called once, in the child.
class KTL_API ChildHookFn {
 public:
  // Runs the child's part of one hook, once, in the new thread before its main function.
  virtual void call() = 0;
  virtual ~ChildHookFn() = default;
};
// A hook: called in the parent with the new thread's handle.
class KTL_API SpawnHookFn {
 public:
  // Runs in the parent at a spawn, with the new thread's handle; gives the child's part.
  virtual Box<ChildHookFn> call(const Thread& thread) = 0;
  virtual ~SpawnHookFn() = default;
};

namespace detail {
template <class G>
class ChildOf final : public ChildHookFn {
 public:
  explicit ChildOf(G g) : g_(std::move(g)) {}
  void call() override { g_(); }

 private:
  G g_;
};
template <class F>
class HookOf final : public SpawnHookFn {
 public:
  explicit HookOf(F f) : f_(std::move(f)) {}
  Box<ChildHookFn> call(const Thread& thread) override {
    using G = std::decay_t<std::invoke_result_t<F&, const Thread&>>;
    return Box<ChildHookFn>::make<ChildOf<G>>(f_(thread));
  }

 private:
  F f_;
};

// One node of a thread's hook list; nodes are shared with the lists that
// spawned threads inherited.
struct SpawnHook {
  Box<SpawnHookFn> hook;
  Option<sync::Arc<SpawnHook>> next;
};
}  // namespace detail

// A hook list: the first node, most recently added first.
class KTL_API SpawnHooks {
 public:
  SpawnHooks() = default;
  // A list starting at `first` (shared with the lists that inherited it).
  explicit SpawnHooks(Option<sync::Arc<detail::SpawnHook>> first) : first_(std::move(first)) {}
  SpawnHooks(SpawnHooks&&) noexcept = default;
  // Frees this list's own nodes (as the destructor does), then takes over `o`'s.
  SpawnHooks& operator=(SpawnHooks&& o) noexcept {
    if (this != &o) {
      clear();
      first_ = std::move(o.first_);
    }
    return *this;
  }
  // Frees node by node (no recursion), up to the first node still shared.
  ~SpawnHooks() { clear(); }

  // Borrows the first node; take_first moves it out and leaves the list empty.
  const Option<sync::Arc<detail::SpawnHook>>& first() const { return first_; }
  Option<sync::Arc<detail::SpawnHook>> take_first() { return first_.take(); }

 private:
  void clear();
  Option<sync::Arc<detail::SpawnHook>> first_;
};

// What the parent's hooks produced for one new thread.
class KTL_API ChildSpawnHooks {
 public:
  ChildSpawnHooks() = default;
  // The list the child inherits and the closures it runs, in order.
  ChildSpawnHooks(SpawnHooks hooks, Vec<Box<ChildHookFn>> to_run)
      : hooks_(std::move(hooks)), to_run_(std::move(to_run)) {}
  ChildSpawnHooks(ChildSpawnHooks&&) noexcept = default;
  ChildSpawnHooks& operator=(ChildSpawnHooks&&) noexcept = default;
  // In the child: installs the inherited list as this thread's own, then
  // runs the closures in order. Panics with the thread-local access message
  // when this thread's hook list is already destroyed.
  void run() &&;
  void run(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;

 private:
  SpawnHooks hooks_;
  Vec<Box<ChildHookFn>> to_run_;
};

// Adds a boxed hook in front of this thread's list.
KTL_API void add_spawn_hook_boxed(Box<SpawnHookFn> hook);
// Adds `hook` in front of this thread's list: it runs first at the next
// spawn. `hook` takes `const Thread&` and returns a closure for the child.
template <class F>
void add_spawn_hook(F hook) {
  add_spawn_hook_boxed(Box<SpawnHookFn>::make<detail::HookOf<F>>(std::move(hook)));
}
// In the parent: calls every hook of this thread's list with `thread`, in
// list order. Empty when the list is already destroyed.
KTL_API ChildSpawnHooks run_spawn_hooks(const Thread& thread);

}  // namespace ktl::thread
