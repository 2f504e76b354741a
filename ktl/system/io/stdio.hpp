// The standard streams: standard input (buffered, behind a mutex), standard
// output (line-buffered, behind a reentrant lock), standard error
// (unbuffered), the print entry points and the per-thread output capture.
//
//   ktl::println("{} items", n);                 // ktl/system/io/print.hpp
//   ktl::String line;
//   KTL_TRY(ktl::io::stdin().read_line(line));
//   auto out = ktl::io::stdout().lock();         // held across several writes
//   KTL_TRY(ktl::write(out, "a={}\n", a));
//
// A closed standard descriptor (EBADF) swallows output and reads as empty.
#pragma once
#include "ktl/foundation/cell/cell.hpp"
#include "ktl/foundation/iter/view.hpp"
#include "ktl/heap/sync/arc.hpp"
#include "ktl/system/io/buf_read.hpp"
#include "ktl/system/io/buffered/buf_reader.hpp"
#include "ktl/system/io/buffered/line_writer.hpp"
#include "ktl/system/sync/poison/mutex.hpp"
#include "ktl/system/sync/reentrant_lock.hpp"
#include "ktl/system/internal/pal/unix/kernel_copy.hpp"
#include "ktl/system/internal/stdio/unix.hpp"
#include "ktl/system/thread/local.hpp"

namespace ktl::io {

// The EBADF layer: a closed descriptor behaves as an empty stream or a sink.
// A standard descriptor as a kernel-copy end; a closed one (no metadata)
// takes no part, so that its EBADF handling stays with the stream.
KTL_API sys::pal::unix::kernel_copy::CopyParams std_copy_params(int fd);

// Descriptor 0, unbuffered; a closed descriptor reads as end of file.
class KTL_API StdinRaw final : public Read, public sys::pal::unix::kernel_copy::CopyRead {
 public:
  // Descriptor 0 for the kernel-copy path; no part in it when 0 is closed.
  sys::pal::unix::kernel_copy::CopyParams properties() const override { return std_copy_params(0); }
  Result<usize> read(Slice<u8> buf) override;
  Result<usize> read_vectored(Slice<IoSliceMut> bufs) override;
  bool is_read_vectored() const override { return true; }
  Result<void> read_buf(BorrowedCursor cursor) override;
  Result<usize> read_to_end(Vec<u8>& buf) override;
  Result<usize> read_to_string(String& buf) override;
  Result<void> read_exact(Slice<u8> buf) override;
  Result<void> read_buf_exact(BorrowedCursor cursor) override;

 private:
  sys::stdio::Stdin inner_;
};

// Descriptor FD, unbuffered; writes to a closed descriptor succeed.
template <int FD>
class KTL_API StdWriteRaw final : public Write, public sys::pal::unix::kernel_copy::CopyWrite {
 public:
  // Descriptor FD for the kernel-copy path; no part in it when FD is closed.
  sys::pal::unix::kernel_copy::CopyParams properties() const override { return std_copy_params(FD); }
  constexpr StdWriteRaw() = default;
  Result<usize> write(Slice<const u8> buf) override;
  Result<usize> write_vectored(Slice<const IoSlice> bufs) override;
  bool is_write_vectored() const override { return true; }
  Result<void> flush() override;
  Result<void> write_all(Slice<const u8> buf) override;
  Result<void> write_all_vectored(Slice<IoSlice> bufs) override;
  Result<void> write_fmt(const fmt::Arguments& args) override;
};
// The unbuffered descriptors 1 and 2 (EBADF reads as success).
using StdoutRaw = StdWriteRaw<1>;
using StderrRaw = StdWriteRaw<2>;

// How standard output buffers, chosen with set_stdout_buffering.
enum class StdoutBuffering : u8 {
  // The default: every completed line is written at once (1024 bytes).
  Line,
  // Bytes collect until the buffer is full (8192 bytes): far fewer system
  // calls when output goes to a file or a pipe. The buffer is also flushed
  // before standard input reads from its descriptor, before a panic's
  // message, and at exit.
  Block,
};

// What standard output's lock guards: a BufWriter over descriptor 1, with
// the line rules applied on top of it unless block buffering was chosen.
class KTL_API StdoutBuffer final : public Write, public sys::pal::unix::kernel_copy::CopyWrite {
 public:
  // Buffers `capacity` bytes (a BufWriter over descriptor 1) under `mode`.
  StdoutBuffer(StdoutBuffering mode, usize capacity) : buf_(StdoutRaw(), capacity), mode_(mode) {}

