#include "ktl/system/internal/pal/unix/kernel_copy.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>

#include <atomic>

#include "ktl/foundation/panicking/panic.hpp"
#include "ktl/system/io/read.hpp"
#include "ktl/system/io/write.hpp"
#include "ktl/system/internal/fs/unix/attr.hpp"
#include "ktl/system/sys/pal/unix/os.hpp"
#include "ktl/system/sys/pal/unix/weak.hpp"

namespace ktl::sys::pal::unix::kernel_copy {

namespace {

constexpr u8 NOT_PROBED = 0, UNAVAILABLE = 1, AVAILABLE = 2;
// Relaxed order is enough for these three: they guard no other data, and a thread that sees an old
// value merely makes one more call that falls back.
std::atomic<u8> HAS_COPY_FILE_RANGE{NOT_PROBED};
std::atomic<bool> HAS_SENDFILE{true};
std::atomic<bool> HAS_SPLICE{true};

constexpr u64 CFR_CHUNK = 0x4000'0000;
constexpr u64 SPLICE_CHUNK = 0x7FFF'F000;

// Neither descriptor is valid, so a kernel that implements the call answers EBADF; another error,
// such as ENOSYS or a filter's EPERM, means it cannot be used.
u8 probe_copy_file_range_support() {
  ssize_t r = weak::copy_file_range(INVALID_FD, nullptr, INVALID_FD, nullptr, 1, 0);
  if (r != -1) panicking::panic("unexpected copy_file_range probe success");
  return os::errno_() == EBADF ? AVAILABLE : UNAVAILABLE;
}

// sendfile and splice may pass on references to a file's pages instead of copying them, so a later
// change to the file could show up in data still queued in a pipe or socket. Regular file to pipe
// is therefore false and regular file to regular file true. A sink without metadata counts as a
// possible pipe or socket.
bool safe_kernel_copy(const FdMeta& source, const FdMeta& sink) {
  if (source.kind == FdMeta::Kind::Socket || source.kind == FdMeta::Kind::Pipe) return true;
  if (source.kind == FdMeta::Kind::Metadata && (source.is_type(S_IFIFO) || source.is_type(S_IFSOCK))) return true;
  return sink.kind == FdMeta::Kind::Metadata && !sink.is_type(S_IFIFO) && !sink.is_type(S_IFSOCK);
}

}  // namespace

u8 has_copy_file_range() { return HAS_COPY_FILE_RANGE.load(std::memory_order_relaxed); }
bool has_sendfile() { return HAS_SENDFILE.load(std::memory_order_relaxed); }
bool has_splice() { return HAS_SPLICE.load(std::memory_order_relaxed); }

bool FdMeta::is_type(u32 type) const { return kind == Kind::Metadata && (mode & S_IFMT) == type; }
// Unknown metadata counts as a possible pipe; if splice then rejects the pair with EINVAL, the
// copy falls back.
bool FdMeta::maybe_fifo() const {
  return kind == Kind::Pipe || kind == Kind::NoneObtained || is_type(S_IFIFO);
}
// A length of 0 proves nothing about the content: files under /proc report it and still have data
// to read.
bool FdMeta::potential_sendfile_source() const {
  return (is_type(S_IFREG) && len > 0) || is_type(S_IFBLK);
}
bool FdMeta::copy_file_range_candidate_in() const { return is_type(S_IFREG) && len > 0; }
bool FdMeta::copy_file_range_candidate_out() const { return is_type(S_IFREG); }

FdMeta fd_to_meta(RawFd fd) {
  io::Result<fs::unix::FileAttr> a = fs::unix::fstat(fd);
  if (a.is_err()) return FdMeta::none_obtained();
  return FdMeta::metadata(a.ok_ref().as_stat().st_mode, a.ok_ref().size());
}


CopyResult copy_regular_files(RawFd reader, RawFd writer, u64 max_len) {
  u8 state = HAS_COPY_FILE_RANGE.load(std::memory_order_relaxed);
  if (state == UNAVAILABLE) return CopyResult::fallback(0);
  bool probed = state == AVAILABLE;
  u64 written = 0;
  while (written < max_len) {
    u64 chunk = max_len - written < CFR_CHUNK ? max_len - written : CFR_CHUNK;
    ssize_t n = weak::copy_file_range(reader, nullptr, writer, nullptr, static_cast<size_t>(chunk), 0);
    if (n == -1) {
      i32 e = os::errno_();
      // A signal handler without SA_RESTART: go on, keeping what was copied.
      if (e == EINTR) continue;
      if (e == EOVERFLOW) return CopyResult::fallback(written);
      if (written == 0 && (e == ENOSYS || e == EXDEV || e == EINVAL || e == EPERM || e == EOPNOTSUPP || e == EBADF)) {
        if (!probed) {
          u8 answer = (e == ENOSYS || e == EOPNOTSUPP || e == EPERM) ? probe_copy_file_range_support() : AVAILABLE;
          HAS_COPY_FILE_RANGE.store(answer, std::memory_order_relaxed);
        }
        return CopyResult::fallback(0);
      }
      return CopyResult::failed(io::Error::from_raw_os_error(e), written);
    }
    if (!probed) {
      HAS_COPY_FILE_RANGE.store(AVAILABLE, std::memory_order_relaxed);
      probed = true;
    }
    if (n == 0) return written == 0 ? CopyResult::fallback(0) : CopyResult::ended(written);
    written += static_cast<u64>(n);
  }
  return CopyResult::ended(written);
}

CopyResult sendfile_splice(SpliceMode mode, RawFd reader, RawFd writer, u64 len) {
  std::atomic<bool>& flag = mode == SpliceMode::Sendfile ? HAS_SENDFILE : HAS_SPLICE;
  if (!flag.load(std::memory_order_relaxed)) return CopyResult::fallback(0);
  u64 written = 0;
  while (written < len) {
    u64 chunk = len - written < SPLICE_CHUNK ? len - written : SPLICE_CHUNK;
    ssize_t n = mode == SpliceMode::Sendfile
                    ? ::sendfile64(writer, reader, nullptr, static_cast<size_t>(chunk))
                    : ::splice(reader, nullptr, writer, nullptr, static_cast<size_t>(chunk), 0);
    if (n == -1) {
      i32 e = os::errno_();
      if (e == EINTR) continue;
      if (e == ENOSYS || e == EPERM) {
        flag.store(false, std::memory_order_relaxed);
        if (written != 0) panicking::panic("assertion failed: written == 0");
        return CopyResult::fallback(0);
      }
      if (e == EINVAL) {
        if (written != 0) panicking::panic("assertion failed: written == 0");
        return CopyResult::fallback(0);
      }
      if (e == EOVERFLOW && mode == SpliceMode::Sendfile) return CopyResult::fallback(written);
      return CopyResult::failed(io::Error::from_raw_os_error(e), written);
    }
    if (n == 0) break;
    written += static_cast<u64>(n);
  }
  return CopyResult::ended(written);
}

io::Result<u64> copy_spec(io::Read& reader, io::Write& writer, GenericCopy generic) {
  CopyParams in = read_properties(reader);
  CopyParams out = write_properties(writer);
  if (in.fd == INVALID_FD || out.fd == INVALID_FD) return generic(reader, writer);

  u64 written = KTL_TRY(drain_to(reader, writer, ~u64(0)));
  KTL_TRY(writer.flush());
  // Read after the drain, so that it is the limit the reader reports then; the drained bytes are
  // not subtracted from it here.
  u64 max = min_limit(reader);

  // One kernel method: its bytes are accounted; true when it decided.
  auto attempt = [&](CopyResult r, io::Result<u64>* done) -> bool {
    // Runs for errors and fallbacks too, since the kernel has moved the reader's position by these
    // bytes whatever the outcome.
    taken(reader, r.bytes);
    switch (r.kind) {
      case CopyResult::Kind::Ended:
        *done = written + r.bytes;
        return true;
      case CopyResult::Kind::Error:
        *done = Err(std::move(r.error).unwrap_unchecked());
        return true;
      case CopyResult::Kind::Fallback:
        // With max = 100, a fallback after 30 bytes adds 30 to written and leaves 70 for the next
        // method.
        written += r.bytes;
        max -= r.bytes;
        return false;
    }
    return false;
  };

  io::Result<u64> done = u64(0);
  if (in.meta.copy_file_range_candidate_in() && out.meta.copy_file_range_candidate_out()) {
    if (attempt(copy_regular_files(in.fd, out.fd, max), &done)) return done;
  }
  if (in.meta.potential_sendfile_source() && safe_kernel_copy(in.meta, out.meta)) {
    if (attempt(sendfile_splice(SpliceMode::Sendfile, in.fd, out.fd, max), &done)) return done;
  }
  if ((in.meta.maybe_fifo() || out.meta.maybe_fifo()) && safe_kernel_copy(in.meta, out.meta)) {
    CopyResult r = sendfile_splice(SpliceMode::Splice, in.fd, out.fd, max);
    // Splice falls back only before its first byte; the fallback that carries a count, on
    // EOVERFLOW, is for sendfile alone.
    if (r.kind == CopyResult::Kind::Fallback && r.bytes != 0)
      panicking::panic("internal error: entered unreachable code: splice should not return > 0 bytes on the fallback path");
    if (attempt(std::move(r), &done)) return done;
  }
  // The generic loop counts only its own bytes, so the drained and kernel-copied ones are added to
  // its result.
  u64 rest = KTL_TRY(generic(reader, writer));
  return written + rest;
}

}  // namespace ktl::sys::pal::unix::kernel_copy

namespace ktl::io::detail {

// The const parameter lets const callers ask for the properties; a reader
// object itself is never const.
sys::pal::unix::kernel_copy::CopyRead* copy_read_side(const Read& r) {
  return const_cast<sys::pal::unix::kernel_copy::CopyRead*>(
      dynamic_cast<const sys::pal::unix::kernel_copy::CopyRead*>(&r));
}
const sys::pal::unix::kernel_copy::CopyWrite* copy_write_side(const Write& w) {
  return dynamic_cast<const sys::pal::unix::kernel_copy::CopyWrite*>(&w);
}

}  // namespace ktl::io::detail
