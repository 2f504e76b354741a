// Iterators over the characters of a string slice.
//
//   ktl::Chars it = ktl::str("héllo").chars();
//   it.next();           // Some('h')
//   it.next_back();      // Some('o')
//   it.as_str();         // "éll"
//   for (char32_t c : s.chars()) ...
//   for (auto [i, c] : s.char_indices()) ...   // byte offset and character
//   for (ktl::u16 u : s.encode_utf16()) ...
#pragma once
#include <utility>

#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/iter/view.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/str/count.hpp"
#include "ktl/foundation/str/str.hpp"
#include "ktl/foundation/str/validations.hpp"

namespace ktl {

namespace detail {
using IterEnd = iter::End;
template <class It, class T>
using NextIterator = iter::NextIterator<It, T>;
}  // namespace detail

// The characters of a text, from either end.
class KTL_API Chars : public iter::View {
 public:
  // Borrows [begin, end), which must be valid UTF-8 and outlive the iterator.
  Chars(const u8* begin, const u8* end) : p_(begin), end_(end) {}
  // The next character from the front, or None.
  Option<char32_t> next() {
    Option<u32> c = detail::next_code_point(p_, end_);
    if (c.is_none()) return None;
    return static_cast<char32_t>(c.unwrap_unchecked());
  }
  // The next character from the back, or None.
  Option<char32_t> next_back() {
    Option<u32> c = detail::next_code_point_reverse(p_, end_);
    if (c.is_none()) return None;
    return static_cast<char32_t>(c.unwrap_unchecked());
  }
  // The number of characters left (fast word-at-a-time count).
  usize count() const { return as_str().char_count(); }
  // The last character left, or None; this iterator is not advanced.
  Option<char32_t> last() {
    Chars back = *this;
    return back.next_back();
  }
  // The text not yet iterated.
  str as_str() const { return str::from_utf8_unchecked(p_, static_cast<usize>(end_ - p_)); }

  // A range-for over what next() has left.
  detail::NextIterator<Chars, char32_t> begin() { return detail::NextIterator<Chars, char32_t>(this); }
  detail::IterEnd end() { return {}; }

 private:
  const u8* p_;
  const u8* end_;
};

// The characters of a text with the byte offset of each.
class KTL_API CharIndices : public iter::View {
 public:
  using Item = std::pair<usize, char32_t>;  // Byte offset from `begin`, character.
  // Borrows [begin, end), which must be valid UTF-8 and outlive the
  // iterator; offsets count from `begin`.
  CharIndices(const u8* begin, const u8* end) : base_(begin), iter_(begin, end) {}
  // The next character and its offset, from the front; None at the end.
  Option<Item> next() {
    usize at = offset();
    Option<char32_t> c = iter_.next();
    if (c.is_none()) return None;
    return Item(at, c.unwrap_unchecked());
  }
  // The next character and its offset, from the back; None at the end.
  Option<Item> next_back() {
    Option<char32_t> c = iter_.next_back();
    if (c.is_none()) return None;
    return Item(offset() + iter_.as_str().len(), c.unwrap_unchecked());
  }
  // The number of characters left.
  usize count() const { return iter_.count(); }
  // Byte offset of the next character from the front.
  usize offset() const { return static_cast<usize>(iter_.as_str().begin() - base_); }
  str as_str() const { return iter_.as_str(); }

  // A range-for over what next() has left.
  detail::NextIterator<CharIndices, Item> begin() { return detail::NextIterator<CharIndices, Item>(this); }
  detail::IterEnd end() { return {}; }

 private:
  const u8* base_;
  Chars iter_;
};

// The UTF-16 code units of a text (surrogate pairs above U+FFFF).
class KTL_API EncodeUtf16 : public iter::View {
 public:
  // Encodes what `chars` has left (borrowing its text).
  explicit EncodeUtf16(Chars chars) : chars_(chars) {}
  // The next code unit (the high surrogate first); None at the end.
  Option<u16> next() {
    if (extra_ != 0) {
      u16 u = extra_;
      extra_ = 0;
      return u;
    }
    Option<char32_t> c = chars_.next();
    if (c.is_none()) return None;
    u32 v = c.unwrap_unchecked();
    if (v < 0x10000) return static_cast<u16>(v);
    v -= 0x10000;
    extra_ = static_cast<u16>(0xDC00 | (v & 0x3FF));
    return static_cast<u16>(0xD800 | (v >> 10));
  }
  // A range-for over what next() has left.
  detail::NextIterator<EncodeUtf16, u16> begin() { return detail::NextIterator<EncodeUtf16, u16>(this); }
  detail::IterEnd end() { return {}; }

 private:
  Chars chars_;
  u16 extra_ = 0;
};

inline Chars str::chars() const { return Chars(begin(), end()); }
inline CharIndices str::char_indices() const { return CharIndices(begin(), end()); }
inline EncodeUtf16 str::encode_utf16() const { return EncodeUtf16(chars()); }

}  // namespace ktl

namespace ktl::fmt {
// Chars(['a', 'b'])
template <>
struct KTL_API Debug<Chars> {
  static Result fmt(const Chars& c, Formatter& f);  // The characters left.
};
// EncodeUtf16 { .. }
template <>
struct KTL_API Debug<EncodeUtf16> {
  static Result fmt(const EncodeUtf16& e, Formatter& f);  // Writes "EncodeUtf16 { .. }".
};
}  // namespace ktl::fmt
