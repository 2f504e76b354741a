#include "ktl/system/sys/backtrace/os.hpp"

#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

namespace ktl::sys::backtrace {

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

void Mmap::drop_pages(Slice<const u8> part) const {
  usize base = reinterpret_cast<usize>(ptr_), lo = reinterpret_cast<usize>(part.as_ptr());
  if (ptr_ == nullptr || lo < base || part.len() > len_ || lo - base > len_ - part.len()) return;
  usize page = static_cast<usize>(::sysconf(_SC_PAGESIZE));
  usize start = (lo + page - 1) / page * page, end = (lo + part.len()) / page * page;
  if (start < end) (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

Option<Mmap> Mmap::map_fd(int fd, usize len) {
  if (len == 0) return None;
  void* p = ::mmap64(nullptr, len, PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) return None;
  return Mmap(p, len);
}

namespace {
struct PhdrCtx {
  void (*f)(void*, const LoadedObject&);
  void* ctx;
};
// Being noexcept, it ends the process if `f` throws, so no exception unwinds through the loader's
// C code.
int phdr_callback(struct dl_phdr_info* info, size_t, void* data) noexcept {
  auto* c = static_cast<PhdrCtx*>(data);
  c->f(c->ctx, LoadedObject{static_cast<usize>(info->dlpi_addr), info->dlpi_name, info->dlpi_phdr,
                            info->dlpi_phnum});
  // Zero continues the iteration; any other value would stop it.
  return 0;
}
}  // namespace

void for_each_loaded_object(void (*f)(void* ctx, const LoadedObject& o), void* ctx) {
  PhdrCtx c{f, ctx};
  ::dl_iterate_phdr(&phdr_callback, &c);
}

}  // namespace ktl::sys::backtrace
