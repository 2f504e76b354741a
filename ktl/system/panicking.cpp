// The panic handler and the hook machinery.
#include "ktl/system/panicking.hpp"

#include <atomic>

#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/foundation/panicking/panic_info.hpp"
#include "ktl/system/backtrace.hpp"
#include "ktl/system/io/stdio.hpp"
#include "ktl/system/panicking/count.hpp"
#include "ktl/system/panicking/fatal.hpp"
#include "ktl/system/sys/pal/unix/os.hpp"
#include "ktl/system/sys/pal/unix/weak.hpp"
#include "ktl/system/sys/stdio/stderr_raw.hpp"
#include "ktl/system/internal/sync/mutex/futex.hpp"
#include "ktl/system/internal/sync/rwlock/futex.hpp"
#include "ktl/system/thread/main_thread.hpp"
#include "ktl/system/thread/thread.hpp"
#include "ktl/system/unwind/exception.hpp"

namespace ktl::panicking::detail {
// A payload shown through its own Display.
struct PayloadDisplay {
  PanicPayload* payload;
};
}  // namespace ktl::panicking::detail

template <>
struct ktl::fmt::Display<ktl::panicking::detail::PayloadDisplay> {
  static Result fmt(const panicking::detail::PayloadDisplay& p, Formatter& f) {
    return p.payload->fmt(f);
  }
};

