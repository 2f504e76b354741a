#include "ktl/system/thread/thread.hpp"
#include <atomic>

#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/foundation/internal/acquire_after_release.hpp"
#include "ktl/system/thread/main_thread.hpp"
#include "ktl/system/unwind/exception.hpp"

namespace ktl::thread {

ThreadNameString ThreadNameString::from(String name, Location loc) {
  Result<ffi::CString, ffi::NulError> c = ffi::CString::create(name.as_bytes());
  if (c.is_err())
    ktl::panic_at(loc, "thread name may not contain interior null bytes: {:?}", c.err_ref());
  return ThreadNameString(std::move(c).unwrap_unchecked());
}

namespace detail {
void refcount_overflow() { __tova_abort(); }
}  // namespace detail

Thread Thread::new_(ThreadId id, Option<ThreadNameString> name) {
  void* p = alloc::exchange_malloc(sizeof(detail::ThreadCounted), alignof(detail::ThreadCounted));
  auto* c = ::new (p) detail::ThreadCounted{};
  // This first reference belongs to the returned handle; each clone adds one, and the release that
  // takes the count from 1 to 0 calls destroy.
  c->strong.store(1, std::memory_order_relaxed);
  ::new (static_cast<void*>(c->inner)) detail::ThreadInner{id, std::move(name), {}};
  return Thread(c);
}

void Thread::destroy(detail::ThreadCounted* p) {
  ktl::detail::acquire_after_release(p->strong);
  p->get().~ThreadInner();
  p->~ThreadCounted();
  __tova_dealloc(p, sizeof(detail::ThreadCounted), alignof(detail::ThreadCounted));
}

namespace {
bool is_main(ThreadId id) {
  Option<ThreadId> m = main_thread();
  return m.is_some() && m.unwrap_unchecked() == id;
}
}  // namespace

Option<str> Thread::name() const {
  const detail::ThreadInner& i = inner();
  if (i.name.is_some()) return i.name.unwrap_unchecked().as_str();
  if (is_main(i.id)) return str("main");
  return None;
}

Option<ffi::CStr> Thread::cname() const {
  const detail::ThreadInner& i = inner();
  if (i.name.is_some()) return i.name.unwrap_unchecked().as_cstr();
  if (is_main(i.id)) return ffi::CStr::from_ptr("main");
  return None;
}

Option<str> current_name() {
  usize v = detail::CURRENT;
  // Values 0 to 2 are slot states; a larger one is a record pointer, read here without taking a
  // reference because the slot owns one.
  if (v > detail::DESTROYED) {
    const auto* i = reinterpret_cast<const detail::ThreadInner*>(v);
    if (i->name.is_some()) return i->name.unwrap_unchecked().as_str();
    return is_main(i->id) ? Option<str>(str("main")) : Option<str>(None);
  }
  // With no handle in the slot, before creation or after release, the bare id can still identify
  // the main thread; 0 is skipped.
  u64 id = id::ID;
  if (id != 0 && is_main(ThreadId::from_u64(id))) return str("main");
  return None;
}

}  // namespace ktl::thread

namespace ktl::fmt {
Result Debug<thread::Thread>::fmt(const thread::Thread& t, Formatter& f) {
  thread::ThreadId id = t.id();
  Option<str> name = t.name();
  return f.debug_struct("Thread").field("id", id).field("name", name).finish_non_exhaustive();
}
}  // namespace ktl::fmt
