// System-call result conversion: -1 becomes the calling thread's errno as an
// io::Error, and the EINTR retry.
//
//   using namespace ktl::sys::pal::unix;
//   ktl::usize n = KTL_TRY(cvt(::read(fd, buf, len)));          // made once
//   int fd = KTL_TRY(cvt_r([&] { return ::open64(p, flags, 0666); }));  // retried on EINTR
//   KTL_TRY(cvt_nz(::pthread_create(&t, &attr, start, arg)));   // returns the error number
#pragma once
#include <concepts>
#include <type_traits>
#include <utility>

#include "ktl/foundation/prim.hpp"
#include "ktl/system/io/error.hpp"

#undef unix  // GNU mode predefines it; the platform namespace needs the name.

namespace ktl::sys::pal::unix {

// The signed integer results that report failure as -1.
template <class T>
concept IsMinusOne = std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, bool>;

template <IsMinusOne T>
constexpr bool is_minus_one(T value) {
  return value == T(-1);
}

// -1 gives Error::last_os_error(); any other value is returned as it is.
template <IsMinusOne T>
io::Result<T> cvt(T value) {
  if (is_minus_one(value)) [[unlikely]]
    return Err(io::Error::last_os_error());
  return Ok(value);
}

// Runs `call` and converts its result as cvt does, again as long as the
// error is EINTR.
template <class F>
  requires IsMinusOne<std::invoke_result_t<F&>>
io::Result<std::invoke_result_t<F&>> cvt_r(F&& call) {
  for (;;) {
    io::Result<std::invoke_result_t<F&>> r = cvt(call());
    if (r.is_err() && r.err_ref().is_interrupted()) continue;
    return r;
  }
}

// For calls that return an error number: 0 is success, anything else the
// tag-2 error of that number.
inline io::Result<void> cvt_nz(int code) {
  if (code == 0) return Ok();
  return Err(io::Error::from_raw_os_error(code));
}

}  // namespace ktl::sys::pal::unix
