#include "ktl/system/io/stdio.hpp"

#include <atomic>

#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/foundation/fmt/front.hpp"
#include "ktl/system/io/print.hpp"
#include "ktl/system/io/impls.hpp"
#include "ktl/system/panicking.hpp"
#include "ktl/system/sync/once_lock.hpp"

namespace ktl::io {

sys::pal::unix::kernel_copy::CopyParams std_copy_params(int fd) {
  sys::pal::unix::kernel_copy::FdMeta m = sys::pal::unix::kernel_copy::fd_to_meta(fd);
  if (m.kind == sys::pal::unix::kernel_copy::FdMeta::Kind::NoneObtained) return {};
  return {m, fd};
}


namespace {

// Results of the EBADF layer: a closed descriptor is an empty stream.
template <class T>
Result<T> handle_ebadf(Result<T>&& r, T dflt) {
  // `dflt` is the count reported for a closed descriptor: reads pass 0, the end of the stream, and
  // writes pass their full length, so callers see a complete write.
  if (r.is_err() && sys::stdio::is_ebadf(r.err_ref())) return dflt;
  return std::move(r);
}
Result<void> handle_ebadf(Result<void>&& r) {
  if (r.is_err() && sys::stdio::is_ebadf(r.err_ref())) return Ok();
  return std::move(r);
}
// An exact read can't report success here, because the caller would take its unfilled buffer for
// data; it fails as it would at the end of the stream.
Result<void> handle_ebadf_exact(Result<void>&& r) {
  if (r.is_err() && sys::stdio::is_ebadf(r.err_ref())) return Err(Error(Error::READ_EXACT_EOF));
  return std::move(r);
}

// Globals created once and never destroyed.
template <class T>
union Forever {
  T value;
  template <class... A>
  constexpr explicit Forever(A&&... a) : value(std::forward<A>(a)...) {}
  // A union doesn't destroy its members by itself, so this empty body leaves `value` usable by
  // code that still prints during exit.
  ~Forever() {}
};

// A lock cannot move, so the lazily created globals are built in place.
template <class T>
class InPlaceOnce {
 public:
  // Starts with the trivial member active, which lets the globals be constinit without
  // constructing a T.
  constexpr InPlaceOnce() : empty_() {}
  ~InPlaceOnce() {}
  // `construct(where)` builds the value at `where` on the first call.
  template <class F>
  T& get_or_init(F&& construct) {
    // `construct` must build a T at exactly this address, since value_ is returned as a live
    // object right afterwards.
    once_.call_once([&] { construct(static_cast<void*>(&value_)); });
    return value_;
  }

