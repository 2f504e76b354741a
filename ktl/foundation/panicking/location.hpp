// Location: where a panic was raised (file, line, column).
#pragma once
#include <source_location>

#include "ktl/foundation/prim.hpp"

namespace ktl {

class str;

// A source position. Every panicking operation takes one as a defaulted
// argument, `Location loc = Location::caller()`, so the position reported is
// the caller's:
//
//   void must_be_positive(int x, Location loc = Location::caller()) {
//     if (x <= 0) panic("not positive", loc);
//   }
class KTL_API Location {
 public:
  // The position of the call whose defaulted argument this is.
  static constexpr Location caller(
      std::source_location here = std::source_location::current()) {
    return Location(here.file_name(), here.line(), here.column());
  }
  // Borrows `file`, a NUL-terminated name that must outlive the Location
  // (a literal, as the compiler's names are).
  constexpr Location(const char* file, u32 line, u32 column)
      : file_(file), position_(pack(line, column)) {}

  str file() const;  // The file name as text (defined with str).
  // The line, counted from 1 (0 when the compiler does not know).
  constexpr u32 line() const {
    return static_cast<u32>(position_ & WIDE ? position_ & 0xFFFFFFFF : position_ & 0xFFFFF);
  }
  // The column, counted from 1 (0 when the compiler does not know).
  constexpr u32 column() const {
    return static_cast<u32>(position_ & WIDE ? (position_ >> 32) & 0x7FFFFFFF : position_ >> 20);
  }
  // The borrowed NUL-terminated file name.
  constexpr const char* file_ptr() const { return file_; }
  // Measured when asked: panics are rare, and two words pass in registers.
  constexpr usize file_len() const {
    usize n = 0;
    while (file_[n] != 0) ++n;
    return n;
  }

 private:
  // Line and column in one word: below line 2^20 and column 2^12 they fit in
  // 32 bits, which a call site loads as a short immediate; else the wide
  // form (columns below 2^31).
  static constexpr u64 WIDE = u64(1) << 63;
  static constexpr u64 pack(u32 line, u32 column) {
    if (line < (u32(1) << 20) && column < (u32(1) << 12)) return line | u64(column) << 20;
    return WIDE | line | u64(column & 0x7FFFFFFF) << 32;
  }

  const char* file_;
  u64 position_;
};

}  // namespace ktl
