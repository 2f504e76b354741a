// The case-mapping iterators of one character: one to three characters.
//
//   auto up = ktl::char_::to_uppercase(U'ß');   // yields 'S', 'S'
//   up.len();                                    // 2
//   while (auto c = up.next()) use(c.unwrap());
#pragma once
#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/result.hpp"
#include "ktl/foundation/unicode/unicode_data.hpp"

namespace ktl::char_ {

// Up to three characters with a front and a back index. Trailing U+0000
// entries are not part of the sequence, but the first character always is (so
// U+0000 maps to itself).
class KTL_API CaseMappingIter {
 public:
  // The characters of one table entry without its trailing U+0000 entries
  // (the first always stays).
  explicit CaseMappingIter(unicode::unicode_data::conversions::CaseMapping m)
      : chars_{m.chars[0], m.chars[1], m.chars[2]},
        front_(0),
        back_(m.chars[2] != 0 ? 3 : m.chars[1] != 0 ? 2 : 1) {}

  // The next character from the front, or None when exhausted.
  Option<char32_t> next() {
    if (front_ == back_) return None;
    return chars_[front_++];
  }
  // The next character from the back, or None when exhausted.
  Option<char32_t> next_back() {
    if (front_ == back_) return None;
    return chars_[--back_];
  }
  // Skips n characters from the front; Err(k) when k of them were missing.
  Result<void, usize> advance_by(usize n) {
    usize step = n < len() ? n : len();
    front_ = static_cast<u8>(front_ + step);
    if (step == n) return Ok();
    return Err(n - step);
  }
  // Skips n characters from the back; Err(k) when k of them were missing.
  Result<void, usize> advance_back_by(usize n) {
    usize step = n < len() ? n : len();
    back_ = static_cast<u8>(back_ - step);
    if (step == n) return Ok();
    return Err(n - step);
  }
  // The number of characters left (exact).
  usize len() const { return static_cast<usize>(back_ - front_); }
  bool is_empty() const { return front_ == back_; }
  // Consumes the rest and returns how many characters it held.
  usize count() {
    usize n = len();
    front_ = back_;
    return n;
  }
  // Consumes the rest and returns its last character.
  Option<char32_t> last() {
    if (front_ == back_) return None;
    char32_t c = chars_[back_ - 1];
    front_ = back_;
    return c;
  }
  // The characters left, without consuming them.
  const char32_t* begin() const { return chars_ + front_; }
  const char32_t* end() const { return chars_ + back_; }

 private:
  char32_t chars_[3];
  u8 front_;
  u8 back_;
};

// The lowercase mapping of one character (to_lowercase).
class KTL_API ToLowercase : public CaseMappingIter {
 public:
  using CaseMappingIter::CaseMappingIter;
};
// The uppercase mapping of one character (to_uppercase).
class KTL_API ToUppercase : public CaseMappingIter {
 public:
  using CaseMappingIter::CaseMappingIter;
};

}  // namespace ktl::char_

namespace ktl::fmt {
// Writes the characters left.
template <>
struct KTL_API Display<char_::ToLowercase> {
  static Result fmt(const char_::ToLowercase& it, Formatter& f);  // Unpadded; `it` is not advanced.
};
template <>
struct KTL_API Display<char_::ToUppercase> {
  static Result fmt(const char_::ToUppercase& it, Formatter& f);  // Unpadded; `it` is not advanced.
};
}  // namespace ktl::fmt