 private:
  sync::Once once_;
  union {
    u8 empty_;
    T value_;
  };
};

constinit InPlaceOnce<StdinCell> STDIN;
constinit InPlaceOnce<StdoutCell> STDOUT;
// Needs no Once: the cell is ready before any code runs.
constinit Forever<StderrCell> STDERR{};

void make_stdout(void* where, usize capacity) {
  ::new (where) StdoutCell(RefCell<StdoutBuffer>(StdoutBuffer(StdoutBuffering::Line, capacity)));
}
StdoutCell& stdout_cell() { return STDOUT.get_or_init([](void* where) { make_stdout(where, 1024); }); }

// Set when a capture is first installed and never cleared, so programs that don't capture skip the
// thread-local lookup on each print. Relaxed order is enough: the slot belongs to one thread,
// which sees its own earlier store.
std::atomic<bool> OUTPUT_CAPTURE_USED{false};

// Block buffering is on: standard input and panics flush first. Set and
// cleared under the standard-output lock; read without it.
std::atomic<bool> STDOUT_BLOCK{false};
// The exit clean-up has begun: output stays unbuffered.
std::atomic<bool> STDOUT_FINAL{false};

// Writes out block-buffered output, never blocking: skipped while another
// thread holds standard output (it is writing) or a write is in progress.
void flush_block_buffer() {
  if (!STDOUT_BLOCK.load(std::memory_order_relaxed)) return;
  Option<sync::ReentrantLockGuard<RefCell<StdoutBuffer>>> g = stdout_cell().try_lock();
  if (g.is_none()) return;
  Option<RefMut<StdoutBuffer>> w = g.unwrap_unchecked()->try_borrow_mut();
  if (w.is_none()) return;
  (void)w.unwrap_unchecked()->flush();
}

}  // namespace

KTL_THREAD_LOCAL(OUTPUT_CAPTURE, RefCell<Option<LocalStream>>, RefCell<Option<LocalStream>>());

Result<usize> StdinRaw::read(Slice<u8> buf) {
  flush_block_buffer();
  return handle_ebadf(inner_.read(buf), usize(0));
}
Result<usize> StdinRaw::read_vectored(Slice<IoSliceMut> bufs) {
  flush_block_buffer();
  return handle_ebadf(inner_.read_vectored(bufs), usize(0));
}
Result<void> StdinRaw::read_buf(BorrowedCursor cursor) {
  flush_block_buffer();
  return handle_ebadf(inner_.read_buf(cursor));
}
Result<usize> StdinRaw::read_to_end(Vec<u8>& buf) {
  flush_block_buffer();
  return handle_ebadf(inner_.read_to_end(buf), usize(0));
}
Result<usize> StdinRaw::read_to_string(String& buf) {
  flush_block_buffer();
  return handle_ebadf(inner_.read_to_string(buf), usize(0));
}
Result<void> StdinRaw::read_exact(Slice<u8> buf) {
  if (buf.is_empty()) return Ok();
  flush_block_buffer();
  return handle_ebadf_exact(inner_.read_exact(buf));
}
Result<void> StdinRaw::read_buf_exact(BorrowedCursor cursor) {
  if (cursor.capacity() == 0) return Ok();
  flush_block_buffer();
  return handle_ebadf_exact(inner_.read_buf_exact(cursor));
}

// The writer holds nothing but the descriptor: one is made per call.
template <int FD>
Result<usize> StdWriteRaw<FD>::write(Slice<const u8> buf) {
  sys::stdio::StdWrite w(FD);
  return handle_ebadf(w.write(buf), buf.len());
}
template <int FD>
Result<usize> StdWriteRaw<FD>::write_vectored(Slice<const IoSlice> bufs) {
  usize total = 0;
  for (const IoSlice& b : bufs) total += b.len();
  sys::stdio::StdWrite w(FD);
  return handle_ebadf(w.write_vectored(bufs), total);
}
template <int FD>
Result<void> StdWriteRaw<FD>::flush() {
  sys::stdio::StdWrite w(FD);
  return handle_ebadf(w.flush());
}
template <int FD>
Result<void> StdWriteRaw<FD>::write_all(Slice<const u8> buf) {
  sys::stdio::StdWrite w(FD);
  return handle_ebadf(w.write_all(buf));
}
template <int FD>
Result<void> StdWriteRaw<FD>::write_all_vectored(Slice<IoSlice> bufs) {
  sys::stdio::StdWrite w(FD);
  return handle_ebadf(w.write_all_vectored(bufs));
}
template <int FD>
Result<void> StdWriteRaw<FD>::write_fmt(const fmt::Arguments& args) {
  sys::stdio::StdWrite w(FD);
  return handle_ebadf(w.write_fmt(args));
}

// The members are defined in this source file, so each descriptor number in use needs an explicit
// instantiation here.
template class StdWriteRaw<1>;
template class StdWriteRaw<2>;

namespace {
sync::MutexGuard<BufReader<StdinRaw>> lock_stdin(StdinCell& c) {
  auto r = c.lock();  // poisoning is ignored
  // The error of a poisoned lock still carries the guard, so stdin stays usable after a panic on a
  // thread that held it.
  if (r.is_err()) return std::move(r).unwrap_err_unchecked().into_inner();
  return std::move(r).unwrap_unchecked();
}
}  // namespace

StdinLock Stdin::lock() const { return StdinLock(lock_stdin(*cell_)); }
// The temporary lock lasts until the line has been read, so another thread can't take part of it.
Result<usize> Stdin::read_line(String& buf) const { return lock().read_line(buf); }
// The lock moves into the iterator, so stdin stays locked while the iterator lives.
StdinLines Stdin::lines() const { return StdinLines(lock()); }

Stdin stdin() {
  return Stdin(STDIN.get_or_init(
      [](void* where) { ::new (where) StdinCell(BufReader<StdinRaw>(StdinRaw(), DEFAULT_BUF_SIZE)); }));
}
Stdout stdout() { return Stdout(stdout_cell()); }

Result<void> set_stdout_buffering(StdoutBuffering mode, usize capacity) {
  sync::ReentrantLockGuard<RefCell<StdoutBuffer>> g = stdout_cell().lock();
  RefMut<StdoutBuffer> w = g->borrow_mut();
  if (STDOUT_FINAL.load(std::memory_order_relaxed)) return Ok();
  KTL_TRY(w->flush());
  *w = StdoutBuffer(mode, capacity);
  bool block = mode == StdoutBuffering::Block;
  if (block) panicking::set_flush_before_hook(&flush_block_buffer);
  STDOUT_BLOCK.store(block, std::memory_order_relaxed);
  return Ok();
}
Stderr stderr() { return Stderr(STDERR.value); }

ktl::Result<Option<LocalStream>, thread::AccessError> try_set_output_capture(Option<LocalStream> sink) {
  // Removing a capture when none was ever installed has nothing to return, so the thread-local
  // slot isn't touched.
  if (sink.is_none() && !OUTPUT_CAPTURE_USED.load(std::memory_order_relaxed))
    return Ok(Option<LocalStream>());
  OUTPUT_CAPTURE_USED.store(true, std::memory_order_relaxed);
  return OUTPUT_CAPTURE.try_with([&](const RefCell<Option<LocalStream>>& slot) {
    // Each borrow ends with its own statement; holding this one into the next line would clash
    // with the second borrow_mut.
    Option<LocalStream> prev = slot.borrow_mut()->take();
    if (sink.is_some()) slot.borrow_mut()->insert(std::move(sink).unwrap_unchecked());
    return prev;
  });
}

Option<LocalStream> set_output_capture(Option<LocalStream> sink, Location loc) {
  auto r = try_set_output_capture(std::move(sink));
  if (r.is_err())
    panicking::panic("cannot access a Thread Local Storage value during or after destruction: AccessError", loc);
  return std::move(r).unwrap_unchecked();
}

namespace {
// Takes this thread's capture out of its slot (a print during the write goes
// to the real stream), runs `f` on its buffer, and puts it back.
template <class F>
bool with_capture(F&& f) {
  // A false result means `f` was not run and the caller must print to the real stream itself.
  if (!OUTPUT_CAPTURE_USED.load(std::memory_order_relaxed)) return false;
  auto taken = OUTPUT_CAPTURE.try_with(
      [](const RefCell<Option<LocalStream>>& slot) { return slot.borrow_mut()->take(); });
  // The slot can't be reached while the thread's storage is being destroyed; such late output goes
  // to the real stream.
  if (taken.is_err()) return false;
  Option<LocalStream> stream = std::move(taken).unwrap_unchecked();
  if (stream.is_none()) return false;
  {
    // The guard ends with this block, so the buffer is unlocked before `stream` is moved back into
    // the slot.
    auto r = stream.unwrap_unchecked()->lock();
    sync::MutexGuard<Vec<u8>> g = r.is_err() ? std::move(r).unwrap_err_unchecked().into_inner()
                                             : std::move(r).unwrap_unchecked();
    VecWriter w(*g);
    f(w);
  }
  (void)OUTPUT_CAPTURE.try_with([&](const RefCell<Option<LocalStream>>& slot) {
    slot.borrow_mut()->insert(std::move(stream).unwrap_unchecked());
  });
  return true;
}

[[noreturn]] KTL_COLD void print_failed(str label, const Error& e, Location loc) {
  panic_at(loc, "failed printing to {}: {}", label, e);
}
}  // namespace

namespace {
// Text into a capture buffer.
class CaptureText final : public fmt::Write {
 public:
  explicit CaptureText(io::Write& w) : w_(w) {}
  fmt::Result write_str(str s) override {
    (void)w_.write_all(s.as_bytes());
    return Ok();
  }