  Result<usize> write(Slice<const u8> b) override { return block() ? buf_.write(b) : shim().write(b); }
  Result<usize> write_vectored(Slice<const IoSlice> bufs) override {
    return block() ? buf_.write_vectored(bufs) : shim().write_vectored(bufs);
  }
  bool is_write_vectored() const override { return true; }
  Result<void> flush() override { return buf_.flush(); }
  Result<void> write_all(Slice<const u8> b) override {
    if (block()) return buf_.write_all(b);
    // The line rules' commonest case inline: a piece without a newline that
    // fits, after a buffer that does not end a line, is only copied.
    Slice<const u8> held = buf_.buffer();
    if (b.len() < buf_.spare_capacity() && (held.is_empty() || held.get_unchecked(held.len() - 1) != '\n') &&
        (b.is_empty() || __builtin_memchr(b.as_ptr(), '\n', b.len()) == nullptr)) [[likely]] {
      buf_.write_to_buffer_unchecked(b);
      return Ok();
    }
    return shim().write_all(b);
  }
  // Descriptor 1 for the kernel-copy path, which flushes the buffer first.
  sys::pal::unix::kernel_copy::CopyParams properties() const override { return buf_.properties(); }
  // The buffer (borrowed) and the buffering mode.
  const BufWriter<StdoutRaw>& buf_writer() const { return buf_; }
  StdoutBuffering mode() const { return mode_; }

 private:
  bool block() const { return mode_ == StdoutBuffering::Block; }
  LineWriterShim shim() { return LineWriterShim(buf_, buf_.inner_writer()); }
  BufWriter<StdoutRaw> buf_;
  StdoutBuffering mode_;
};

// The process-wide state behind each standard stream.
using StdinCell = sync::Mutex<BufReader<StdinRaw>>;
using StdoutCell = sync::ReentrantLock<RefCell<StdoutBuffer>>;
using StderrCell = sync::ReentrantLock<RefCell<StderrRaw>>;

// Standard input held by one thread until the lock is dropped.
class KTL_API StdinLock final : public BufRead, public sys::pal::unix::kernel_copy::CopyRead {
 public:
  // Writes out what is buffered (at most `limit` bytes) before a kernel copy reads the descriptor.
  Result<u64> drain_to(Write& w, u64 limit) override { return g_->drain_to(w, limit); }
  // Descriptor 0 for the kernel-copy path; no part in it when 0 is closed.
  sys::pal::unix::kernel_copy::CopyParams properties() const override { return std_copy_params(0); }
  // Holds the lock `g` until this is dropped.
  explicit StdinLock(sync::MutexGuard<BufReader<StdinRaw>>&& g) : g_(std::move(g)) {}
  Result<usize> read(Slice<u8> buf) override { return g_->read(buf); }
  Result<usize> read_vectored(Slice<IoSliceMut> bufs) override { return g_->read_vectored(bufs); }
  bool is_read_vectored() const override { return true; }
  Result<usize> read_to_end(Vec<u8>& buf) override { return g_->read_to_end(buf); }
  Result<usize> read_to_string(String& buf) override { return g_->read_to_string(buf); }
  Result<void> read_exact(Slice<u8> buf) override { return g_->read_exact(buf); }
  Result<void> read_buf(BorrowedCursor c) override { return g_->read_buf(c); }
  Result<void> read_buf_exact(BorrowedCursor c) override { return g_->read_buf_exact(c); }
  Result<Slice<const u8>> fill_buf() override { return g_->fill_buf(); }
  void consume(usize n) override { g_->consume(n); }
  Result<usize> read_until(u8 delim, Vec<u8>& buf) override { return g_->read_until(delim, buf); }
  Result<usize> read_line(String& buf) override { return g_->read_line(buf); }
  // True when descriptor 0 is a terminal (isatty).
  bool is_terminal() const;

