#include "ktl/system/io/copy.hpp"

#include "ktl/system/io/buffered/buf_reader.hpp"
#include "ktl/system/io/buffered/buf_writer.hpp"
#include "ktl/system/io/impls.hpp"
#include "ktl/system/internal/pal/unix/kernel_copy.hpp"

namespace ktl::io {

namespace {

Result<u64> copy_from_bufreader(BufReaderSpec& r, Write& writer) {
  u64 total = 0;
  Buffer& b = r.buffer_state();
  for (;;) {
    Result<Slice<const u8>> got = b.fill_buf(r.inner_reader());
    if (got.is_err()) {
      if (got.err_ref().is_interrupted()) continue;
      return Err(std::move(got).unwrap_err_unchecked());
    }
    Slice<const u8> bytes = got.ok_ref();
    if (bytes.is_empty()) return total;
    // On failure the bytes are still in the reader's buffer, as it is discarded only after a
    // complete write.
    KTL_TRY(writer.write_all(bytes));
    total += bytes.len();
    b.discard_buffer();
  }
}

// Needs a capacity of at least DEFAULT_BUF_SIZE; with less, flushing could never make enough room
// and the loop would not end. The final bytes stay in w until it is flushed.
Result<u64> copy_into_bufwriter(Read& reader, BufWriterBase& w) {
  u64 total = 0;
  for (;;) {
    if (w.spare_capacity() >= DEFAULT_BUF_SIZE) {
      Vec<u8>& buf = w.buffer_mut();
      BorrowedBuf spare(buf.spare_ptr(), buf.spare_capacity());
      Result<void> r = reader.read_buf(spare.unfilled());
      // Done before the error check, so bytes that arrived ahead of a failure stay buffered.
      buf.set_len(buf.len() + spare.len());
      if (r.is_err()) {
        if (r.err_ref().is_interrupted()) continue;
        return Err(std::move(r).unwrap_err_unchecked());
      }
      if (spare.len() == 0) return total;
      total += spare.len();
    } else {
      KTL_TRY(w.flush_buf(w.inner_writer()));
    }
  }
}

Result<u64> stack_buffer_copy(Read& reader, Write& writer) {
  u8 storage[DEFAULT_BUF_SIZE];
  BorrowedBuf buf(storage, sizeof storage);
  u64 total = 0;
  for (;;) {
    buf.clear();
    Result<void> r = reader.read_buf(buf.unfilled());
    if (r.is_err()) {
      if (r.err_ref().is_interrupted()) continue;
      return Err(std::move(r).unwrap_err_unchecked());
    }
    if (buf.len() == 0) return total;
    KTL_TRY(writer.write_all(buf.filled()));
    total += buf.len();
  }
}

}  // namespace

// The buffer loops, chosen by the buffers the two ends already have.
static Result<u64> generic_copy(Read& reader, Write& writer) {
  auto* br = dynamic_cast<BufReaderSpec*>(&reader);
  auto* bw = dynamic_cast<BufWriterBase*>(&writer);
  auto* vw = dynamic_cast<VecWriter*>(&writer);
  usize read_size = br != nullptr ? br->buffer_state().capacity() : 0;
  usize write_size = 0;
  if (bw != nullptr) {
    write_size = bw->capacity();
  } else if (vw != nullptr) {
    usize spare = vw->get_mut().spare_capacity();
    // A vector can grow, so it counts as at least DEFAULT_BUF_SIZE even when its spare room is
    // small.
    write_size = spare > DEFAULT_BUF_SIZE ? spare : DEFAULT_BUF_SIZE;
  }
  // The larger buffer wins and a tie goes to the reader. If the reader holds twice
  // DEFAULT_BUF_SIZE and a BufWriter four times, the bytes are read straight into the writer.
  if (br != nullptr && read_size >= DEFAULT_BUF_SIZE && read_size >= write_size)
    return copy_from_bufreader(*br, writer);
  if (vw != nullptr) {
    usize n = KTL_TRY(reader.read_to_end(vw->get_mut()));
    return u64(n);
  }
  if (bw != nullptr && bw->capacity() >= DEFAULT_BUF_SIZE) return copy_into_bufwriter(reader, *bw);
  return stack_buffer_copy(reader, writer);
}

Result<u64> copy(Read& reader, Write& writer) {
  return sys::pal::unix::kernel_copy::copy_spec(reader, writer, &generic_copy);
}

}  // namespace ktl::io