 private:
  io::Write& w_;
};
}  // namespace

// Offers the capture buffer as a fmt::Write. `f` has finished before this returns, so `ctx` need
// only live through the call.
bool write_to_output_capture(void (*f)(fmt::Write& sink, void* ctx), void* ctx) {
  return with_capture([&](Write& w) {
    CaptureText text(w);
    f(text, ctx);
  });
}

bool print_to_buffer_if_capture_used(const fmt::Arguments& args) {
  return with_capture([&](Write& w) { (void)w.write_fmt(args); });
}

void _print(const fmt::Arguments& args, Location loc) {
  // Captured text must not appear on the real stream as well, so a true result ends the print.
  if (print_to_buffer_if_capture_used(args)) return;
  Result<void> r = stdout().write_fmt(args);
  if (r.is_err()) print_failed("stdout", r.err_ref(), loc);
}

void _eprint(const fmt::Arguments& args, Location loc) {
  if (print_to_buffer_if_capture_used(args)) return;
  Result<void> r = stderr().write_fmt(args);
  if (r.is_err()) print_failed("stderr", r.err_ref(), loc);
}

namespace {
template <class Handle>
Result<void> write_line(Handle h, const fmt::Arguments& args) {
  // One lock covers both the text and the newline, so another thread's output can't land between
  // them. A failed format returns early without the newline.
  auto lock = h.lock();
  KTL_TRY(lock.write_fmt(args));
  static constexpr u8 NL[1] = {'\n'};
  return lock.write_all(Slice<const u8>(NL));
}
bool capture_line(const fmt::Arguments& args) {
  return with_capture([&](Write& w) {
    (void)w.write_fmt(args);
    (void)w.write_all(str("\n").as_bytes());
  });
}
}  // namespace

void _print_line(const fmt::Arguments& args, Location loc) {
  if (capture_line(args)) return;
  Result<void> r = write_line(stdout(), args);
  if (r.is_err()) print_failed("stdout", r.err_ref(), loc);
}

void _eprint_line(const fmt::Arguments& args, Location loc) {
  if (capture_line(args)) return;
  Result<void> r = write_line(stderr(), args);
  if (r.is_err()) print_failed("stderr", r.err_ref(), loc);
}

// Drops any write error instead of panicking, unlike _eprint.
void attempt_print_to_stderr(const fmt::Arguments& args) {
  if (print_to_buffer_if_capture_used(args)) return;
  (void)stderr().write_fmt(args);
}

void cleanup() {
  STDOUT_FINAL.store(true, std::memory_order_relaxed);
  bool initialized = true;
  StdoutCell& cell = STDOUT.get_or_init([&](void* where) {
    initialized = false;
    make_stdout(where, 0);
  });
  if (!initialized) return;
  // Never block here: a leaked lock on another thread would hang the exit.
  Option<sync::ReentrantLockGuard<RefCell<StdoutBuffer>>> g = cell.try_lock();
  if (g.is_none()) return;
  // Dropping the old writer flushes it; later output is unbuffered.
  *g.unwrap_unchecked()->borrow_mut() = StdoutBuffer(StdoutBuffering::Line, 0);
  STDOUT_BLOCK.store(false, std::memory_order_relaxed);
}

}  // namespace ktl::io

namespace ktl::io::detail {
void print_run(const char* lit, u64 desc, Location src, const fmt::detail::ArgSlot* slots,
               fmt::detail::TypeWord types, PrintTo to) {
  fmt::detail::with_request(lit, desc, src, slots, types, [&](const fmt::Arguments& args) __attribute__((always_inline)) {
    Location loc = src;
    switch (to) {
      case STDOUT: _print(args, loc); break;
      case STDOUT_LINE: _print_line(args, loc); break;
      case STDERR: _eprint(args, loc); break;
      case STDERR_LINE: _eprint_line(args, loc); break;
    }
  });
}
}  // namespace ktl::io::detail

namespace ktl::io {

bool Stdin::is_terminal() const { return sys::stdio::is_terminal(0); }
bool StdinLock::is_terminal() const { return sys::stdio::is_terminal(0); }

}  // namespace ktl::io
