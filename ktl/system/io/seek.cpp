/*
 * Derives rewinding, length, position and relative moves from the one virtual `seek`, and formats
 * SeekFrom for debugging.
 */
#include "ktl/system/io/seek.hpp"

namespace ktl::io {

Result<void> Seek::rewind() {
  KTL_TRY(seek(SeekFrom::Start(0)));
  return Ok();
}

Result<u64> Seek::stream_len() {
  u64 old = KTL_TRY(seek(SeekFrom::Current(0)));
  u64 len = KTL_TRY(seek(SeekFrom::End(0)));
  // Skipped when the stream already stood at its end. If this seek fails, its error is returned in
  // place of the length, and the position may not be restored.
  if (old != len) KTL_TRY(seek(SeekFrom::Start(old)));
  return len;
}

Result<u64> Seek::stream_position() { return seek(SeekFrom::Current(0)); }

Result<void> Seek::seek_relative(i64 offset) {
  KTL_TRY(seek(SeekFrom::Current(offset)));
  return Ok();
}

}  // namespace ktl::io

namespace ktl::fmt {
Result Debug<io::SeekFrom>::fmt(const io::SeekFrom& s, Formatter& f) {
  switch (s.kind) {
    case io::SeekFrom::Kind::Start: return f.debug_tuple_field1_finish("Start", s.start);
    case io::SeekFrom::Kind::End: return f.debug_tuple_field1_finish("End", s.offset);
    case io::SeekFrom::Kind::Current: break;
  }
  return f.debug_tuple_field1_finish("Current", s.offset);
}
}  // namespace ktl::fmt
