#include "ktl/system/io/write.hpp"

#include "ktl/foundation/fmt/front.hpp"

namespace ktl::io {

Result<usize> Write::write_vectored(Slice<const IoSlice> bufs) { return default_write_vectored(*this, bufs); }
Result<void> Write::write_all(Slice<const u8> buf) { return default_write_all(*this, buf); }
Result<void> Write::write_all_vectored(Slice<IoSlice> bufs) { return default_write_all_vectored(*this, bufs); }
Result<void> Write::write_fmt(const fmt::Arguments& args) { return default_write_fmt(*this, args); }

Result<usize> default_write_vectored(Write& w, Slice<const IoSlice> bufs) {
  for (const IoSlice& b : bufs)
    if (b.len() != 0) return w.write(b.as_slice());
  // Without data the sink still gets one empty write, so the result is its own.
  return w.write(Slice<const u8>());
}

Result<void> default_write_all(Write& w, Slice<const u8> buf) {
  while (!buf.is_empty()) {
    Result<usize> got = w.write(buf);
    if (got.is_err()) {
      // Nothing was accepted, so the same bytes are tried again.
      if (got.err_ref().is_interrupted()) continue;
      return Err(std::move(got).unwrap_err_unchecked());
    }
    usize n = got.ok_ref();
    // The buffer is not empty here, so a count of 0 means no progress; without this check the loop
    // could spin forever.
    if (n == 0) return Err(Error(Error::WRITE_ALL_EOF));
    buf = buf.slice_from(n);
  }
  return Ok();
}

Result<void> default_write_all_vectored(Write& w, Slice<IoSlice> bufs) {
  // Advancing by 0 drops leading empty buffers: a list without data makes no call.
  IoSlice::advance_slices(bufs, 0);
  while (!bufs.is_empty()) {
    Result<usize> got = w.write_vectored(bufs);
    if (got.is_err()) {
      if (got.err_ref().is_interrupted()) continue;
      return Err(std::move(got).unwrap_err_unchecked());
    }
    usize n = got.ok_ref();
    if (n == 0) return Err(Error(Error::WRITE_ALL_EOF));
    // With buffers of 3 and 5 bytes, n = 4 drops the first and leaves 4 bytes of the second.
    IoSlice::advance_slices(bufs, n);
  }
  return Ok();
}

namespace {
// The text sink over a byte sink: keeps the first I/O error.
class Adapter final : public fmt::Write {
 public:
  explicit Adapter(io::Write& inner) : inner_(inner) {}
  fmt::Result write_str(str s) override {
    Result<void> r = inner_.write_all(s.as_bytes());
    if (r.is_ok()) return Ok();
    error_ = Option<Error>(std::move(r).unwrap_err_unchecked());
    return Err(fmt::Error{});
  }
  Option<Error> error_;

 private:
  io::Write& inner_;
};
}  // namespace

Result<void> default_write_fmt(Write& w, const fmt::Arguments& args) {
  Option<str> lit = args.as_str();
  // Text without anything to format skips the adapter and goes out in one write_all.
  if (lit.is_some()) return w.write_all(lit.unwrap_unchecked().as_bytes());
  Adapter out(w);
  if (fmt::write(out, args).is_ok()) return Ok();
  // The formatter's error says only that it failed; the stored one tells the caller why.
  if (out.error_.is_some()) return Err(std::move(out.error_).unwrap_unchecked());
  panicking::panic("a formatting trait implementation returned an error when the underlying stream did not");
}

}  // namespace ktl::io

namespace ktl::io::detail {
Result<void> write_run(Write& sink, const char* lit, u64 desc, Location src,
                       const fmt::detail::ArgSlot* slots, fmt::detail::TypeWord types) {
  return fmt::detail::with_request(lit, desc, src, slots, types,
                                   [&](const fmt::Arguments& args) __attribute__((always_inline)) { return sink.write_fmt(args); });
}
}  // namespace ktl::io::detail