namespace ktl::panicking {

using detail::PayloadDisplay;

namespace {

// HOOK: the custom hook, or null for the default one. Every panic holds
// the lock for reading while its hook runs; it has no poisoning.
constinit sys::sync::RwLock HOOK_LOCK;
PanicHookFn* HOOK = nullptr;
BoxHook::DropFn HOOK_DROP = nullptr;

// 0 = not decided, 1 = Short, 2 = Full, 3 = Off.
std::atomic<u8> SHOULD_CAPTURE{0};
std::atomic<bool> FIRST_PANIC{true};
std::atomic<void (*)()> FLUSH_BEFORE_HOOK{nullptr};

// Runs the hook under the read lock. A panic inside a hook aborts before it
// could unwind, but a hook may unwind on purpose (resume_unwind) to the
// enclosing catch_unwind: the guard releases the lock on the way out. Being
// a function of its own, it also keeps that release out of the panicking
// frame, which therefore has no landing pad for the unwinder to stop at.
struct HookReadGuard {
  HookReadGuard() { HOOK_LOCK.read(); }
  ~HookReadGuard() { HOOK_LOCK.read_unlock(); }
  HookReadGuard(const HookReadGuard&) = delete;
};
[[gnu::noinline]] void run_hook(const PanicHookInfo& info) {
  HookReadGuard lock;
  if (HOOK == nullptr) default_hook(info);
  else HOOK->call(info);
}

u8 style_code(BacktraceStyle s) {
  switch (s) {
    case BacktraceStyle::Short: return 1;
    case BacktraceStyle::Full: return 2;
    case BacktraceStyle::Off: return 3;
  }
  return 3;
}
BacktraceStyle style_of(u8 code) {
  return code == 1 ? BacktraceStyle::Short : code == 2 ? BacktraceStyle::Full : BacktraceStyle::Off;
}

// The current thread's name as panics show it: the stored name, "main" for
// the main thread, otherwise "<unnamed>".
str current_thread_name() {
  Option<str> name = thread::current_name();
  if (name.is_some()) return name.unwrap_unchecked();
  if (thread::main_thread().is_some()) return "<unnamed>";
  // Without the start-up routine, the main thread is the one whose kernel id is the process id.
  return sys::pal::unix::os::is_initial_thread() ? str("main") : str("<unnamed>");
}
u64 current_os_id() { return thread::current_os_id(); }

// When this thread has an output capture installed, the panic output goes
// into its buffer instead of standard error.
template <class F>
bool write_to_output_capture(F&& f) {
  return io::write_to_output_capture(
      [](fmt::Write& sink, void* ctx) { (*static_cast<std::remove_reference_t<F>*>(ctx))(sink); }, &f);
}

void write_default_output(fmt::Write& sink, const Location& loc, str msg,
                          Option<BacktraceStyle> backtrace) {
  // A panic raised while this thread holds the backtrace lock (inside a
  // stack walk) prints its message without waiting for itself.
  Option<backtrace::BacktraceLock> lock = None;
  if (backtrace::detail::lock_held_by_current_thread()) backtrace = None;
  else lock = backtrace::lock();
  str name = current_thread_name();
  u64 tid = current_os_id();
  {
    u8 buf[512];
    fatal::FixedBuf fixed(buf, sizeof buf);
    if (ktl::write(fixed, "\nthread '{}' ({}) panicked at {}:\n{}\n", name, tid, loc, msg).is_ok())
      (void)sink.write_str(str::from_utf8_unchecked(fixed.data(), fixed.len()));
    else
      (void)ktl::write(sink, "\nthread '{}' ({}) panicked at {}:\n{}\n", name, tid, loc, msg);
  }
  if (backtrace.is_none()) return;
  switch (backtrace.unwrap_unchecked()) {
    case BacktraceStyle::Short:
    case BacktraceStyle::Full:
      (void)backtrace::detail::print_panic(lock.unwrap_unchecked(), sink,
                                           backtrace.unwrap_unchecked() == BacktraceStyle::Short
                                               ? backtrace::PrintFmt::Short
                                               : backtrace::PrintFmt::Full,
                                           loc);
      break;
    case BacktraceStyle::Off:
      if (FIRST_PANIC.exchange(false, std::memory_order_relaxed))
        (void)sink.write_str(
            "note: run with `TOVA_BACKTRACE=1` environment variable to display a backtrace\n");
      break;
  }
}

[[noreturn]] void abort_with(const fmt::Arguments& args) {
  fatal::write_abort_message(args);
  __tova_abort();
}

[[noreturn]] [[gnu::always_inline]] inline void start_panic(PanicPayload& payload) {
  u32 code = unwind::start_panic(payload);
  fmt::ArgStorage<u32> st;
  fmt::FormatString<u32> fs("failed to initiate panic, error {}");
  fatal::rtabort_fmt(fs.bind(st, code));
}

void empty_panic(str text) { begin_panic(text, Location::caller()); }

}  // namespace

void (*const EMPTY_PANIC)(str) = &empty_panic;

void always_abort() { panic_count::always_abort(); }

void set_flush_before_hook(void (*f)()) { FLUSH_BEFORE_HOOK.store(f, std::memory_order_relaxed); }

namespace {
// The whole panic path is inlined into the marker frame: each frame between
// the raise and the catch costs the unwinder two visits.
[[noreturn]] [[gnu::always_inline]] inline void panic_with_hook_inline(
    PanicPayload& payload, const Location& location, bool can_unwind, bool force_no_backtrace) {
  Option<panic_count::MustAbort> must_abort = panic_count::increase(true);
  if (must_abort.is_some()) [[unlikely]] {
    fmt::ArgStorage<Location, str> st;
    if (must_abort.unwrap_unchecked() == panic_count::MustAbort::PanicInHook) {
      fmt::FormatString<Location, str> fs(
          "panicked at {}:\n{}\nthread panicked while processing panic. aborting.\n");
      abort_with(fs.bind(st, location, payload.as_str().unwrap_or("")));
    }
    fmt::ArgStorage<Location, PayloadDisplay> st2;
    fmt::FormatString<Location, PayloadDisplay> fs("aborting due to panic at {}:\n{}\n");
    abort_with(fs.bind(st2, location, PayloadDisplay{&payload}));
  }
  if (void (*flush)() = FLUSH_BEFORE_HOOK.load(std::memory_order_relaxed)) flush();
  run_hook(PanicHookInfo(payload.get(), location, can_unwind, force_no_backtrace));
  panic_count::finished_panic_hook();
  if (!can_unwind) {
    sys::stdio::StderrRaw err;
    (void)err.write_str("thread caused non-unwinding panic. aborting.\n");
    __tova_abort();
  }
  start_panic(payload);
}
}  // namespace

void panic_with_hook(PanicPayload& payload, const Location& location, bool can_unwind,
                     bool force_no_backtrace) {
  panic_with_hook_inline(payload, location, can_unwind, force_no_backtrace);
}

void begin_panic_payload(PanicPayload& payload, const Location& location) {
  PanicPayload* p = &payload;
  const Location* loc = &location;
  __tova_end_short_backtrace([p, loc] { panic_with_hook_inline(*p, *loc, true, false); });
  __builtin_unreachable();
}

void default_hook(const PanicHookInfo& info) {
  Option<BacktraceStyle> backtrace = None;
  if (!info.force_no_backtrace()) {
    if (panic_count::get_count() >= 2) backtrace = BacktraceStyle::Full;
    else backtrace = get_backtrace_style();
  }
  str msg = payload_as_str(info.payload());
  const Location& loc = info.location();
  if (write_to_output_capture(
          [&](fmt::Write& capture) { write_default_output(capture, loc, msg, backtrace); }))
    return;
  sys::stdio::StderrRaw err;
  write_default_output(err, loc, msg, backtrace);
}

void handle_rt_panic(BoxAny payload) {
  (void)std::move(payload).into_raw();  // leaked: its destructor could panic again
  fatal::rtabort("initialization or cleanup bug");
}

BoxAny catch_cleanup(void* exception) {
  RawBoxAny raw = __tova_panic_cleanup(exception);
  panic_count::decrease();
  return BoxAny::from_raw(raw);
}

}  // namespace ktl::panicking

