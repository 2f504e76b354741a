// String: owned, growable UTF-8 text.
//
//   ktl::String s = ktl::String::from("héllo");
//   s.push_str(", world");
//   s.push(U'!');
//   ktl::str view = s.as_str();
//   auto t = ktl::String::from_utf8(std::move(bytes));      // Result<String, FromUtf8Error>
//   ktl::CowStr c = ktl::String::from_utf8_lossy(bytes);   // borrowed when valid
//   auto u = ktl::String::from_utf16(units);               // Result<String, FromUtf16Error>
//   for (char32_t ch : s.drain(0, 3)) ...                  // removes "hé"
#pragma once
#include <utility>

#include "ktl/foundation/char/methods.hpp"
#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/iter/view.hpp"
#include "ktl/foundation/str/error.hpp"
#include "ktl/foundation/str/iter.hpp"
#include "ktl/foundation/str/split.hpp"
#include "ktl/foundation/str/str.hpp"
#include "ktl/heap/vec.hpp"

namespace ktl {

class String;
class FromUtf8Error;
class CowStr;
class Drain;
class IntoChars;

// UTF-16 input held an unpaired surrogate (or an odd number of bytes).
struct KTL_API FromUtf16Error {
  friend constexpr bool operator==(FromUtf16Error, FromUtf16Error) { return true; }
};

// An owned, growable UTF-8 string. Byte offsets that are not character boundaries panic.
class KTL_API String final : public fmt::Write {
 public:
  // Its bytes may be moved to a new address (a growing Vec<String> reallocates).
  using trivially_relocatable = void;
  String() = default;
  // An empty string with room for `n` bytes; panics "capacity overflow" when
  // `n` exceeds isize::MAX, and an allocation failure goes to the allocation
  // error handler.
  static String with_capacity(usize n) { return String(Vec<u8>::with_capacity(n)); }
  // A copy of `s`, allocated to exactly its length.
  static String from(str s) {
    String out = with_capacity(s.len());
    out.push_str(s);
    return out;
  }
  // The characters (char32_t) or texts (anything that converts to str) of
  // a range or ktl iterator, in order: String::from_iter(s.chars()).
  template <class R>
    requires requires(std::remove_reference_t<R>& r) {
      r.begin();
      r.end();
    }
  static String from_iter(R&& range) {
    auto& r = range;
    String out;
    for (auto&& x : r) {
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(x)>, char32_t>) {
        out.push(x);
      } else {
        out.push_str(str(x));
      }
    }
    return out;
  }
  // The caller promises `bytes` is UTF-8.
  static String from_utf8_unchecked(Vec<u8>&& bytes) { return String(std::move(bytes)); }
  String(String&& o) noexcept = default;
  String& operator=(String&& o) noexcept = default;
  String(const String&) = delete;
  String& operator=(const String&) = delete;
  // A deep copy, allocated to exactly the length.
  String clone() const { return from(as_str()); }
  ~String() = default;

  // Takes `bytes` when they are UTF-8; otherwise hands them back inside the
  // error together with where the fault is.
  static Result<String, FromUtf8Error> from_utf8(Vec<u8>&& bytes);
  // The bytes themselves when valid (no allocation); otherwise a new String
  // with one U+FFFD for each maximal broken sequence.
  static CowStr from_utf8_lossy(Slice<const u8> bytes);
  // The same rule, reusing `bytes` when they are valid.
  static String from_utf8_lossy_owned(Vec<u8>&& bytes);
  // Decodes UTF-16; an unpaired surrogate is an error.
  static Result<String, FromUtf16Error> from_utf16(Slice<const u16> units);
  // Decodes UTF-16, each unpaired surrogate becoming U+FFFD.
  static String from_utf16_lossy(Slice<const u16> units);
  // UTF-16 in big- or little-endian bytes; an odd byte count is an error.
  static Result<String, FromUtf16Error> from_utf16be(Slice<const u8> bytes);
  static Result<String, FromUtf16Error> from_utf16le(Slice<const u8> bytes);
  // Lossy forms: unpaired surrogates and an odd last byte become U+FFFD.
  static String from_utf16be_lossy(Slice<const u8> bytes);
  static String from_utf16le_lossy(Slice<const u8> bytes);

