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
      : file_(file), line_(line), column_(column) {}

  str file() const;  // The file name as text (defined with str).
  // Line and column, counted from 1 (0 when the compiler does not know).
  constexpr u32 line() const { return line_; }
  constexpr u32 column() const { return column_; }
  // The borrowed NUL-terminated file name.
  constexpr const char* file_ptr() const { return file_; }
  // Measured when asked: panics are rare, and two words pass in registers.
  constexpr usize file_len() const {
    usize n = 0;
    while (file_[n] != 0) ++n;
    return n;
  }

 private:
  const char* file_;
  u32 line_;
  u32 column_;
};

}  // namespace ktl
