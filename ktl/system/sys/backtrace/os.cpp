#include "ktl/system/sys/backtrace/os.hpp"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ktl/system/sys/pal/common/small_c_string.hpp"
#include "ktl/system/sys/pal/unix/cvt.hpp"

namespace ktl::sys::backtrace {

using pal::common::run_path_with_cstr;
using pal::unix::cvt;
using pal::unix::cvt_r;

namespace {
Vec<u8> bytes_of(const char* s) { return Vec<u8>::from_slice(Slice<const u8>(reinterpret_cast<const u8*>(s), ::strlen(s))); }

Option<struct stat64> stat_of(Slice<const u8> path) {
  struct stat64 st;
  io::Result<int> r = run_path_with_cstr(path, [&](const ffi::CStr& p) { return cvt(::stat64(p.as_ptr(), &st)); });
  if (r.is_err()) return None;
  return st;
}
}  // namespace

Mmap& Mmap::operator=(Mmap&& o) noexcept {
  if (this != &o) {
    if (ptr_ != nullptr) ::munmap(ptr_, len_);
    ptr_ = o.ptr_, len_ = o.len_;
    o.ptr_ = nullptr, o.len_ = 0;
  }
  return *this;
}

Mmap::~Mmap() {
  if (ptr_ != nullptr) ::munmap(ptr_, len_);
}

Option<Mmap> Mmap::map_file(Slice<const u8> path) {
  io::Result<int> fd = run_path_with_cstr(path, [](const ffi::CStr& p) {
    return cvt_r([&] { return ::open64(p.as_ptr(), O_RDONLY | O_CLOEXEC); });
  });
  if (fd.is_err()) return None;
  int d = fd.ok_ref();
  struct stat64 st;
  void* p = MAP_FAILED;
  usize len = 0;
  if (::fstat64(d, &st) == 0 && st.st_size > 0) {
    len = static_cast<usize>(st.st_size);
    p = ::mmap64(nullptr, len, PROT_READ, MAP_PRIVATE, d, 0);
  }
  ::close(d);
  if (p == MAP_FAILED) return None;
  return Mmap(p, len);
}

bool is_file(Slice<const u8> path) {
  Option<struct stat64> st = stat_of(path);
  return st.is_some() && S_ISREG(st.unwrap_unchecked().st_mode);
}

bool is_dir(Slice<const u8> path) {
  Option<struct stat64> st = stat_of(path);
  return st.is_some() && S_ISDIR(st.unwrap_unchecked().st_mode);
}

Option<Vec<u8>> canonicalize(Slice<const u8> path) {
  char buf[PATH_MAX];
  io::Result<int> r = run_path_with_cstr(path, [&](const ffi::CStr& p) {
    return cvt(::realpath(p.as_ptr(), buf) == nullptr ? -1 : 0);
  });
  if (r.is_err()) return None;
  return bytes_of(buf);
}

Option<Vec<u8>> current_exe() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || static_cast<usize>(n) >= sizeof buf) return None;
  return Vec<u8>::from_slice(Slice<const u8>(reinterpret_cast<const u8*>(buf), static_cast<usize>(n)));
}

Option<Vec<u8>> current_dir() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return None;
  return bytes_of(buf);
}

Option<Vec<u8>> read_file(Slice<const u8> path) {
  io::Result<int> fd = run_path_with_cstr(path, [](const ffi::CStr& p) {
    return cvt_r([&] { return ::open64(p.as_ptr(), O_RDONLY | O_CLOEXEC); });
  });
  if (fd.is_err()) return None;
  int d = fd.ok_ref();
  Vec<u8> out;
  for (;;) {
    out.reserve(4096);
    ssize_t n = ::read(d, out.spare_ptr(), out.spare_capacity());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(d);
      return None;
    }
    if (n == 0) break;
    out.set_len(out.len() + static_cast<usize>(n));
  }
  ::close(d);
  return out;
}

namespace {
struct PhdrCtx {
  void (*f)(void*, const LoadedObject&);
  void* ctx;
};
int phdr_callback(struct dl_phdr_info* info, size_t, void* data) noexcept {
  auto* c = static_cast<PhdrCtx*>(data);
  c->f(c->ctx, LoadedObject{static_cast<usize>(info->dlpi_addr), info->dlpi_name, info->dlpi_phdr,
                            info->dlpi_phnum});
  return 0;
}
}  // namespace

void for_each_loaded_object(void (*f)(void* ctx, const LoadedObject& o), void* ctx) {
  PhdrCtx c{f, ctx};
  ::dl_iterate_phdr(&phdr_callback, &c);
}

}  // namespace ktl::sys::backtrace