  // Removes bytes [begin, end) (character boundaries, else the slice panic)
  // when the returned iterator is destroyed; it yields the removed characters.
  Drain drain(usize begin, usize end, Location loc = Location::caller()) & KTL_LIFETIME_BOUND;
  Drain drain(usize, usize, ktl::detail::view_into_a_temporary_would_dangle = {}, Location = Location::caller()) && = delete;
  // The characters of the string, which the iterator owns.
  IntoChars into_chars() &&;
  IntoChars into_chars(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  // Removes the last character and returns it, none when empty.
  Option<char32_t> pop();
  // Cuts to `new_len` bytes (no-op when not shorter); the capacity stays.
  // Panics as slicing does when `new_len` is not a character boundary.
  void truncate(usize new_len, Location loc = Location::caller());

  // Views of the text. They borrow this String, so none of them may be
  // taken from a temporary one (the deleted rvalue forms): keep the String
  // in a variable, or use the owning forms (into_chars, into_bytes).
  str as_str() const& KTL_LIFETIME_BOUND { return str::from_utf8_unchecked(vec_.as_ptr(), vec_.len()); }
  str as_str(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  Chars chars() const& KTL_LIFETIME_BOUND { return as_str().chars(); }
  Chars chars(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // Conversions to a view stay open to temporaries, so that a function
  // taking str accepts ktl::format(...); clang warns when one is stored.
  operator str() const KTL_LIFETIME_BOUND { return as_str(); }
  // A std::string_view of the text, freely.
  template <class SV>
    requires std::is_same_v<SV, ktl::detail::StdStringView>
  operator SV() const KTL_LIFETIME_BOUND {
    str s = as_str();
    return SV(s.data(), s.len());
  }

  // The text operations of str, on this string's text (see str for each).
  str trim() const& KTL_LIFETIME_BOUND { return as_str().trim(); }
  str trim(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  str trim_start() const& KTL_LIFETIME_BOUND { return as_str().trim_start(); }
  str trim_start(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  str trim_end() const& KTL_LIFETIME_BOUND { return as_str().trim_end(); }
  str trim_end(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  SplitWhitespace split_whitespace() const& KTL_LIFETIME_BOUND { return as_str().split_whitespace(); }
  SplitWhitespace split_whitespace(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  Lines lines() const& KTL_LIFETIME_BOUND { return as_str().lines(); }
  Lines lines(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  bool starts_with(str p) const { return as_str().starts_with(p); }
  bool starts_with(char32_t c) const { return as_str().starts_with(c); }
  bool ends_with(str p) const { return as_str().ends_with(p); }
  bool ends_with(char32_t c) const { return as_str().ends_with(c); }
  bool contains(str p) const { return as_str().contains(p); }
  bool contains(char32_t c) const { return as_str().contains(c); }
  Option<usize> find(str p) const { return as_str().find(p); }
  Option<usize> find(char32_t c) const { return as_str().find(c); }
  Option<usize> rfind(str p) const { return as_str().rfind(p); }
  Option<usize> rfind(char32_t c) const { return as_str().rfind(c); }
  Split<str> split(str p) const& KTL_LIFETIME_BOUND { return as_str().split(p); }
  Split<str> split(str, ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  Split<char32_t> split(char32_t c) const& KTL_LIFETIME_BOUND { return as_str().split(c); }
  Split<char32_t> split(char32_t, ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  SplitN<str> splitn(usize n, str p) const& KTL_LIFETIME_BOUND { return as_str().splitn(n, p); }
  SplitN<str> splitn(usize, str, ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  SplitN<char32_t> splitn(usize n, char32_t c) const& KTL_LIFETIME_BOUND { return as_str().splitn(n, c); }
  SplitN<char32_t> splitn(usize, char32_t, ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  String replace(str from, str to) const { return as_str().replace(from, to); }
  String replace(char32_t from, str to) const { return as_str().replace(from, to); }
  // The predicate forms.
  template <class F>
    requires std::is_invocable_r_v<bool, F&, char32_t>
  Option<usize> find(F pred) const {
    return as_str().find(std::move(pred));
  }
  // The byte offset of the last character for which `pred` holds.
  template <class F>
    requires std::is_invocable_r_v<bool, F&, char32_t>
  Option<usize> rfind(F pred) const {
    return as_str().rfind(std::move(pred));
  }
  // The pieces between characters for which `pred` holds; borrows the string.
  template <class F>
    requires std::is_invocable_r_v<bool, F&, char32_t>
  Split<F> split(F pred) const& KTL_LIFETIME_BOUND {
    return as_str().split(std::move(pred));
  }
  template <class F>
    requires std::is_invocable_r_v<bool, F&, char32_t>
  Split<F> split(F, ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // A copy with every character for which `from` holds replaced by `to`.
  template <class F>
    requires std::is_invocable_r_v<bool, F&, char32_t>
  String replace(F from, str to) const {
    return as_str().replace(std::move(from), to);
  }
  // The text `n` times over; panics "capacity overflow" when the length would
  // overflow.
  String repeat(usize n) const { return as_str().repeat(n); }
  // The first byte (not NUL-terminated); the pointer borrows the string and
  // is invalidated by any change to it.
  const u8* as_ptr() const& KTL_LIFETIME_BOUND { return vec_.as_ptr(); }
  const u8* as_ptr(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // Length in bytes, not characters; the bytes allocated; no bytes at all.
  usize len() const { return vec_.len(); }
  usize capacity() const { return vec_.capacity(); }
  bool is_empty() const { return vec_.is_empty(); }
  // Range-for over a temporary String is fine: the loop keeps it alive.
  const u8* begin() const& KTL_LIFETIME_BOUND { return vec_.begin(); }
  const u8* begin(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  const u8* end() const& KTL_LIFETIME_BOUND { return vec_.end(); }
  const u8* end(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // The bytes, borrowed.
  Slice<const u8> as_bytes() const& KTL_LIFETIME_BOUND { return vec_.as_slice(); }
  Slice<const u8> as_bytes(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // Byte access for callers that keep the text UTF-8.
  Vec<u8>& as_mut_vec() & KTL_LIFETIME_BOUND { return vec_; }
  Vec<u8>& as_mut_vec(ktl::detail::view_into_a_temporary_would_dangle = {}) && = delete;
  // Consumes the string and hands back its bytes, without a copy.
  Vec<u8> into_bytes() && { return std::move(vec_); }
  Vec<u8> into_bytes(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;

  // Appends the text, or the UTF-8 encoding of one character (`c` must be a
  // Unicode scalar value). Amortised O(1) per byte; panics "capacity overflow"
  // past isize::MAX bytes.
  void push_str(str s) { vec_.extend_from_slice(Slice<const u8>(s.as_ptr(), s.len())); }
  void push(char32_t c) {
    if (c < 0x80) {
      vec_.push(static_cast<u8>(c));
      return;
    }
    u8 buf[4];
    usize n = char_::encode_utf8_raw(c, buf);
    vec_.extend_from_slice(Slice<const u8>(buf, n));
  }
  // Removes all text and keeps the capacity.
  void clear() { vec_.clear(); }
  // Room for `additional` more bytes: when short, the capacity becomes
  // max(2 * capacity, len + additional, 8).
  // reserve panics "capacity overflow" past isize::MAX bytes and hands an
  // allocation failure to the allocation error handler; try_reserve returns
  // either as a TryReserveError and leaves the string unchanged.
  void reserve(usize additional) { vec_.reserve(additional); }
  // As reserve, returning the failure with the string unchanged.
  Result<void, collections::TryReserveError> try_reserve(usize additional) {
    return vec_.try_reserve(additional);
  }
  // Reallocates to exactly the length (frees the buffer when empty).
  void shrink_to_fit() { vec_.shrink_to_fit(); }

  // fmt::Write: appends and never fails.
  fmt::Result write_str(str s) override {
    push_str(s);
    return Ok();
  }
  fmt::Result write_char(char32_t c) override {
    push(c);
    return Ok();
  }

  friend bool operator==(const String& a, const String& b) { return a.as_str() == b.as_str(); }
  friend bool operator==(const String& a, str b) { return a.as_str() == b; }
  // Byte-wise, as str orders.
  friend std::strong_ordering operator<=>(const String& a, const String& b) {
    return a.as_str() <=> b.as_str();
  }

 private:
  explicit String(Vec<u8>&& v) : vec_(std::move(v)) {}
  friend class Drain;
  Vec<u8> vec_;
};

// The bytes String::from_utf8 rejected, with the reason.
class KTL_API FromUtf8Error {
 public:
  // Takes the rejected bytes and the reason.
  FromUtf8Error(Vec<u8>&& bytes, Utf8Error error) : bytes_(std::move(bytes)), error_(error) {}
  FromUtf8Error(FromUtf8Error&&) noexcept = default;
  FromUtf8Error& operator=(FromUtf8Error&&) noexcept = default;
  // The rejected bytes, borrowed.
  Slice<const u8> as_bytes() const& KTL_LIFETIME_BOUND { return bytes_.as_slice(); }
  Slice<const u8> as_bytes(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // Consumes the error and hands back the bytes, without a copy.
  Vec<u8> into_bytes() && { return std::move(bytes_); }
  // Where the bytes stop being UTF-8, and why.
  const Utf8Error& utf8_error() const { return error_; }
  // The bytes repaired as from_utf8_lossy does (reusing the buffer if it
  // needs no repair).
  String into_utf8_lossy() &&;
  String into_utf8_lossy(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  friend bool operator==(const FromUtf8Error& a, const FromUtf8Error& b) {
    return a.bytes_ == b.bytes_ && a.error_ == b.error_;
  }

 private:
  Vec<u8> bytes_;
  Utf8Error error_;
};

// Text that is either borrowed (the input was valid) or owned (repaired).
class KTL_API CowStr {
 public:
  // Borrowed text (which must outlive this) or owned text (consumed).
  explicit CowStr(str borrowed) : borrowed_(borrowed), is_owned_(false) {}
  explicit CowStr(String&& owned) : owned_(std::move(owned)), is_owned_(true) {}
  // Which of the two forms this is.
  bool is_borrowed() const { return !is_owned_; }
  bool is_owned() const { return is_owned_; }
  // The text, either form; the view borrows this CowStr. Deleted on a
  // temporary.
  str as_str() const& KTL_LIFETIME_BOUND { return is_owned_ ? owned_.as_str() : borrowed_; }
  str as_str(ktl::detail::view_into_a_temporary_would_dangle = {}) const&& = delete;
  // Converts to a view, as as_str.
  operator str() const KTL_LIFETIME_BOUND { return as_str(); }
  // An owned copy (the owned text itself when there is one).
  String into_owned() && { return is_owned_ ? std::move(owned_) : String::from(borrowed_); }
  String into_owned(ktl::detail::consumes_its_object_call_it_on_std_move = {}) const& = delete;
  friend bool operator==(const CowStr& a, str b) { return a.as_str() == b; }

 private:
  str borrowed_;
  String owned_;
  bool is_owned_;
};

// Removes a range of a String when destroyed; yields the removed characters.
class KTL_API Drain : public iter::View {
 public:
  // Borrows `s` for the removal of bytes [begin, end), which must be character
  // boundaries within it (String::drain checks them; this does not).
  Drain(String& s, usize begin, usize end)
      : string_(&s), start_(begin), end_(end), iter_(s.as_ptr() + begin, s.as_ptr() + end) {}
  Drain(const Drain&) = delete;
  Drain& operator=(const Drain&) = delete;
  // Removes the whole range from the string, yielded or not.
  ~Drain();
  // The next removed character from the front or the back, none when all were
  // yielded.
  Option<char32_t> next() { return iter_.next(); }
  Option<char32_t> next_back() { return iter_.next_back(); }
  // The removed text not yet yielded.
  str as_str() const { return iter_.as_str(); }
  // Range-for over the removed characters not yet yielded.
  detail::NextIterator<Drain, char32_t> begin() { return detail::NextIterator<Drain, char32_t>(this); }
  // The exhausted state.
  detail::IterEnd end() { return {}; }

 private:
  String* string_;
  usize start_;
  usize end_;
  Chars iter_;
};

// The characters of a String that the iterator owns.
class KTL_API IntoChars : public iter::View {
 public:
  // Takes ownership of `s`.
  explicit IntoChars(String&& s) : bytes_(std::move(s)), iter_(bytes_.begin(), bytes_.end()) {}
  IntoChars(IntoChars&& o) noexcept = default;
  IntoChars(const IntoChars&) = delete;
  // The next character from the front or the back, none when all were
  // yielded.
  Option<char32_t> next() { return iter_.next(); }
  Option<char32_t> next_back() { return iter_.next_back(); }
  // The text not yet yielded; borrows the iterator.
  str as_str() const { return iter_.as_str(); }
  // Range-for over the remaining characters; end is the exhausted state.
  detail::NextIterator<IntoChars, char32_t> begin() {
    return detail::NextIterator<IntoChars, char32_t>(this);
  }
  // The exhausted state.
  detail::IterEnd end() { return {}; }

 private:
  String bytes_;
  Chars iter_;
};

inline Drain String::drain(usize begin, usize end, Location loc) & {
  (void)as_str().slice(begin, end, loc);  // the range check and its panic
  return Drain(*this, begin, end);
}
inline IntoChars String::into_chars() && { return IntoChars(std::move(*this)); }

}  // namespace ktl

namespace ktl::fmt {
template <>
struct Display<String> {
  static Result fmt(const String& s, Formatter& f) { return f.pad(s.as_str()); }
};
template <>
struct Debug<String> {
  static Result fmt(const String& s, Formatter& f) { return Debug<str>::fmt(s.as_str(), f); }
};
template <>
struct Display<CowStr> {
  static Result fmt(const CowStr& s, Formatter& f) { return f.pad(s.as_str()); }
};
template <>
struct Debug<CowStr> {
  static Result fmt(const CowStr& s, Formatter& f) { return Debug<str>::fmt(s.as_str(), f); }
};
// The message of the Utf8Error.
template <>
struct KTL_API Display<FromUtf8Error> {
  static Result fmt(const FromUtf8Error& e, Formatter& f);
};
// FromUtf8Error { bytes: [..], error: Utf8Error { .. } }
template <>
struct KTL_API Debug<FromUtf8Error> {
  static Result fmt(const FromUtf8Error& e, Formatter& f);
};
// "invalid utf-16: lone surrogate found" (padded).
template <>
struct KTL_API Display<FromUtf16Error> {
  static Result fmt(const FromUtf16Error& e, Formatter& f);
};
template <>
struct KTL_API Debug<FromUtf16Error> {
  static Result fmt(const FromUtf16Error& e, Formatter& f);
};
// Drain("remaining text")
template <>
struct KTL_API Debug<Drain> {
  static Result fmt(const Drain& d, Formatter& f);
};
// IntoChars("remaining text")
template <>
struct KTL_API Debug<IntoChars> {
  static Result fmt(const IntoChars& c, Formatter& f);
};
}  // namespace ktl::fmt

#include "ktl/heap/str/ops.hpp"  // the definitions behind replace and repeat
