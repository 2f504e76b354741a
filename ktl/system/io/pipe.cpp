/*
 * Builds each pipe end only after the system call behind it has succeeded: KTL_TRY returns the
 * error first, so a failed duplicate or pipe creation yields no PipeReader or PipeWriter.
 */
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

}  // namespace ktl::io
