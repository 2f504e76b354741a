/*
 * Runs unlink inside the callback that receives the staged C string, so the pointer is used only
 * there; the zero result is dropped, an error passes through.
 */
#include "ktl/system/sys/fs/remove_file.hpp"

#include <unistd.h>

#include "ktl/system/sys/pal/common/small_c_string.hpp"
#include "ktl/system/sys/pal/unix/cvt.hpp"

namespace ktl::sys::fs {

io::Result<void> remove_file(Slice<const u8> path) {
  return pal::common::run_path_with_cstr(path, [](const ffi::CStr& p) -> io::Result<void> {
    io::Result<int> r = pal::unix::cvt(::unlink(p.as_ptr()));
    if (r.is_err()) return Err(std::move(r).unwrap_err_unchecked());
    return Ok();
  });
}

}  // namespace ktl::sys::fs
