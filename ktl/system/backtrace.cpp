#include "ktl/system/backtrace.hpp"

#include <string.h>

#include <atomic>

#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/foundation/str/lossy.hpp"
#include "ktl/system/symbolize/symbolize.hpp"
#include "ktl/system/sys/env/unix.hpp"
#include "ktl/system/path.hpp"
#include "ktl/system/sys/backtrace/trace.hpp"
#include "ktl/system/thread/current.hpp"

namespace ktl::backtrace {

namespace {

constinit sync::Mutex<u8> LOCK(0);
std::atomic<u64> OWNER{0};
// 0 = not decided, 1 = captures disabled, 2 = enabled.
std::atomic<u8> ENABLED{0};

// The stack is walked from the innermost frame outwards, so the end marker comes up first and
// switches short output on; the begin marker further out switches it off again.
constexpr str END_MARKER("__tova_end_short_backtrace");
constexpr str BEGIN_MARKER("__tova_begin_short_backtrace");

// The slice points into `v`, so each caller keeps its PathBuf in a local for as long as it prints.
Option<Slice<const u8>> cwd_of(const Option<PathBuf>& v) {
  if (v.is_none()) return None;
  return v.unwrap_unchecked().as_os_str().as_bytes();
}

// The current directory; none when it cannot be had.
Option<PathBuf> current_dir() {
  io::Result<ffi::OsString> d = sys::env::unix::getcwd();
  if (d.is_err()) return None;
  return PathBuf(std::move(d).unwrap_unchecked());
}

bool eq_bytes(Slice<const u8> a, Slice<const u8> b) {
  return a.len() == b.len() && (a.is_empty() || ::memcmp(a.as_ptr(), b.as_ptr(), a.len()) == 0);
}

bool contains(Slice<const u8> hay, str needle) {
  if (needle.len() > hay.len()) return false;
  for (usize i = 0; i + needle.len() <= hay.len(); ++i)
    if (::memcmp(hay.as_ptr() + i, needle.as_ptr(), needle.len()) == 0) return true;
  return false;
}

// A file as the printers take it.
struct FileRef {
  bool wide;
  Slice<const u8> bytes;
};

fmt::Result write_filename(fmt::Write& out, FileRef file, PrintFmt format, Option<Slice<const u8>> cwd) {
  if (file.wide) return out.write_str("<unknown>");
  Slice<const u8> p = file.bytes;
  if (format == PrintFmt::Short && !p.is_empty() && p[0] == '/' && cwd.is_some()) {
    // By components: "/a/b/./c.c" and "/a//b/c.c" both lie under "/a/b".
    auto rest = Path::from_bytes(p).strip_prefix(Path::from_bytes(cwd.unwrap_unchecked()));
    if (rest.is_ok()) {
      auto text = str::from_utf8(rest.ok_ref().as_os_str().as_bytes());
      if (text.is_ok()) {
        KTL_TRY(out.write_str("./"));
        return out.write_str(text.ok_ref());
      }
    }
  }
  return write_lossy(p, out);
}

// Drops a trailing "::h" and 16 hex digits.
str without_hash(str s) {
  // The suffix is 3 + 16 = 19 bytes, so f::h0123456789abcdef (20 bytes) becomes f. Upper-case
  // digits do not count as a hash.
  if (s.len() < 19) return s;
  const u8* t = s.as_ptr() + s.len() - 19;
  if (t[0] != ':' || t[1] != ':' || t[2] != 'h') return s;
  for (usize i = 3; i < 19; ++i) {
    u8 c = t[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return s;
  }
  return str::from_utf8_unchecked(s.as_ptr(), s.len() - 19);
}

fmt::Result write_name(fmt::Write& out, Option<Slice<const u8>> name, PrintFmt format) {
  if (name.is_none()) return out.write_str("<unknown>");
  struct Ctx {
    fmt::Write* out;
    PrintFmt format;
    fmt::Result r;
  } ctx{&out, format, Ok()};
  if (sys::backtrace::demangle(
          name.unwrap_unchecked(),
          [](void* c, str text) {
            auto* x = static_cast<Ctx*>(c);
            x->r = x->out->write_str(x->format == PrintFmt::Short ? without_hash(text) : text);
          },
          &ctx))
    return ctx.r;
  return write_lossy(name.unwrap_unchecked(), out);
}

// Prints numbered entries, one per symbol.
struct EntryPrinter {
  fmt::Write& out;
  PrintFmt format;
  Option<Slice<const u8>> cwd;
  usize count = 0;

  fmt::Result entry(usize ip, Option<Slice<const u8>> name, Option<FileRef> file, Option<u32> line,
                    Option<u32> col) {
    // The number is used up even when a short entry with a zero ip is dropped, so a gap in the
    // printed numbers marks the dropped one.
    usize n = count++;
    if (format == PrintFmt::Short && ip == 0) return Ok();
    KTL_TRY(ktl::write(out, "{:>4}: ", n));
    if (format == PrintFmt::Full) {
      char buf[2 + 2 * sizeof(usize)];
      usize len = 0;
      buf[len++] = '0', buf[len++] = 'x';
      bool started = false;
      // Takes four bits at a time from the top and skips leading zeros, so 0x00a3 is written as
      // 0xa3; the test for shift == 0 forces a last digit, so zero prints as 0x0.
      for (int shift = 8 * sizeof(usize) - 4; shift >= 0; shift -= 4) {
        u32 d = (ip >> shift) & 15;
        if (d != 0 || started || shift == 0) {
          buf[len++] = "0123456789abcdef"[d];
          started = true;
        }
      }
      for (usize i = len; i < HEX_WIDTH; ++i) KTL_TRY(out.write_str(" "));
      KTL_TRY(out.write_str(str::from_utf8_unchecked(reinterpret_cast<const u8*>(buf), len)));
      KTL_TRY(out.write_str(" - "));
    }
    KTL_TRY(write_name(out, name, format));
    KTL_TRY(out.write_str("\n"));
    if (file.is_some() && line.is_some()) {
      if (format == PrintFmt::Full) KTL_TRY(out.write_str("                  "));
      KTL_TRY(out.write_str("             at "));
      KTL_TRY(write_filename(out, file.unwrap_unchecked(), format, cwd));
      KTL_TRY(ktl::write(out, ":{}", line.unwrap_unchecked()));
      if (col.is_some()) KTL_TRY(ktl::write(out, ":{}", col.unwrap_unchecked()));
      KTL_TRY(out.write_str("\n"));
    }
    return Ok();
  }
};

Option<FileRef> file_of(const BacktraceSymbol& s) {
  if (s.filename.is_none()) return None;
  const BytesOrWide& f = s.filename.unwrap_unchecked();
  return FileRef{f.is_wide(), f.as_bytes()};
}

Option<Slice<const u8>> name_of(const BacktraceSymbol& s) {
  if (s.name.is_none()) return None;
  return s.name.unwrap_unchecked().as_slice();
}

// Must stay out of line: its return address then lies inside its caller, from which capture() and
// force_capture() find their own start address. Inlined, it would yield an address in the function
// that called them.
[[gnu::noinline]] usize return_address() { return reinterpret_cast<usize>(__builtin_return_address(0)); }

// Whether TOVA_LIB_BACKTRACE, else TOVA_BACKTRACE, enables captures.
bool enabled_by_env() {
  // The first variable that is set and valid UTF-8 decides alone: TOVA_LIB_BACKTRACE=0 disables
  // captures even with TOVA_BACKTRACE=1.
  for (str name : {str("TOVA_LIB_BACKTRACE"), str("TOVA_BACKTRACE")}) {
    Option<ffi::OsString> v = sys::env::unix::getenv(ffi::OsStr(name));
    if (v.is_none()) continue;
    Option<str> text = v.unwrap_unchecked().as_os_str().to_str();
    if (text.is_none()) continue;
    return text.unwrap_unchecked() != str("0");
  }
  return false;
}

}  // namespace

BacktraceLock lock() {
  auto r = LOCK.lock();
  // A failed lock() still yields a guard, which is used as is: the u8 behind the mutex is not read
  // here, so there is no state to find inconsistent.
  sync::MutexGuard<u8> g = r.is_ok() ? std::move(r).unwrap_unchecked() : std::move(r).unwrap_err_unchecked().into_inner();
  // Relaxed order is enough because a thread only compares OWNER with its own id, which no other
  // thread stores.
  OWNER.store(thread::current_id().as_u64(), std::memory_order_relaxed);
  return BacktraceLock(std::move(g));
}

BacktraceLock::~BacktraceLock() {
  // A destructor body runs before members are destroyed, so OWNER is cleared ahead of a guard held
  // as a member; clearing it later could erase the next holder's id.
  if (owns_) OWNER.store(0, std::memory_order_relaxed);
}

namespace {

// Walks the stack as the panic printer sees it and calls
// f(ip, symbol, shown) once per symbol, innermost first, with a null symbol
// for a frame that has none: `shown` is whether the markers leave it in the
// printout. The marker symbols themselves are not reported. f returns false
// to stop the walk.
template <class F>
void for_each_entry(PrintFmt format, F&& f) {
  usize idx = 0;
  bool print = format == PrintFmt::Full;
  sys::backtrace::trace([&](const sys::backtrace::Frame& frame) {
    if (format == PrintFmt::Short && idx > MAX_NB_FRAMES) return false;
    usize ip = frame.ip();
    bool any = false, go = true;
    symbolize::resolve(ip, [&](const symbolize::Symbol& s) {
      any = true;
      if (!go) return;
      if (format == PrintFmt::Short && s.name.is_some() && str::from_utf8(s.name.unwrap_unchecked()).is_ok()) {
        Slice<const u8> n = s.name.unwrap_unchecked();
        if (contains(n, END_MARKER)) {
          print = true;
          return;
        }
        if (print && contains(n, BEGIN_MARKER)) {
          print = false;
          return;
        }
      }
      go = f(ip, &s, print);
    });
    if (!any && go) go = f(ip, static_cast<const symbolize::Symbol*>(nullptr), print);
    ++idx;
    return go;
  });
}

// The path's components without empty and "." ones, from the last.
struct ComponentsBack {
  Slice<const u8> p;
  Option<Slice<const u8>> next() {
    while (!p.is_empty()) {
      usize end = p.len();
      while (end > 0 && p[end - 1] == '/') --end;
      usize start = end;
      while (start > 0 && p[start - 1] != '/') --start;
      Slice<const u8> c = p.slice(start, end);
      p = p.slice_to(start);
      if (!c.is_empty() && !(c.len() == 1 && c[0] == '.')) return c;
    }
    return None;
  }
};

// Whether a symbol's position is the panic's location: the same line, and a
// file whose path ends with the location's file by components (the location
// has the name the compiler was given, the debug information may add the
// directory it ran in).
bool at_location(const symbolize::Symbol& s, const Location& loc) {
  if (s.filename.is_none() || s.lineno.is_none() || s.lineno.unwrap_unchecked() != loc.line()) return false;
  ComponentsBack have{s.filename.unwrap_unchecked()};
  ComponentsBack want{Slice<const u8>(reinterpret_cast<const u8*>(loc.file_ptr()), loc.file_len())};
  bool some = false;
  for (Option<Slice<const u8>> w = want.next(); w.is_some(); w = want.next()) {
    Option<Slice<const u8>> h = have.next();
    if (h.is_none() || !eq_bytes(h.unwrap_unchecked(), w.unwrap_unchecked())) return false;
    some = true;
  }
  return some;
}

// How many of the shown entries in front of the panic's location belong to
// the panic machinery; 0 when no shown entry is at the location.
usize entries_before(const Location& loc) {
  usize n = 0;
  Option<usize> found = None;
  for_each_entry(PrintFmt::Short, [&](usize, const symbolize::Symbol* s, bool shown) {
    if (!shown) return found.is_none() && n == 0;  // before the marker, or past the begin marker
    if (s != nullptr && at_location(*s, loc)) {
      found = n;
      return false;
    }
    ++n;
    return true;
  });
  return found.unwrap_or(0);
}

fmt::Result print_entries(fmt::Write& out, PrintFmt format, usize hidden) {
  Option<PathBuf> cwd_buf = backtrace::current_dir();
  Option<Slice<const u8>> cwd = cwd_of(cwd_buf);
  KTL_TRY(out.write_str("stack backtrace:\n"));
  usize omitted = 0;
  bool first_omit = true;
  EntryPrinter p{out, format, cwd};
  fmt::Result res = Ok();
  for_each_entry(format, [&](usize ip, const symbolize::Symbol* s, bool shown) {
    if (shown && hidden > 0) {
      // The panic machinery between the marker and the panic's location.
      --hidden;
      if (s != nullptr) ++omitted;
      return true;
    }
    if (!shown) {
      if (s != nullptr && format == PrintFmt::Short && s->name.is_some() &&
          str::from_utf8(s->name.unwrap_unchecked()).is_ok())
        ++omitted;
      return true;
    }
    if (s == nullptr) {
      res = p.entry(ip, None, None, None, None);
      return res.is_ok();
    }
    if (omitted > 0) {
      if (!first_omit) {
        res = ktl::write(out, "      [... omitted {} frame{} ...]\n", omitted, omitted > 1 ? str("s") : str(""));
        if (res.is_err()) return false;
      }
      first_omit = false;
      omitted = 0;
    }
    Option<FileRef> file = None;
    if (s->filename.is_some()) file = FileRef{false, s->filename.unwrap_unchecked()};
    res = p.entry(ip, s->name, file, s->lineno, s->colno);
    return res.is_ok();
  });
  KTL_TRY(std::move(res));
  if (format == PrintFmt::Short)
    KTL_TRY(out.write_str("note: Some details are omitted, run with `TOVA_BACKTRACE=full` for a verbose backtrace.\n"));
  return Ok();
}

}  // namespace

fmt::Result BacktraceLock::print(fmt::Write& out, PrintFmt format) { return print_entries(out, format, 0); }

io::Result<void> BacktraceLock::print(io::Write& out, PrintFmt format) {
  struct Adapter final : fmt::Write {
    io::Write* inner;
    // The fmt::Error returned below says nothing about the cause, so the io::Error is kept here
    // for print() to hand to its caller.
    Option<io::Error> error = None;
    fmt::Result write_str(str s) override {
      io::Result<void> r = inner->write_all(Slice<const u8>(s.as_ptr(), s.len()));
      if (r.is_ok()) return Ok();
      error = std::move(r).unwrap_err_unchecked();
      return Err(fmt::Error{});
    }
  } a;
  a.inner = &out;
  if (print(static_cast<fmt::Write&>(a), format).is_ok()) return Ok();
  if (a.error.is_some()) return Err(std::move(a.error).unwrap_unchecked());
  return Err(io::Error(io::ErrorKind::Other));
}

Capture detail::LazilyResolvedCapture::operator()() {
  BacktraceLock g = lock();
  for (BacktraceFrame& fr : capture.frames) {
    // create() leaves 0 for the frames after the capturing one; their function starts are looked
    // up here.
    if (fr.symbol_address() == 0) fr.set_symbol_address(sys::backtrace::enclosing_function(fr.ip()));
    symbolize::resolve(fr.ip(), [&](const symbolize::Symbol& s) {
      BacktraceSymbol sym{None, None, s.lineno, s.colno};
      // Name and file are copied into owned vectors, because the capture outlives the callback
      // that lends them.
      if (s.name.is_some()) sym.name = Vec<u8>::from_slice(s.name.unwrap_unchecked());
      if (s.filename.is_some()) sym.filename = BytesOrWide::bytes(Vec<u8>::from_slice(s.filename.unwrap_unchecked()));
      fr.symbols_mut().push(std::move(sym));
    });
  }
  return std::move(capture);
}

Backtrace Backtrace::create(usize ip) {
  BacktraceLock g = lock();
  Vec<BacktraceFrame> frames = Vec<BacktraceFrame>::with_capacity(64);
  Option<usize> start = None;
  sys::backtrace::trace([&](const sys::backtrace::Frame& fr) {
    // Function starts are looked up only until the capturing frame is
    // found; resolution fills in the rest (frames() resolves first, so
    // nobody sees the difference) and the walk stays cheap.
    usize sa = start.is_none() ? fr.symbol_address() : 0;
    frames.push(BacktraceFrame(fr.ip(), fr.sp(), sa));
    // The length after the push is the index of the next frame: a match at index 2 gives start 3,
    // which hides frames 0 to 2. Without a match 0 is stored below and nothing is hidden.
    if (start.is_none() && sa == ip) start = frames.len();
    return true;
  });
  if (frames.is_empty()) return Backtrace(BacktraceStatus::Unsupported);
  Backtrace bt(BacktraceStatus::Captured);
  bt.inner_ = make_box<detail::LazyCapture>(
      detail::LazilyResolvedCapture{Capture{start.unwrap_or(0), std::move(frames)}});
  return bt;
}

Backtrace Backtrace::capture() {
  // The environment is read on the first call and the answer cached, so later changes to the
  // variables have no effect until reset_enabled(). Threads racing here may each read it.
  u8 e = ENABLED.load(std::memory_order_relaxed);
  if (e == 1) return disabled();
  if (e == 0) {
    bool on = enabled_by_env();
    ENABLED.store(on ? 2 : 1, std::memory_order_relaxed);
    if (!on) return disabled();
  }
  // Passes the start address of capture() itself, which create() looks for in the walk so that the
  // capture machinery can be left out of the output.
  return create(sys::backtrace::enclosing_function(return_address()));
}

Backtrace Backtrace::force_capture() { return create(sys::backtrace::enclosing_function(return_address())); }

Slice<const BacktraceFrame> Backtrace::frames() const {
  // A backtrace without a capture, such as an unsupported one, gives an empty slice; otherwise the
  // first call resolves the frames, which takes the lock.
  if (inner_.is_none()) return Slice<const BacktraceFrame>();
  return inner_.unwrap_unchecked()->force().frames.as_slice();
}

usize Backtrace::actual_start() const {
  if (inner_.is_none()) return 0;
  return inner_.unwrap_unchecked()->force().actual_start;
}

fmt::Result output_filename(fmt::Formatter& f, const BytesOrWide& file, PrintFmt format,
                            Option<Slice<const u8>> cwd) {
  return write_filename(f, FileRef{file.is_wide(), file.as_bytes()}, format, cwd);
}

namespace detail {
bool lock_held_by_current_thread() {
  return OWNER.load(std::memory_order_relaxed) == thread::current_id().as_u64();
}
void reset_enabled() { ENABLED.store(0, std::memory_order_relaxed); }
fmt::Result print_panic(BacktraceLock&, fmt::Write& out, PrintFmt format, const Location& loc) {
  return print_entries(out, format, format == PrintFmt::Short ? entries_before(loc) : 0);
}
}  // namespace detail

}  // namespace ktl::backtrace

namespace ktl::fmt {

using backtrace::BacktraceStatus;
using backtrace::PrintFmt;

// With {:#} the output is in full format from index 0, capture machinery included; plain {} uses
// short format from actual_start().
Result Display<backtrace::Backtrace>::fmt(const backtrace::Backtrace& b, Formatter& f) {
  if (b.status() == BacktraceStatus::Unsupported) return f.write_str("unsupported backtrace");
  if (b.status() == BacktraceStatus::Disabled) return f.write_str("disabled backtrace");
  Slice<const backtrace::BacktraceFrame> frames = b.frames();
  PrintFmt format = f.alternate() ? PrintFmt::Full : PrintFmt::Short;
  usize start = f.alternate() ? 0 : b.actual_start();
  if (start > frames.len()) start = frames.len();
  Option<PathBuf> cwd_buf = backtrace::current_dir();
  Option<Slice<const u8>> cwd = backtrace::cwd_of(cwd_buf);
  backtrace::EntryPrinter p{f, format, cwd};
  for (usize i = start; i < frames.len(); ++i) {
    const backtrace::BacktraceFrame& fr = frames[i];
    if (fr.symbols().is_empty()) {
      KTL_TRY(p.entry(fr.ip(), None, None, None, None));
      continue;
    }
    for (const backtrace::BacktraceSymbol& s : fr.symbols())
      KTL_TRY(p.entry(fr.ip(), backtrace::name_of(s), backtrace::file_of(s), s.lineno, s.colno));
  }
  return Ok();
}

// Flattens the frames: one with two inlined symbols adds two list items, and one without symbols
// adds none.
Result Debug<backtrace::Backtrace>::fmt(const backtrace::Backtrace& b, Formatter& f) {
  if (b.status() == BacktraceStatus::Unsupported) return f.write_str("<unsupported>");
  if (b.status() == BacktraceStatus::Disabled) return f.write_str("<disabled>");
  Slice<const backtrace::BacktraceFrame> frames = b.frames();
  usize start = b.actual_start();
  KTL_TRY(f.write_str("Backtrace "));
  DebugList list = f.debug_list();
  for (usize i = start; i < frames.len(); ++i) {
    if (frames[i].ip() == 0) continue;
    for (const backtrace::BacktraceSymbol& s : frames[i].symbols()) list.entry(s);
  }
  return list.finish();
}

Result Debug<backtrace::BacktraceFrame>::fmt(const backtrace::BacktraceFrame& b, Formatter& f) {
  return f.debug_list().entries(b.symbols()).finish();
}

// Produces, for example, { fn: "main", file: "./src/a.cpp", line: 3 }. A missing file or line is
// left out, a missing name becomes <unknown>, and the column is not shown.
Result Debug<backtrace::BacktraceSymbol>::fmt(const backtrace::BacktraceSymbol& s, Formatter& f) {
  KTL_TRY(f.write_str("{ "));
  if (s.name.is_some()) {
    KTL_TRY(f.write_str("fn: \""));
    KTL_TRY(backtrace::write_name(f, backtrace::name_of(s), PrintFmt::Short));
    KTL_TRY(f.write_str("\""));
  } else {
    KTL_TRY(f.write_str("fn: <unknown>"));
  }
  if (s.filename.is_some()) {
    Option<PathBuf> cwd_buf = backtrace::current_dir();
    Option<Slice<const u8>> cwd = backtrace::cwd_of(cwd_buf);
    KTL_TRY(f.write_str(", file: \""));
    KTL_TRY(backtrace::write_filename(f, backtrace::file_of(s).unwrap_unchecked(), PrintFmt::Short, cwd));
    KTL_TRY(f.write_str("\""));
  }
  if (s.lineno.is_some()) KTL_TRY(ktl::write(f, ", line: {}", s.lineno.unwrap_unchecked()));
  return f.write_str(" }");
}

Result Debug<backtrace::BytesOrWide>::fmt(const backtrace::BytesOrWide& b, Formatter& f) {
  Option<PathBuf> cwd_buf = backtrace::current_dir();
  Option<Slice<const u8>> cwd = backtrace::cwd_of(cwd_buf);
  return backtrace::output_filename(f, b, PrintFmt::Short, cwd);
}

}  // namespace ktl::fmt
