#include "ktl/system/sys/backtrace/trace.hpp"

#include <cxxabi.h>
#include <stdlib.h>
#include <string.h>
#include <unwind.h>

#include "ktl/foundation/panicking/panic.hpp"
#include "ktl/system/sys/pal/common/small_c_string.hpp"

namespace ktl::sys::backtrace {

usize Frame::ip() const {
  if (ctx_ != nullptr) return static_cast<usize>(_Unwind_GetIP(static_cast<_Unwind_Context*>(ctx_)));
  return ip_;
}
usize Frame::sp() const {
  if (ctx_ != nullptr) return static_cast<usize>(_Unwind_GetCFA(static_cast<_Unwind_Context*>(ctx_)));
  return sp_;
}
usize Frame::symbol_address() const {
  if (ctx_ != nullptr) return enclosing_function(ip());
  return sa_;
}

usize enclosing_function(usize ip) {
  return reinterpret_cast<usize>(_Unwind_FindEnclosingFunction(reinterpret_cast<void*>(ip)));
}

namespace {
struct Walk {
  bool (*f)(void*, const Frame&);
  void* ctx;
};

_Unwind_Reason_Code step(_Unwind_Context* uc, void* arg) {
  auto* w = static_cast<Walk*>(arg);
  Frame fr = Frame::live(uc);
  // Any code but _URC_NO_REASON makes _Unwind_Backtrace stop, which is how a false from the
  // callback ends the walk.
  return w->f(w->ctx, fr) ? _URC_NO_REASON : static_cast<_Unwind_Reason_Code>(9);  // _URC_FAILURE
}

// Runs only when the callback unwinds: a panic may not cross the unwinder.
// Its own panic unwinds into this destructor's noexcept edge, where the
// runtime's terminate handler ends it as a panic during cleanup.
struct Bomb {
  bool armed = true;
  ~Bomb() {
    if (armed) panicking::panic("cannot panic during the backtrace function");
  }
};
}  // namespace

void trace(bool (*f)(void* ctx, const Frame& frame), void* ctx) {
  Walk w{f, ctx};
  Bomb bomb;
  _Unwind_Backtrace(&step, &w);
  bomb.armed = false;
}

bool demangle(Slice<const u8> name, void (*out)(void* ctx, str text), void* ctx) {
  // The length test comes first, so an empty or one-byte name is rejected before it is indexed.
  if (name.len() < 2 || name[0] != '_' || name[1] != 'Z') return false;
  bool done = false;
  (void)pal::common::run_with_cstr(name, [&](const ffi::CStr& c) -> io::Result<void> {
    int status = 0;
    // The demangler allocates its result with malloc; it is freed right here.
    char* text = abi::__cxa_demangle(c.as_ptr(), nullptr, nullptr, &status);
    if (status == 0 && text != nullptr) {
      // Text that is not valid UTF-8 counts as not demangled: `out` is skipped and `done` stays
      // false.
      auto s = str::from_utf8(Slice<const u8>(reinterpret_cast<const u8*>(text), ::strlen(text)));
      if (s.is_ok()) {
        out(ctx, s.ok_ref());
        done = true;
      }
    }
    ::free(text);
    return Ok();
  });
  return done;
}

}  // namespace ktl::sys::backtrace
