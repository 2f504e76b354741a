// The few platform calls the symbolizer makes: mapping whole files, asking
// about paths, the loaded-object list and the process's own file names.
// Paths are raw bytes; staging them as C strings is done here.
#pragma once
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/slice/slice.hpp"
#include "ktl/heap/vec.hpp"

namespace ktl::sys::backtrace {

// A read-only private mapping of a whole file, unmapped when dropped.
class KTL_API Mmap {
 public:
  // Maps the file at `path`; None when it cannot be opened, is empty or
  // cannot be mapped.
  static Option<Mmap> map_file(Slice<const u8> path);
  Mmap(Mmap&& o) noexcept : ptr_(o.ptr_), len_(o.len_) { o.ptr_ = nullptr, o.len_ = 0; }
  Mmap& operator=(Mmap&& o) noexcept;
  Mmap(const Mmap&) = delete;
  ~Mmap();
  Slice<const u8> bytes() const { return Slice<const u8>(static_cast<const u8*>(ptr_), len_); }

 private:
  Mmap(void* p, usize n) : ptr_(p), len_(n) {}
  void* ptr_;
  usize len_;
};

KTL_API bool is_file(Slice<const u8> path);
KTL_API bool is_dir(Slice<const u8> path);
// The absolute path with every link resolved.
KTL_API Option<Vec<u8>> canonicalize(Slice<const u8> path);
// The file the process runs ("/proc/self/exe").
KTL_API Option<Vec<u8>> current_exe();
KTL_API Option<Vec<u8>> current_dir();
// The whole content of a (pseudo-)file.
KTL_API Option<Vec<u8>> read_file(Slice<const u8> path);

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
