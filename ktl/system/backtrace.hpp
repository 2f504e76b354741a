// Stack backtraces: a cheap capture of the current stack, resolved to
// function names and source positions only when it is printed or inspected.
//
//   ktl::backtrace::Backtrace bt = ktl::backtrace::Backtrace::capture();
//   // Disabled unless TOVA_LIB_BACKTRACE / TOVA_BACKTRACE enable it
//   if (bt.status() == ktl::backtrace::BacktraceStatus::Captured)
//     ktl::eprintln("{}", bt);        // short form, from the caller on
//   ktl::eprintln("{:#}", ktl::backtrace::Backtrace::force_capture());  // full form
//
//   { auto lock = ktl::backtrace::lock();   // what the panic hook prints
//     lock.print(out, ktl::backtrace::PrintFmt::Short); }
#pragma once
#include <type_traits>
#include <utility>

#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/slice/slice.hpp"
#include "ktl/heap/box.hpp"
#include "ktl/heap/vec.hpp"
#include "ktl/system/backtrace/markers.hpp"
#include "ktl/system/io/write.hpp"
#include "ktl/system/sync/lazy_lock.hpp"
#include "ktl/system/sync/poison/mutex.hpp"

namespace ktl::backtrace {

// The most frames a short panic backtrace looks at (indices 0 to 100).
inline constexpr usize MAX_NB_FRAMES = 100;
// The printed width of an address: "0x" and 16 digits.
inline constexpr usize HEX_WIDTH = 2 + 2 * sizeof(usize);

// Short: the frames between the runtime's markers; Full: every frame.
enum class PrintFmt : u8 { Short, Full };
// Whether a Backtrace holds frames, and if not, why.
enum class BacktraceStatus : u8 { Unsupported, Disabled, Captured };

// A file name: raw bytes (always on Linux) or 16-bit units.
class KTL_API BytesOrWide {
 public:
  // A name of raw bytes or of 16-bit units (consumed).
  static BytesOrWide bytes(Vec<u8> b) { return BytesOrWide(std::move(b), Vec<u16>(), false); }
  static BytesOrWide wide(Vec<u16> w) { return BytesOrWide(Vec<u8>(), std::move(w), true); }
  // Whether the name is 16-bit units.
  bool is_wide() const { return wide_; }
  // The bytes (empty for a wide name) or the units (empty for a byte name).
  Slice<const u8> as_bytes() const { return bytes_.as_slice(); }
  Slice<const u16> as_wide() const { return units_.as_slice(); }

 private:
  BytesOrWide(Vec<u8> b, Vec<u16> w, bool wide) : bytes_(std::move(b)), units_(std::move(w)), wide_(wide) {}
  Vec<u8> bytes_;
  Vec<u16> units_;
  bool wide_;
};

// One symbol of a frame (several when the address is in inlined code).
struct BacktraceSymbol {
  Option<Vec<u8>> name;  // raw, as the symbolizer found it
  // The source file, line and column, none when the debug information lacks
  // them.
  Option<BytesOrWide> filename;
  Option<u32> lineno;
  Option<u32> colno;
};

// A copied frame: its three addresses and, once resolved, its symbols.
class KTL_API BacktraceFrame {
 public:
  // A frame with no symbols yet; a symbol address of 0 means not looked up.
  BacktraceFrame(usize ip, usize sp, usize symbol_address) : ip_(ip), sp_(sp), symbol_address_(symbol_address) {}
  // The instruction pointer (for a caller, its return address), the stack
  // pointer and the start of the enclosing function (0 until resolved).
  usize ip() const { return ip_; }
  usize sp() const { return sp_; }
  usize symbol_address() const { return symbol_address_; }
  // The symbols found for ip, innermost inlined first; empty until resolved
  // or when none was found. symbols_mut is for the resolver.
  Slice<const BacktraceSymbol> symbols() const { return symbols_.as_slice(); }
  Vec<BacktraceSymbol>& symbols_mut() { return symbols_; }
  // Records the start of the enclosing function (the resolver does).
  void set_symbol_address(usize a) { symbol_address_ = a; }