 private:
  sync::MutexGuard<BufReader<StdinRaw>> g_;
};

// The lines of standard input, holding its lock:
//   for (ktl::io::Result<ktl::String> line : ktl::io::stdin().lines())
//     ktl::println("{}", line.unwrap());
class KTL_API StdinLines : public iter::View {
 public:
  // Holds the lock `l` until the iterator is dropped.
  explicit StdinLines(StdinLock&& l) : lock_(std::move(l)) {}
  // The next line without "\n" or "\r\n", as Lines::next; None at the end of input.
  Option<Result<String>> next() { return Lines(lock_).next(); }
  // For range-for: each element is a Result.
  iter::NextIterator<StdinLines, Result<String>> begin() {
    return iter::NextIterator<StdinLines, Result<String>>(this);
  }
  // The end marker, reached at the end of input.
  iter::End end() { return {}; }

 private:
  StdinLock lock_;
};

// A handle to the process's standard input; each operation locks.
class KTL_API Stdin final : public Read {
 public:
  // Refers to the process-wide `c`, which outlives every handle.
  explicit Stdin(StdinCell& c) : cell_(&c) {}
  // Locks standard input until the guard is dropped; blocks while another
  // thread holds it. A panic while it was held (poisoning) is ignored.
  StdinLock lock() const;
  // Locks, reads one line as BufRead::read_line (the "\n" kept), unlocks.
  Result<usize> read_line(String& buf) const;
  // Locks and returns the line iterator.
  StdinLines lines() const;
  Result<usize> read(Slice<u8> buf) override { return lock().read(buf); }
  Result<usize> read_vectored(Slice<IoSliceMut> bufs) override { return lock().read_vectored(bufs); }
  bool is_read_vectored() const override { return true; }
  Result<usize> read_to_end(Vec<u8>& buf) override { return lock().read_to_end(buf); }
  Result<usize> read_to_string(String& buf) override { return lock().read_to_string(buf); }
  Result<void> read_exact(Slice<u8> buf) override { return lock().read_exact(buf); }
  Result<void> read_buf(BorrowedCursor c) override { return lock().read_buf(c); }
  Result<void> read_buf_exact(BorrowedCursor c) override { return lock().read_buf_exact(c); }
  bool is_terminal() const;

 private:
  StdinCell* cell_;
};

// Output locks: each single call borrows the cell for its own duration, so a
// print from inside a value's formatting re-enters without colliding.
template <class Cell, int FD>
class KTL_API StdLock final : public Write, public sys::pal::unix::kernel_copy::CopyWrite {
 public:
  // Descriptor FD for the kernel-copy path; no part in it when FD is closed.
  sys::pal::unix::kernel_copy::CopyParams properties() const override { return std_copy_params(FD); }
  // Holds the lock `g` until this is dropped.
  explicit StdLock(typename sync::ReentrantLockGuard<Cell>&& g) : g_(std::move(g)) {}
  Result<usize> write(Slice<const u8> buf) override { return g_->borrow_mut()->write(buf); }
  Result<usize> write_vectored(Slice<const IoSlice> bufs) override {
    return g_->borrow_mut()->write_vectored(bufs);
  }
  bool is_write_vectored() const override { return true; }
  Result<void> flush() override { return g_->borrow_mut()->flush(); }
  Result<void> write_all(Slice<const u8> buf) override { return g_->borrow_mut()->write_all(buf); }
  Result<void> write_all_vectored(Slice<IoSlice> bufs) override {
    return g_->borrow_mut()->write_all_vectored(bufs);
  }
  // True when descriptor FD is a terminal (isatty).
  bool is_terminal() const { return sys::stdio::is_terminal(FD); }

 private:
  sync::ReentrantLockGuard<Cell> g_;
};
// The stream held by one thread (reentrant) until the lock is dropped.
using StdoutLock = StdLock<RefCell<StdoutBuffer>, 1>;
using StderrLock = StdLock<RefCell<StderrRaw>, 2>;

// A handle to standard output or error; each write takes the lock.
template <class Cell, int FD>
class KTL_API StdHandle final : public Write {
 public:
  // Refers to the process-wide `c`, which outlives every handle.
  explicit StdHandle(sync::ReentrantLock<Cell>& c) : cell_(&c) {}
  // Locks the stream until the guard is dropped; the lock is reentrant, so
  // the same thread may lock again without blocking.
  StdLock<Cell, FD> lock() const { return StdLock<Cell, FD>(cell_->lock()); }
  Result<usize> write(Slice<const u8> buf) override { return lock().write(buf); }
  Result<usize> write_vectored(Slice<const IoSlice> bufs) override { return lock().write_vectored(bufs); }
  bool is_write_vectored() const override { return true; }
  Result<void> flush() override { return lock().flush(); }
  Result<void> write_all(Slice<const u8> buf) override { return lock().write_all(buf); }
  Result<void> write_all_vectored(Slice<IoSlice> bufs) override { return lock().write_all_vectored(bufs); }
  // One lock for the whole formatted write.
  Result<void> write_fmt(const fmt::Arguments& args) override { return lock().write_fmt(args); }
  bool is_terminal() const { return sys::stdio::is_terminal(FD); }

