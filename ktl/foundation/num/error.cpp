/*
 * Writes the number errors as text through a Formatter, in two styles. Display gives a sentence
 * for the user, chosen by the error's kind and sent through pad, while Debug gives the type and
 * kind names. Debug of a parse error hands its kind to the struct helper as a field.
 */
#include "ktl/foundation/num/error.hpp"

namespace ktl::fmt {

Result Debug<num::IntErrorKind>::fmt(num::IntErrorKind k, Formatter& f) {
  switch (k) {
    case num::IntErrorKind::Empty: return f.write_str("Empty");
    case num::IntErrorKind::InvalidDigit: return f.write_str("InvalidDigit");
    case num::IntErrorKind::PosOverflow: return f.write_str("PosOverflow");
    case num::IntErrorKind::NegOverflow: return f.write_str("NegOverflow");
    case num::IntErrorKind::Zero: return f.write_str("Zero");
  }
  // Reached only for a value outside the enumerators; it writes nothing and still reports success.
  return Ok();
}

Result Display<num::ParseIntError>::fmt(const num::ParseIntError& e, Formatter& f) {
  switch (e.kind()) {
    case num::IntErrorKind::Empty: return f.pad("cannot parse integer from empty string");
    case num::IntErrorKind::InvalidDigit: return f.pad("invalid digit found in string");
    case num::IntErrorKind::PosOverflow: return f.pad("number too large to fit in target type");
    case num::IntErrorKind::NegOverflow: return f.pad("number too small to fit in target type");
    case num::IntErrorKind::Zero: return f.pad("number would be zero for non-zero type");
  }
  return Ok();
}

Result Debug<num::ParseIntError>::fmt(const num::ParseIntError& e, Formatter& f) {
  num::IntErrorKind kind = e.kind();
  return f.debug_struct_field1_finish("ParseIntError", "kind", kind);
}

Result Display<num::TryFromIntError>::fmt(const num::TryFromIntError&, Formatter& f) {
  return f.pad("out of range integral type conversion attempted");
}

Result Debug<num::TryFromIntError>::fmt(const num::TryFromIntError&, Formatter& f) {
  // The error carries no data, so a Unit fills the one tuple field.
  return f.debug_tuple_field1_finish("TryFromIntError", detail::Unit{});
}

Result Debug<num::FloatErrorKind>::fmt(num::FloatErrorKind k, Formatter& f) {
  // Each literal is made a str first, because in a conditional two literals of different length
  // would decay to plain pointers. A kind other than Empty prints as Invalid.
  return f.write_str(k == num::FloatErrorKind::Empty ? str("Empty") : str("Invalid"));
}

Result Display<num::ParseFloatError>::fmt(const num::ParseFloatError& e, Formatter& f) {
  if (e.kind() == num::FloatErrorKind::Empty) return f.pad("cannot parse float from empty string");
  return f.pad("invalid float literal");
}

Result Debug<num::ParseFloatError>::fmt(const num::ParseFloatError& e, Formatter& f) {
  num::FloatErrorKind kind = e.kind();
  return f.debug_struct_field1_finish("ParseFloatError", "kind", kind);
}

}  // namespace ktl::fmt
