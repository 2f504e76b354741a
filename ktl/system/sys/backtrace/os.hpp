// The platform calls of the symbolizer that no portable type makes: mapping
// a whole file and the dynamic loader's list of objects.
#pragma once
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/slice/slice.hpp"

namespace ktl::sys::backtrace {

// A read-only private mapping of a whole file, unmapped when dropped.
class KTL_API Mmap {
 public:
  // Maps `len` bytes of the open file `fd` from offset 0 (read-only,
  // private); None when that fails (an empty file cannot be mapped).
  static Option<Mmap> map_fd(int fd, usize len);
  Mmap(Mmap&& o) noexcept : ptr_(o.ptr_), len_(o.len_) { o.ptr_ = nullptr, o.len_ = 0; }
  Mmap& operator=(Mmap&& o) noexcept;
  Mmap(const Mmap&) = delete;
  ~Mmap();
  Slice<const u8> bytes() const { return Slice<const u8>(static_cast<const u8*>(ptr_), len_); }
  // Gives back the memory of the whole pages inside `part` (a part of
  // bytes()); reading them again maps them from the file again.
  void drop_pages(Slice<const u8> part) const;

 private:
  Mmap(void* p, usize n) : ptr_(p), len_(n) {}
  void* ptr_;
  usize len_;
};

// One loaded object as the dynamic loader reports it.
struct LoadedObject {
  usize addr;        // dlpi_addr
  const char* name;  // dlpi_name (may be null)
  const void* phdr;  // Elf64_Phdr array
  u16 phnum;
};
// Calls f(ctx, object) for every loaded object, in the loader's order.
KTL_API void for_each_loaded_object(void (*f)(void* ctx, const LoadedObject& o), void* ctx);

}  // namespace ktl::sys::backtrace
