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
  static constexpr Location caller(
      std::source_location here = std::source_location::current()) {
    return Location(here.file_name(), here.line(), here.column());
  }
  constexpr Location(const char* file, u32 line, u32 column)
      : file_(file), line_(line), column_(column) {}

  str file() const;  // defined with str
  constexpr u32 line() const { return line_; }
  constexpr u32 column() const { return column_; }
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
