// Thread identities and the per-thread identity cache.
//
//   ktl::thread::ThreadId me = ktl::thread::current_id();   // same on every call
//   ktl::u64 n = me.as_u64();                                 // never 0
#pragma once
#include "ktl/foundation/internal/atomic.hpp"

#include "ktl/foundation/fmt/builders.hpp"
#include "ktl/foundation/prim.hpp"

namespace ktl::thread {

// A process-unique thread identity; never 0 and never reused.
class KTL_API ThreadId {
 public:
  // Allocates the next identity from the process-wide counter (the first is
  // 1). Panics with "failed to generate unique thread ID: bitspace
  // exhausted" when the counter is spent.
  static ThreadId new_();
  // An identity known to come from new_ (the cache, `owner` words).
  static constexpr ThreadId from_u64(u64 v) { return ThreadId(v); }
  constexpr u64 as_u64() const { return value_; }
  friend constexpr bool operator==(ThreadId, ThreadId) = default;

 private:
  constexpr explicit ThreadId(u64 v) : value_(v) {}
  u64 value_;
};

namespace id {
// The process-wide identity counter.
extern KTL_API ktl::Atomic<u64> COUNTER;
// This thread's identity, 0 until assigned; outlives every other
// thread-local of the thread.
extern KTL_API thread_local constinit u64 ID;
// Allocates and caches an identity (the first call on a thread).
KTL_API KTL_COLD ThreadId init_id();
}  // namespace id

// The calling thread's identity, allocated on first use and then cached.
inline ThreadId current_id() {
  u64 v = id::ID;
  if (v != 0) [[likely]]
    return ThreadId::from_u64(v);
  return id::init_id();
}

// Releases the calling thread's current-thread handle (the guard key's
// destructor calls it last at thread exit); the slot then reads as
// destroyed. Nothing happens when no handle is stored.
KTL_API void drop_current();

}  // namespace ktl::thread

namespace ktl::fmt {
template <>
struct Debug<thread::ThreadId> {
  static Result fmt(const thread::ThreadId& id, Formatter& f) {
    u64 v = id.as_u64();
    return f.debug_tuple_field1_finish("ThreadId", v);
  }
};
}  // namespace ktl::fmt