 private:
  usize ip_, sp_, symbol_address_;
  Vec<BacktraceSymbol> symbols_;
};

// The captured frames and, once resolved, their symbols.
struct Capture {
  usize actual_start;  // the first frame of the capturing operation's caller
  // Every walked frame, innermost first.
  Vec<BacktraceFrame> frames;
};

namespace detail {
// Resolves a capture once, under the backtrace lock.
struct LazilyResolvedCapture {
  Capture capture;
  KTL_API Capture operator()();
};
using LazyCapture = sync::LazyLock<Capture, LazilyResolvedCapture>;
}  // namespace detail

// The stack of a thread at one point, resolved lazily from the debug information;
// {} prints the short form, {:#} the full one.
class KTL_API Backtrace {
 public:
  // Disabled unless captures are enabled: TOVA_LIB_BACKTRACE, else
  // TOVA_BACKTRACE, set to anything but "0" (decided once per process).
  [[gnu::noinline]] static Backtrace capture();
  // Captures whatever the environment says.
  [[gnu::noinline]] static Backtrace force_capture();
  // A backtrace without frames, with status Disabled.
  static Backtrace disabled() { return Backtrace(BacktraceStatus::Disabled); }

  // Captured, Disabled (captures off) or Unsupported (the walk found no
  // frame).
  BacktraceStatus status() const { return status_; }
  // Every frame, resolved (on first use); empty unless captured.
  Slice<const BacktraceFrame> frames() const;
  // The index of the first frame past the capturing operation.
  usize actual_start() const;

  Backtrace(Backtrace&&) = default;
  Backtrace& operator=(Backtrace&&) = default;

 private:
  explicit Backtrace(BacktraceStatus s) : status_(s) {}
  static Backtrace create(usize ip);
  friend struct fmt::Display<Backtrace>;
  friend struct fmt::Debug<Backtrace>;

  BacktraceStatus status_;
  Option<Box<detail::LazyCapture>> inner_;
};

// Holds the process-wide backtrace lock (walks, resolution and panic
// output are serialised through it).
class KTL_API BacktraceLock {
 public:
  // Prints the current thread's stack as the panic hook does: a header,
  // the entries and, in the short form, the note line. A sink error ends
  // the printing and comes back.
  io::Result<void> print(io::Write& out, PrintFmt format);
  fmt::Result print(fmt::Write& out, PrintFmt format);
  // Releases the lock (unless moved from).
  ~BacktraceLock();
  // Takes over the held lock; `o` no longer releases it.
  BacktraceLock(BacktraceLock&& o) noexcept : guard_(std::move(o.guard_)), owns_(o.owns_) { o.owns_ = false; }

 private:
  friend BacktraceLock lock();
  explicit BacktraceLock(sync::MutexGuard<u8> g) : guard_(std::move(g)) {}
  sync::MutexGuard<u8> guard_;
  bool owns_ = true;
};

// Takes the backtrace lock, ignoring poisoning.
KTL_API BacktraceLock lock();

// Prints one file name: in the short form a path under `cwd` becomes
// "./" and the rest; otherwise the path as text (invalid UTF-8 replaced).
KTL_API fmt::Result output_filename(fmt::Formatter& f, const BytesOrWide& file, PrintFmt format,
                                    Option<Slice<const u8>> cwd);

namespace detail {
// True while the calling thread holds the backtrace lock.
KTL_API bool lock_held_by_current_thread();
// Forgets whether captures are enabled (tests).
KTL_API void reset_enabled();
// BacktraceLock::print for the panic hook: the short form also hides the
// entries in front of the panic's location, the frames of the panic
// operation the program called.
fmt::Result print_panic(BacktraceLock& lock, fmt::Write& out, PrintFmt format, const Location& loc);
}  // namespace detail

}  // namespace ktl::backtrace

namespace ktl::fmt {
// Short form from the caller's frame on; the alternate flag gives the full
// form of every frame.
template <>
struct KTL_API Display<backtrace::Backtrace> {
  static Result fmt(const backtrace::Backtrace& b, Formatter& f);
};
template <>
struct KTL_API Debug<backtrace::Backtrace> {
  static Result fmt(const backtrace::Backtrace& b, Formatter& f);
};
template <>
struct KTL_API Debug<backtrace::BacktraceFrame> {
  static Result fmt(const backtrace::BacktraceFrame& b, Formatter& f);
};
template <>
struct KTL_API Debug<backtrace::BacktraceSymbol> {
  static Result fmt(const backtrace::BacktraceSymbol& b, Formatter& f);
};
template <>
struct KTL_API Debug<backtrace::BytesOrWide> {
  static Result fmt(const backtrace::BytesOrWide& b, Formatter& f);
};
}  // namespace ktl::fmt
