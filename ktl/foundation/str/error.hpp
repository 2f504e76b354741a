// Errors of string conversion and parsing.
//
//   auto r = ktl::str::from_utf8(bytes);
//   if (r.is_err()) {
//     ktl::usize good = r.err_ref().valid_up_to();   // bytes before the fault
//     auto n = r.err_ref().error_len();              // None: input ended early
//   }
//   ktl::parse_bool("maybe");                        // Err(ParseBoolError)
//   ktl::num::from_str<bool>("true");                // Ok(true)
#pragma once
#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/result.hpp"

namespace ktl {

// Why bytes are not UTF-8: the length of the valid prefix and the length of
// the invalid sequence after it (1 to 3), or none when the input ended in the
// middle of a sequence that could still become valid.
class KTL_API Utf8Error {
 public:
  // The error after `valid_up_to` good bytes; `error_len` is 1 to 3, or None
  // for an unexpected end.
  Utf8Error(usize valid_up_to, Option<u8> error_len)
      : valid_up_to_(valid_up_to), error_len_(error_len) {}
  // The number of leading bytes that form valid UTF-8.
  usize valid_up_to() const { return valid_up_to_; }
  // The length of the invalid sequence, or None for an unexpected end.
  Option<usize> error_len() const {
    if (error_len_.is_some()) return usize(error_len_.unwrap_unchecked());
    return None;
  }
  friend bool operator==(const Utf8Error& a, const Utf8Error& b) {
    return a.valid_up_to_ == b.valid_up_to_ && a.error_len_ == b.error_len_;
  }

 private:
  usize valid_up_to_;
  Option<u8> error_len_;
};

// A text that is neither "true" nor "false" was parsed as a bool.
struct KTL_API ParseBoolError {
  friend constexpr bool operator==(ParseBoolError, ParseBoolError) { return true; }
};

// "true" -> true, "false" -> false, anything else -> ParseBoolError.
KTL_API Result<bool, ParseBoolError> parse_bool(str s);

namespace num {
template <class T>
struct FromStr;
// bool through the common parse entry: ktl::num::from_str<bool>("true").
template <>
struct FromStr<bool> {
  using Error = ParseBoolError;  // The parse error.
  // parse_bool(s); exactly "true" or "false", no case folding or spaces.
  static Result<bool, ParseBoolError> from_str(str s, Location) { return parse_bool(s); }
};
}  // namespace num

}  // namespace ktl

namespace ktl::fmt {
// "invalid utf-8 sequence of N bytes from index I" or
// "incomplete utf-8 byte sequence from index I".
template <>
struct KTL_API Display<Utf8Error> {
  static Result fmt(const Utf8Error& e, Formatter& f);  // The message, unpadded.
};
// Utf8Error { valid_up_to: I, error_len: Some(N) }
template <>
struct KTL_API Debug<Utf8Error> {
  static Result fmt(const Utf8Error& e, Formatter& f);  // Both fields.
};
// "provided string was not `true` or `false`" (padded).
template <>
struct KTL_API Display<ParseBoolError> {
  static Result fmt(const ParseBoolError& e, Formatter& f);  // The message, padded.
};
template <>
struct KTL_API Debug<ParseBoolError> {
  static Result fmt(const ParseBoolError& e, Formatter& f);  // Writes "ParseBoolError".
};
}  // namespace ktl::fmt
