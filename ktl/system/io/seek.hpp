// io::Seek: a stream with a position.
//
//   u64 end = KTL_TRY(file.seek(ktl::io::SeekFrom::End(0)));
//   KTL_TRY(file.rewind());
#pragma once
#include "ktl/foundation/fmt/core.hpp"
#include "ktl/system/io/error.hpp"

namespace ktl::io {

// A seek target: from the start, the end or the current position.
struct SeekFrom {
  // Which of the two offsets applies.
  enum class Kind : u8 { Start, End, Current };
  Kind kind;  // which target this is
  u64 start;   // for Start
  i64 offset;  // for End and Current
  // A position from the start; an offset (may be negative) from the end or the current position.
  static SeekFrom Start(u64 pos) { return {Kind::Start, pos, 0}; }
  static SeekFrom End(i64 off) { return {Kind::End, 0, off}; }
  static SeekFrom Current(i64 off) { return {Kind::Current, 0, off}; }
  friend bool operator==(const SeekFrom&, const SeekFrom&) = default;
};

// A stream with a position.
class KTL_API Seek {
 public:
  // The new position from the start.
  virtual Result<u64> seek(SeekFrom pos) = 0;
  virtual Result<void> rewind();
  // Seeks to the end to learn the length, then back.
  virtual Result<u64> stream_len();
  virtual Result<u64> stream_position();
  virtual Result<void> seek_relative(i64 offset);

 protected:
  ~Seek() = default;
};

}  // namespace ktl::io

namespace ktl::fmt {
template <>
struct KTL_API Debug<io::SeekFrom> {
  static Result fmt(const io::SeekFrom& s, Formatter& f);
};
}  // namespace ktl::fmt
