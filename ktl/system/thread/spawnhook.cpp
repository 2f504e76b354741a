#include "ktl/system/thread/spawnhook.hpp"

#include "ktl/system/internal/thread_local/native.hpp"
#include "ktl/system/thread/local.hpp"

namespace ktl::thread {

using detail::SpawnHook;

namespace {
// This thread's hook list (an eager slot: it owns nodes).
thread_local constinit sys::thread_local_::native::eager::Storage<SpawnHooks> SPAWN_HOOKS;
SpawnHooks* hooks_slot() {
  return SPAWN_HOOKS.get([] { return SpawnHooks(); });
}
}  // namespace

void SpawnHooks::clear() {
  Option<sync::Arc<SpawnHook>> next = first_.take();
  while (next.is_some()) {
    SpawnHook* node = next.unwrap_unchecked().get_mut();
    if (node == nullptr) break;  // shared: only our reference goes
    Option<sync::Arc<SpawnHook>> after = node->next.take();
    next = std::move(after);  // frees the node, whose link is already empty
  }
}

void add_spawn_hook_boxed(Box<SpawnHookFn> hook) {
  SpawnHooks* slot = hooks_slot();
  if (slot == nullptr) panic_access_error(Location::caller());
  Option<sync::Arc<SpawnHook>> next = slot->take_first();
  *slot = SpawnHooks(sync::Arc<SpawnHook>::make(SpawnHook{std::move(hook), std::move(next)}));
}

ChildSpawnHooks run_spawn_hooks(const Thread& thread) {
  SpawnHooks* slot = hooks_slot();
  if (slot == nullptr || slot->first().is_none()) return ChildSpawnHooks();
  // The snapshot stays valid even if a hook adds hooks meanwhile.
  sync::Arc<SpawnHook> snapshot = slot->first().unwrap_unchecked().clone();
  Vec<Box<ChildHookFn>> to_run;
  for (const SpawnHook* node = snapshot.get(); node != nullptr;
       node = node->next.is_some() ? node->next.unwrap_unchecked().get() : nullptr)
    to_run.push(node->hook->call(thread));
  return ChildSpawnHooks(SpawnHooks(std::move(snapshot)), std::move(to_run));
}

void ChildSpawnHooks::run() && {
  SpawnHooks* slot = hooks_slot();
  if (slot == nullptr) panic_access_error(Location::caller());
  *slot = std::move(hooks_);
  Vec<Box<ChildHookFn>> to_run = std::move(to_run_);
  for (Box<ChildHookFn>& f : to_run) f->call();
}

}  // namespace ktl::thread
