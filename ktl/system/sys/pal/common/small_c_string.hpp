// Staging of NUL-terminated strings for system calls: short byte strings on
// the stack, long ones in a heap CString.
//
//   using ktl::sys::pal::common::run_path_with_cstr;
//   ktl::io::Result<void> r = run_path_with_cstr(path_bytes, [](const ktl::ffi::CStr& p) {
//     return ktl::sys::pal::unix::cvt(::unlink(p.as_ptr())).map([](int) {});
//   });
//   // an interior 0 byte gives NUL_ERR and `f` is not called
#pragma once
#include <cstring>
#include <type_traits>
#include <utility>

#include "ktl/foundation/ffi/c_str.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/slice/slice.hpp"
#include "ktl/heap/ffi/c_string.hpp"
#include "ktl/system/io/error.hpp"

namespace ktl::sys::pal::common {

// Byte strings shorter than this are staged in a stack buffer of this size.
inline constexpr usize MAX_STACK_ALLOCATION = 384;

namespace detail {
inline constexpr io::SimpleMessage NUL_ERR_MSG{io::ErrorKind::InvalidInput,
                                               "file name contained an unexpected NUL byte"};
template <class R>
struct is_io_result : std::false_type {};
template <class T>
struct is_io_result<ktl::Result<T, io::Error>> : std::true_type {};
template <class F>
using CStrResult = std::invoke_result_t<F&, const ffi::CStr&>;
}  // namespace detail

// The error for a string with an interior 0 byte.
inline constexpr io::ConstError NUL_ERR{detail::NUL_ERR_MSG};

// The heap route: a CString copy of `bytes`, destroyed after `f` returns
// (or unwinds).
template <class F>
[[gnu::noinline]] KTL_COLD detail::CStrResult<F> run_with_cstr_allocating(Slice<const u8> bytes, F& f) {
  Result<ffi::CString, ffi::NulError> c = ffi::CString::create(bytes);
  if (c.is_err()) {
    { ffi::NulError dropped = std::move(c).unwrap_err_unchecked(); }
    return Err(io::Error(NUL_ERR));
  }
  ffi::CString owned = std::move(c).unwrap_unchecked();
  const ffi::CStr view = owned.as_c_str();
  return f(view);
}

// The stack route; `bytes` is shorter than MAX_STACK_ALLOCATION.
template <class F>
detail::CStrResult<F> run_with_cstr_stack(Slice<const u8> bytes, F& f) {
  u8 buf[MAX_STACK_ALLOCATION];  // only the first len + 1 bytes are written
  usize n = bytes.len();
  if (n != 0) std::memcpy(buf, bytes.as_ptr(), n);
  buf[n] = 0;
  Result<ffi::CStr, ffi::FromBytesWithNulError> c =
      ffi::CStr::from_bytes_with_nul(Slice<const u8>(buf, n + 1));
  if (c.is_err()) return Err(io::Error(NUL_ERR));
  const ffi::CStr view = std::move(c).unwrap_unchecked();
  return f(view);
}

// Calls `f` with a NUL-terminated copy of `bytes` and returns its result
// (an io::Result). An interior 0 byte gives NUL_ERR without calling `f`.
// Allocation happens only for 384 bytes or more.
template <class F>
detail::CStrResult<F> run_with_cstr(Slice<const u8> bytes, F&& f) {
  static_assert(detail::is_io_result<detail::CStrResult<F>>::value,
                "the callback returns an io::Result");
  if (bytes.len() >= MAX_STACK_ALLOCATION) return run_with_cstr_allocating(bytes, f);
  return run_with_cstr_stack(bytes, f);
}

// The same for a path: its bytes as stored.
template <class F>
detail::CStrResult<F> run_path_with_cstr(Slice<const u8> path_bytes, F&& f) {
  return run_with_cstr(path_bytes, f);
}
template <class P, class F>
  requires requires(const P& p) {
    { p.as_os_str().as_bytes() } -> std::convertible_to<Slice<const u8>>;
  }
detail::CStrResult<F> run_path_with_cstr(const P& path, F&& f) {
  return run_with_cstr(path.as_os_str().as_bytes(), f);
}

}  // namespace ktl::sys::pal::common
