#include "ktl/system/io/pipe.hpp"

#include "ktl/system/sys/pal/unix/pipe.hpp"

namespace ktl::io {

Result<PipeReader> PipeReader::try_clone() const {
  sys::fd::unix::FileDesc d = KTL_TRY(fd_.duplicate());
  return PipeReader(std::move(d));
}

Result<PipeWriter> PipeWriter::try_clone() const {
  sys::fd::unix::FileDesc d = KTL_TRY(fd_.duplicate());
  return PipeWriter(std::move(d));
}

Result<std::pair<PipeReader, PipeWriter>> pipe() {
  sys::pal::unix::pipe::AnonPipe p = KTL_TRY(sys::pal::unix::pipe::anon_pipe());
  return std::pair<PipeReader, PipeWriter>(PipeReader(std::move(p.read)), PipeWriter(std::move(p.write)));
}
Result<usize> PipeReader::read(Slice<u8> buf) const { return fd_.read(buf); }
Result<usize> PipeReader::read(Slice<u8> buf) { return fd_.read(buf); }
Result<usize> PipeReader::read_vectored(Slice<IoSliceMut> bufs) { return fd_.read_vectored(bufs); }
Result<usize> PipeReader::read_to_end(Vec<u8>& buf) { return fd_.read_to_end(buf); }
Result<void> PipeReader::read_buf(BorrowedCursor c) { return fd_.read_buf(c); }
Result<usize> PipeWriter::write(Slice<const u8> buf) const { return fd_.write(buf); }
Result<usize> PipeWriter::write(Slice<const u8> buf) { return fd_.write(buf); }
Result<usize> PipeWriter::write_vectored(Slice<const IoSlice> bufs) { return fd_.write_vectored(bufs); }

}  // namespace ktl::io