namespace ktl {

Option<str> PanicHookInfo::payload_as_str() const {
  if (payload_.is<str>() || payload_.is<String>()) return panicking::payload_as_str(payload_);
  return None;
}

void set_hook(BoxHook hook, Location loc) {
  if (panicking::panicking()) panic_at(loc, "cannot modify the panic hook from a panicking thread");
  PanicHookFn* prev;
  BoxHook::DropFn prev_drop;
  PanicHookFn* next_ptr = hook.get();
  BoxHook::DropFn next_drop = hook.drop_fn();
  hook.release();
  panicking::HOOK_LOCK.write();
  prev = panicking::HOOK;
  prev_drop = panicking::HOOK_DROP;
  panicking::HOOK = next_ptr;
  panicking::HOOK_DROP = next_drop;
  panicking::HOOK_LOCK.write_unlock();
  if (prev != nullptr) BoxHook old(prev, prev_drop);  // destroyed outside the lock
}

BoxHook take_hook(Location loc) {
  if (panicking::panicking()) panic_at(loc, "cannot modify the panic hook from a panicking thread");
  panicking::HOOK_LOCK.write();
  PanicHookFn* prev = panicking::HOOK;
  BoxHook::DropFn prev_drop = panicking::HOOK_DROP;
  panicking::HOOK = nullptr;
  panicking::HOOK_DROP = nullptr;
  panicking::HOOK_LOCK.write_unlock();
  if (prev != nullptr) return BoxHook(prev, prev_drop);
  return make_hook([](const PanicHookInfo& info) { panicking::default_hook(info); });
}

BacktraceStyle get_backtrace_style() {
  u8 code = panicking::SHOULD_CAPTURE.load(std::memory_order_relaxed);
  if (code >= 1 && code <= 3) return panicking::style_of(code);
  // Until the environment module exists, read without its lock.
  const char* value = sys::pal::unix::os::getenv_unlocked("TOVA_BACKTRACE");
  BacktraceStyle style = value == nullptr                        ? BacktraceStyle::Off
                         : __builtin_strcmp(value, "0") == 0    ? BacktraceStyle::Off
                         : __builtin_strcmp(value, "full") == 0 ? BacktraceStyle::Full
                                                                : BacktraceStyle::Short;
  u8 expected = 0;
  if (panicking::SHOULD_CAPTURE.compare_exchange_strong(expected, panicking::style_code(style),
                                                        std::memory_order_relaxed))
    return style;
  return panicking::style_of(expected);
}

void set_backtrace_style(BacktraceStyle style) {
  panicking::SHOULD_CAPTURE.store(panicking::style_code(style), std::memory_order_relaxed);
}

}  // namespace ktl

namespace ktl::fmt {

Result Display<PanicHookInfo>::fmt(const PanicHookInfo& info, Formatter& f) {
  Option<str> text = info.payload_as_str();
  if (text.is_some())
    return ktl::write(f.sink(), "panicked at {}:\n{}", info.location(), text.unwrap_unchecked());
  return ktl::write(f.sink(), "panicked at {}", info.location());
}

}  // namespace ktl::fmt

using ktl::panicking::PanicInfo;

// The marker frame of message panics: the payload is built here.
extern "C" [[gnu::noinline, gnu::used, gnu::visibility("hidden")]] void
__tova_end_short_backtrace_begin_unwind(const PanicInfo* info) {
  using namespace ktl::panicking;
  const ktl::Location& loc = *info->location;
  ktl::Option<ktl::str> text = info->message->as_str();
  if (text.is_some()) {
    StaticStrPayload payload(text.unwrap_unchecked());
    panic_with_hook_inline(payload, loc, info->can_unwind, info->force_no_backtrace);
  }
  // Never destroyed: the panic does not come back here, and when this frame
  // unwinds take_box has already moved the string out. (A destructor would
  // give this frame a landing pad for the unwinder to stop at.)
  alignas(FormatStringPayload) unsigned char storage[sizeof(FormatStringPayload)];
  FormatStringPayload* payload = ::new (storage) FormatStringPayload(*info->message);
  panic_with_hook_inline(*payload, loc, info->can_unwind, info->force_no_backtrace);
}

// tova_begin_unwind jumps to the marker, leaving no frame of its own: each
// frame between the raise and the catch costs the unwinder two visits.
asm(R"(
	.text
	.globl	tova_begin_unwind
	.type	tova_begin_unwind, @function
	.p2align 4
tova_begin_unwind:
	.cfi_startproc
	jmp	__tova_end_short_backtrace_begin_unwind
	.cfi_endproc
	.size	tova_begin_unwind, .-tova_begin_unwind
)");

extern "C" void tova_panic(ktl::panicking::PanicPayload* payload) {
  ktl::panicking::start_panic(*payload);
}
