// Stack-overflow detection: a SIGSEGV/SIGBUS handler on an alternate
// signal stack that recognises faults in a thread's guard range and
// reports "thread '<name>' (<tid>) has overflowed its stack" before
// aborting. Other faults get the default action.
//
//   ktl::sys::pal::unix::stack_overflow::init();        // start-up, main thread
//   auto h = stack_overflow::make_handler(false, name);   // each new thread; keep it
//   stack_overflow::cleanup();                          // runtime clean-up
#pragma once
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/str/str.hpp"

#undef unix  // GNU mode predefines it; the platform namespace needs the name.

namespace ktl::sys::pal::unix::stack_overflow {

// Releases an alternate stack this module mapped (null: none) and forgets
// the calling thread's record.
KTL_API void drop_handler(void* data);

// What a thread keeps while it runs: its alternate stack, if this module
// mapped one. Dropping it releases the stack and the thread's record.
class KTL_API Handler {
 public:
  explicit Handler(void* data) : data_(data) {}
  Handler(Handler&& o) noexcept : data_(o.data_), live_(o.live_) { o.live_ = false; }
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;
  ~Handler() {
    if (live_) drop_handler(data_);
  }
  void* data() const { return data_; }
  // Keeps the stack and the record beyond this handle (the main thread's,
  // released by cleanup()).
  void* into_raw() && {
    live_ = false;
    return data_;
  }

 private:
  void* data_;
  bool live_ = true;
};

// Start-up on the main thread: records the page size and the main guard
// range, and installs the handler for SIGSEGV and SIGBUS where their
// disposition is still the default (then the main thread gets its
// alternate stack). A handler installed by someone else is left alone, and
// no thread then gets an alternate stack.
KTL_API void init();
// Releases the main thread's alternate stack (runtime clean-up).
KTL_API void cleanup();
// At a new thread's start: records its guard range under `name` and gives
// it an alternate stack unless it has one. Panics with "failed to allocate
// an alternative stack: ", "failed to set up alternative stack guard
// page: " (with the OS error) or "there is no guard page".
KTL_API Handler make_handler(bool main_thread, Option<str> name);

// The size of every alternate stack: the larger of 8192 and the kernel's
// AT_MINSIGSTKSZ.
KTL_API usize sigstack_size();

namespace thread_info {
// The calling thread's record: guard range [start, end) and name.
KTL_API void set_current_info(usize start, usize end, Option<str> name);
KTL_API void delete_current_info();
}  // namespace thread_info

}  // namespace ktl::sys::pal::unix::stack_overflow
