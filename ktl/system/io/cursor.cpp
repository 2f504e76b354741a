/*
 * Does the position arithmetic and the writes for in-memory cursors. seek_to() computes a new
 * position without storing it, while the two write functions advance pos by what they wrote. A
 * vector grows to take the whole input, but a slice accepts only what fits.
 */
#include "ktl/system/io/cursor.hpp"

#include <cstring>
#include <limits>

namespace ktl::io::detail {

Result<u64> seek_to(u64 pos, usize len, SeekFrom style) {
  u64 base;
  i64 offset;
  switch (style.kind) {
    // Not checked against len, so a position past the end is allowed.
    case SeekFrom::Kind::Start: return style.start;
    case SeekFrom::Kind::End:
      base = len;
      offset = style.offset;
      break;
    case SeekFrom::Kind::Current:
    default:
      base = pos;
      offset = style.offset;
      break;
  }
  u64 result;
  // Adding 1 before negating keeps the lowest i64 from overflowing. For offset -3 this gives 2 + 1
  // = 3, so base 10 becomes 7.
  bool overflow = offset >= 0 ? __builtin_add_overflow(base, static_cast<u64>(offset), &result)
                              : __builtin_sub_overflow(base, static_cast<u64>(-(offset + 1)) + 1, &result);
  if (overflow)
    return Err(Error(KTL_CONST_IO_ERROR(ErrorKind::InvalidInput,
                                        "invalid seek to a negative or overflowing position")));
  return result;
}

Result<usize> vec_write_at(Vec<u8>& v, u64& pos, Slice<const u8> buf) {
  if (pos > std::numeric_limits<usize>::max())
    return Err(Error(KTL_CONST_IO_ERROR(ErrorKind::InvalidInput,
                                        "cursor position exceeds maximum possible vector length")));
  usize p = static_cast<usize>(pos);
  if (v.len() < p) v.resize(p, 0);  // zero-fill the gap
  // With 5 bytes in v, pos 3 and 4 new bytes, 2 are overwritten and 2 appended; both length and
  // pos become 7.
  usize overlap = v.len() - p < buf.len() ? v.len() - p : buf.len();
  if (overlap > 0) std::memcpy(v.as_mut_ptr() + p, buf.as_ptr(), overlap);
  v.extend_from_slice(buf.slice_from(overlap));
  pos += buf.len();
  return buf.len();
}

usize slice_write_at(Slice<u8> s, u64& pos, Slice<const u8> buf) {
  // A position past the end leaves no space, so nothing is written and pos stays put. With 8
  // bytes, pos 6 and 5 new bytes, 2 are written.
  usize start = pos < s.len() ? static_cast<usize>(pos) : s.len();
  usize space = s.len() - start;
  usize n = buf.len() < space ? buf.len() : space;
  if (n > 0) std::memcpy(s.as_ptr() + start, buf.as_ptr(), n);
  pos += n;
  return n;
}

}  // namespace ktl::io::detail
