/*
 * Parses booleans and turns the string errors into text for display and debug output.
 */
#include "ktl/foundation/str/error.hpp"

#include "ktl/foundation/fmt/format_string.hpp"

namespace ktl {

// The comparison is exact: "True" or " true" is an error, and so is an empty text.
Result<bool, ParseBoolError> parse_bool(str s) {
  if (s == str("true")) return Ok(true);
  if (s == str("false")) return Ok(false);
  return Err(ParseBoolError{});
}

}  // namespace ktl

namespace ktl::fmt {

Result Display<Utf8Error>::fmt(const Utf8Error& e, Formatter& f) {
  Option<usize> n = e.error_len();
  // A known length means bytes that can never become valid; none means the input stopped inside a
  // sequence, so there is no count to print.
  if (n.is_some())
    return ktl::write(f, "invalid utf-8 sequence of {} bytes from index {}", n.unwrap_unchecked(),
                      e.valid_up_to());
  return ktl::write(f, "incomplete utf-8 byte sequence from index {}", e.valid_up_to());
}

Result Debug<Utf8Error>::fmt(const Utf8Error& e, Formatter& f) {
  usize v = e.valid_up_to();
  // Stays empty when the input ended early, so that the field prints as none.
  Option<u8> n;
  if (e.error_len().is_some()) n = static_cast<u8>(e.error_len().unwrap_unchecked());
  return f.debug_struct_field2_finish("Utf8Error", "valid_up_to", v, "error_len", n);
}

Result Display<ParseBoolError>::fmt(const ParseBoolError&, Formatter& f) {
  return f.pad("provided string was not `true` or `false`");
}
Result Debug<ParseBoolError>::fmt(const ParseBoolError&, Formatter& f) {
  return f.write_str("ParseBoolError");
}

}  // namespace ktl::fmt
