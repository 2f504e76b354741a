// io::Write: the interface of every byte sink, with its default algorithms.
//
//   KTL_TRY(out.write_all(bytes));
//   KTL_TRY(ktl::write(out, "{} items\n", n));   // formatted, the sink's error comes back
#pragma once
#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/slice/slice.hpp"
#include "ktl/system/io/error.hpp"
#include "ktl/system/io/io_slice.hpp"

namespace ktl::io {

// Operations in slot order; `write` and `flush` are required.
class KTL_API Write {
 public:
  // Writes some of `buf`; the count accepted.
  virtual Result<usize> write(Slice<const u8> buf) = 0;
  // Default: writes the first non-empty buffer.
  virtual Result<usize> write_vectored(Slice<const IoSlice> bufs);
  virtual bool is_write_vectored() const { return false; }
  virtual Result<void> flush() = 0;
  // Writes all of `buf`; a write of 0 fails with WRITE_ALL_EOF.
  virtual Result<void> write_all(Slice<const u8> buf);
  // Writes every buffer of the list (which it advances).
  virtual Result<void> write_all_vectored(Slice<IoSlice> bufs);
  // Formats into this sink; returns the sink's own error if writing failed.
  virtual Result<void> write_fmt(const fmt::Arguments& args);

  // This writer itself: lets an adapter borrow it instead of consuming it.
  Write& by_ref() { return *this; }

 protected:
  ~Write() = default;
};

// The default forms of the Write methods, built on write; a Write subclass may call them.
KTL_API Result<usize> default_write_vectored(Write& w, Slice<const IoSlice> bufs);
KTL_API Result<void> default_write_all(Write& w, Slice<const u8> buf);
KTL_API Result<void> default_write_all_vectored(Write& w, Slice<IoSlice> bufs);
KTL_API Result<void> default_write_fmt(Write& w, const fmt::Arguments& args);

}  // namespace ktl::io

namespace ktl {
namespace io::detail {
KTL_API Result<void> write_run(Write& sink, const char* lit, u64 desc, Location src,
                               const fmt::detail::ArgSlot* slots, fmt::detail::TypeWord types);
template <class... Args>
[[gnu::noinline]] io::Result<void> write_call(io::Write& sink, const char* lit, u64 desc,
                                              Location src,
                                              fmt::detail::Pass<Args>... args) {
  if constexpr (sizeof...(Args) > fmt::detail::RUN_ROOM) {
    return fmt::detail::with_pack<Args...>(
        [&](const fmt::detail::ArgSlot* slots, fmt::detail::TypeWord types) {
          return write_run(sink, lit, desc, src, slots, types);
        },
        args...);
  } else {
    fmt::detail::Packed<Args...> p(args...);
    return write_run(sink, lit, desc, src, p.get(), fmt::detail::type_word<Args...>());
  }
}
}  // namespace io::detail

// Formatted output into a byte sink.
template <class... Args>
[[gnu::always_inline]] inline io::Result<void> write(
    io::Write& sink, const fmt::FormatString<std::type_identity_t<Args>...>& fs, const Args&... args) {
  return io::detail::write_call<Args...>(sink, fs.literal(), fs.description(), fs.source(), args...);
}
}  // namespace ktl
