// The panic machinery: hooks, the default hook, the backtrace style, and the
// one road every panic takes (panic_with_hook).
//
//   ktl::set_hook([](const ktl::PanicHookInfo& info) {
//     log(info.payload_as_str().unwrap_or("non-text panic"));
//   });
//   ktl::BoxHook previous = ktl::take_hook();   // back to the default hook
//   ktl::panicking::panicking();                // is this thread panicking?
//
// catch_unwind, resume_unwind and panic_any are in ktl/system/panic.hpp.
#pragma once
#include <utility>

#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/panicking/location.hpp"
#include "ktl/heap/box.hpp"
#include "ktl/system/panic/any.hpp"
#include "ktl/system/panicking/count.hpp"
#include "ktl/system/panicking/payload.hpp"

namespace ktl {

// What a panic hook receives: the payload (borrowed), where the panic was
// raised, whether it will unwind, and whether a backtrace is suppressed.
class KTL_API PanicHookInfo {
 public:
  // Borrows the payload and the location, which must outlive the info.
  PanicHookInfo(AnyRef payload, const Location& location, bool can_unwind,
                bool force_no_backtrace)
      : payload_(payload),
        location_(&location),
        can_unwind_(can_unwind),
        force_no_backtrace_(force_no_backtrace) {}
  // The payload, borrowed (a str, a String, or the value a panic was raised
  // with).
  AnyRef payload() const { return payload_; }
  // The payload's text when it is a str or a String.
  Option<str> payload_as_str() const;
  // Where the panic was raised.
  const Location& location() const { return *location_; }
  // Whether the panic will unwind (false when it must abort).
  bool can_unwind() const { return can_unwind_; }
  // Whether the hook must print no backtrace, whatever the settings.
  bool force_no_backtrace() const { return force_no_backtrace_; }

 private:
  AnyRef payload_;
  const Location* location_;
  bool can_unwind_;
  bool force_no_backtrace_;
};

// A panic hook: a callable taking a PanicHookInfo, usable from any thread.
class KTL_API PanicHookFn {
 public:
  // Runs the hook for one panic, on the panicking thread.
  virtual void call(const PanicHookInfo& info) = 0;
  virtual ~PanicHookFn() = default;
};
// An owned panic hook.
using BoxHook = Box<PanicHookFn>;

namespace panicking {
// A panic hook made from a callable.
template <class F>
class HookOf final : public PanicHookFn {
 public:
  // Takes ownership of the callable.
  explicit HookOf(F f) : f_(std::move(f)) {}
  // Calls it with `info`.
  void call(const PanicHookInfo& info) override { f_(info); }

 private:
  F f_;
};
}  // namespace panicking

// Boxes a callable as a hook.
template <class F>
BoxHook make_hook(F f) {
  return BoxHook::make<panicking::HookOf<F>>(std::move(f));
}

// Replaces the panic hook; the previous one is destroyed after the hook
// lock is released. Waits until no hook is running. Panics with "cannot
// modify the panic hook from a panicking thread" on a panicking thread.
KTL_API void set_hook(BoxHook hook, Location loc = Location::caller());
template <class F>
  requires(!std::is_same_v<std::decay_t<F>, BoxHook>)
void set_hook(F f, Location loc = Location::caller()) {
  set_hook(make_hook(std::move(f)), loc);
}
// Restores the default hook and returns the previous one (the default hook,
// boxed, when none was set). Same panicking-thread check as set_hook.
KTL_API BoxHook take_hook(Location loc = Location::caller());

// What the default hook prints after the message (from TOVA_BACKTRACE or set_backtrace_style).
enum class BacktraceStyle : u8 { Short, Full, Off };

// The backtrace style of panics: decided once from TOVA_BACKTRACE (unset or
// "0": Off, "full": Full, anything else: Short) unless set before.
KTL_API BacktraceStyle get_backtrace_style();
KTL_API void set_backtrace_style(BacktraceStyle style);

}  // namespace ktl

namespace ktl::panicking {

// Counts the panic, runs the hook, then aborts or unwinds. Never returns.
[[noreturn]] KTL_API KTL_COLD void panic_with_hook(PanicPayload& payload, const Location& location,
                                                   bool can_unwind, bool force_no_backtrace);
// Panics with a payload of any type (panic_with_hook through the
// short-backtrace marker).
[[noreturn]] KTL_API KTL_COLD void begin_panic_payload(PanicPayload& payload,
                                                       const Location& location);
// The payload is never destroyed here: the panic does not return, and when
// this frame unwinds take_box has moved the value out.
template <class T>
[[noreturn]] void begin_panic(T value, Location loc = Location::caller()) {
  alignas(Payload<std::decay_t<T>>) unsigned char storage[sizeof(Payload<std::decay_t<T>>)];
  auto* payload = ::new (storage) Payload<std::decay_t<T>>(std::move(value));
  begin_panic_payload(*payload, loc);
}
// A string literal panics with a str payload.
template <usize N>
[[noreturn]] void begin_panic(const char (&text)[N], Location loc = Location::caller()) {
  Payload<str> payload(str::from_utf8_unchecked(text, N - 1));
  begin_panic_payload(payload, loc);
}

// Calling it panics with the given text through begin_panic, at a fixed
// location inside the library.
KTL_API extern void (*const EMPTY_PANIC)(str text);

// From now on every panic in the process aborts at once.
KTL_API void always_abort();
// `f` runs before every panic's hook (standard output's block buffering
// flushes there, so that earlier output precedes the message).
void set_flush_before_hook(void (*f)());
// The default hook: the panic message on standard error (or the thread's
// output capture), then the backtrace or the one-time hint.
KTL_API void default_hook(const PanicHookInfo& info);
// A panic escaped runtime start-up or clean-up: aborts, leaking the payload.
[[noreturn]] KTL_API KTL_COLD void handle_rt_panic(BoxAny payload);
// At a catch frame: the payload of a caught exception (this thread's panic
// count goes down). Aborts for anything but one of this library's panics.
KTL_API BoxAny catch_cleanup(void* exception);

}  // namespace ktl::panicking

extern "C" {
// Hands a payload to the unwinder. Does not return.
[[noreturn]] KTL_API void tova_panic(ktl::panicking::PanicPayload* payload);
}

namespace ktl::fmt {
// "panicked at " location, then ":\n" text when the payload is text.
template <>
struct KTL_API Display<PanicHookInfo> {
  static Result fmt(const PanicHookInfo& info, Formatter& f);
};
}  // namespace ktl::fmt
