// The message panics: each builds its message and hands it to the handler.
#include "ktl/foundation/panicking/panic.hpp"

#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/foundation/panicking/panic_info.hpp"

namespace ktl::panicking {

namespace {
// Turns each kind of failure into a formatted message and passes it, with the caller's location,
// to tova_begin_unwind. Fixed texts become a one-piece Arguments, while messages with values go
// through panic_at or are bound to local argument storage. Two flags travel along in PanicInfo:
// whether unwinding is allowed and whether the backtrace is suppressed. Values of unknown type
// arrive as a pointer plus a Debug function, and the Display of PanicInfo at the end renders the
// whole report.
[[noreturn]] void begin(const fmt::Arguments& args, Location loc, bool can_unwind,
                        bool force_no_backtrace) {
  // Holds addresses of the caller's message and of this frame's loc, so the handler must not keep
  // info beyond their lifetime.
  PanicInfo info{&args, &loc, can_unwind, force_no_backtrace};
  tova_begin_unwind(&info);
}

// A value formatted through an erased Debug operation.
struct ErasedDebug {
  // Borrowed, and its type is forgotten: fn must be the Debug function for the type value really
  // points to.
  const void* value;
  fmt::FmtFn fn;
};
}  // namespace
}  // namespace ktl::panicking

namespace ktl::fmt {
// Lets an ErasedDebug fill a plain {} placeholder; the output is still the value's Debug form.
template <>
struct Display<panicking::ErasedDebug> {
  static Result fmt(const panicking::ErasedDebug& e, Formatter& f) { return e.fn(e.value, f); }
};
}  // namespace ktl::fmt

namespace ktl::panicking {

void panic(str text, Location loc) {
  // Local storage is enough, because begin() does not return and so this frame stays while the
  // handler reads the text.
  str pieces[1] = {text};
  fmt::Arguments args = fmt::Arguments::new_const(Slice<const str>(pieces));
  begin(args, loc, true, false);
}

void panic_fmt(const fmt::Arguments& args, Location loc) { begin(args, loc, true, false); }
void const_panic_fmt(const fmt::Arguments& args, Location loc) { begin(args, loc, true, false); }

// Passes can_unwind as false, unlike panic_fmt(), and leaves the backtrace choice to the caller.
void panic_nounwind_fmt(const fmt::Arguments& args, bool force_no_backtrace, Location loc) {
  begin(args, loc, false, force_no_backtrace);
}

[[noreturn]] static void nounwind_text(str text, bool force_no_backtrace, Location loc) {
  str pieces[1] = {text};
  fmt::Arguments args = fmt::Arguments::new_const(Slice<const str>(pieces));
  begin(args, loc, false, force_no_backtrace);
}

void panic_nounwind(str text, Location loc) { nounwind_text(text, false, loc); }
void panic_nounwind_nobacktrace(str text, Location loc) { nounwind_text(text, true, loc); }

void panic_bounds_check(usize index, usize len, Location loc) {
  // The message names the length first, so the arguments are in the opposite order to the
  // parameters.
  panic_at(loc, "index out of bounds: the len is {} but the index is {}", len, index);
}

void slice_index_fail(usize start, usize end, usize len, Location loc) {
  // The order decides the message: with start 5, end 3, len 4 the start is reported, though the
  // range is also reversed. A start equal to len passes.
  if (start > len) panic_at(loc, "range start index {} out of range for slice of length {}", start, len);
  if (end > len) panic_at(loc, "range end index {} out of range for slice of length {}", end, len);
  // Reached when both bounds fit, as with start 3, end 2, len 4. It does not test start > end, so
  // callers must come here only for a bad range.
  panic_at(loc, "slice index starts at {} but ends at {}", start, end);
}

void option_unwrap_failed(Location loc) { panic("called `Option::unwrap()` on a `None` value", loc); }

// The text is an argument, not the format string, so braces in it are printed as they are.
void expect_failed(str text, Location loc) { panic_at(loc, "{}", text); }

void unwrap_failed(str text, const void* error, fmt::FmtFn debug, Location loc) {
  panic_at(loc, "{}: {}", text, ErasedDebug{error, debug});
}

void panic_already_borrowed(Location loc) { panic("RefCell already borrowed", loc); }
void panic_already_mutably_borrowed(Location loc) { panic("RefCell already mutably borrowed", loc); }

void panic_null_pointer_dereference(Location loc) {
  nounwind_text("null pointer dereference occurred", false, loc);
}

void panic_misaligned_pointer_dereference(usize required, usize found, Location loc) {
  fmt::ArgStorage<usize, usize> st;
  fmt::FormatString<usize, usize> fs(
      "misaligned pointer dereference: address must be a multiple of {:#x} but is {:#x}");
  // Calls begin() directly to pass can_unwind as false while still formatting values; st lives in
  // this frame until then.
  begin(fs.bind(st, required, found), loc, false, false);
}

void panic_invalid_enum_construction(u128 value, Location loc) {
  fmt::ArgStorage<u128> st;
  fmt::FormatString<u128> fs("trying to construct an enum from an invalid value {:#x}");
  begin(fs.bind(st, value), loc, false, false);
}

void panic_cannot_unwind(Location loc) {
  nounwind_text("panic in a function that cannot unwind", false, loc);
}
void panic_in_cleanup(Location loc) {
  // Unlike panic_cannot_unwind(), this one also suppresses the backtrace.
  nounwind_text("panic in a destructor during cleanup", true, loc);
}

void assert_failed_inner(AssertKind kind, const void* left, fmt::FmtFn left_debug, const void* right,
                         fmt::FmtFn right_debug, const fmt::Arguments* args, Location loc) {
  // Any kind other than Eq and Ne is shown as "matches".
  str op = kind == AssertKind::Eq ? str("==") : kind == AssertKind::Ne ? str("!=") : str("matches");
  ErasedDebug l{left, left_debug}, r{right, right_debug};
  if (args != nullptr)
    panic_at(loc, "assertion `left {} right` failed: {}\n  left: {}\n right: {}", op, *args, l, r);
  // Used when args is null, meaning the assertion had no message of its own.
  panic_at(loc, "assertion `left {} right` failed\n  left: {}\n right: {}", op, l, r);
}

// Expands once per list entry, so an entry (name, text) defines panic_const_name() that panics
// with text.
#define KTL_DEFINE_PANIC_CONST(name, text) \
  void panic_const_##name(Location loc) { panic(text, loc); }
KTL_PANIC_CONST_LIST(KTL_DEFINE_PANIC_CONST)
#undef KTL_DEFINE_PANIC_CONST

}  // namespace ktl::panicking

namespace ktl::fmt {
Result Display<panicking::PanicInfo>::fmt(const panicking::PanicInfo& info, Formatter& f) {
  // Returns the result of the write, so a failing sink is reported to whoever is formatting.
  return ktl::write(f.sink(), "panicked at {}:\n{}", *info.location, *info.message);
}
}  // namespace ktl::fmt