 private:
  sync::ReentrantLock<Cell>* cell_;
};
// Handles to standard output (line-buffered unless block buffering was
// chosen) and standard error (unbuffered).
using Stdout = StdHandle<RefCell<StdoutBuffer>, 1>;
using Stderr = StdHandle<RefCell<StderrRaw>, 2>;

// Handles to the process's standard streams, shared by all threads.
KTL_API Stdin stdin();
KTL_API Stdout stdout();
KTL_API Stderr stderr();

// Chooses how standard output buffers from now on, as setvbuf does for C
// stdio (line buffering is the default whatever descriptor 1 is):
//   KTL_TRY(ktl::io::set_stdout_buffering(ktl::io::StdoutBuffering::Block));
// What was buffered is written out first (its error is returned, the mode
// then unchanged). `capacity` defaults to 1024 for Line and 8192 for Block.
// After the exit clean-up output stays unbuffered and this does nothing.
KTL_API Result<void> set_stdout_buffering(StdoutBuffering mode, usize capacity);
inline Result<void> set_stdout_buffering(StdoutBuffering mode) {
  return set_stdout_buffering(mode, mode == StdoutBuffering::Line ? 1024 : DEFAULT_BUF_SIZE);
}

// A per-thread capture of printed output.
using LocalStream = sync::Arc<sync::Mutex<Vec<u8>>>;
// Installs `sink` for this thread and returns the previous capture; panics
// when the thread-local is destroyed.
KTL_API Option<LocalStream> set_output_capture(Option<LocalStream> sink, Location loc = Location::caller());
KTL_API ktl::Result<Option<LocalStream>, thread::AccessError> try_set_output_capture(Option<LocalStream> sink);
// Writes into this thread's capture if one is installed; false otherwise.
KTL_API bool print_to_buffer_if_capture_used(const fmt::Arguments& args);
// For the panic hook: runs `f(sink, ctx)` with a text sink into this
// thread's capture; false (and `f` not run) when none is installed.
KTL_API bool write_to_output_capture(void (*f)(fmt::Write& sink, void* ctx), void* ctx);

// The print entry points; a failed write panics with "failed printing to
// stdout: " (or "stderr: ") and the error's text.
KTL_API void _print(const fmt::Arguments& args, Location loc = Location::caller());
KTL_API void _eprint(const fmt::Arguments& args, Location loc = Location::caller());
// As _print/_eprint, then a newline, under one lock.
KTL_API void _print_line(const fmt::Arguments& args, Location loc = Location::caller());
KTL_API void _eprint_line(const fmt::Arguments& args, Location loc = Location::caller());
// Like _eprint, errors ignored.
KTL_API void attempt_print_to_stderr(const fmt::Arguments& args);

// At exit: flushes standard output and makes it unbuffered (skipped when
// another thread holds its lock).
KTL_API void cleanup();

}  // namespace ktl::io

namespace ktl::fmt {
#define KTL_STDIO_DEBUG(T, NAME)                                                              \
  template <>                                                                                 \
  struct Debug<T> {                                                                           \
    static Result fmt(const T&, Formatter& f) { return f.debug_struct(NAME).finish_non_exhaustive(); } \
  };
KTL_STDIO_DEBUG(io::Stdin, "Stdin")
KTL_STDIO_DEBUG(io::StdinLock, "StdinLock")
KTL_STDIO_DEBUG(io::Stdout, "Stdout")
KTL_STDIO_DEBUG(io::StdoutLock, "StdoutLock")
KTL_STDIO_DEBUG(io::Stderr, "Stderr")
KTL_STDIO_DEBUG(io::StderrLock, "StderrLock")
#undef KTL_STDIO_DEBUG
}  // namespace ktl::fmt
