// The errors of number parsing and integer conversion.
//
//   auto r = ktl::num::from_str<ktl::u8>("256");
//   r.unwrap_err().kind();                  // IntErrorKind::PosOverflow
//   ktl::format("{}", r.unwrap_err());      // "number too large to fit in target type"
//   ktl::format("{:?}", r.unwrap_err());    // "ParseIntError { kind: PosOverflow }"
#pragma once
#include "ktl/foundation/fmt/core.hpp"

namespace ktl::num {

// Why an integer did not parse (Zero: a NonZero target got 0).
enum class IntErrorKind : u8 { Empty, InvalidDigit, PosOverflow, NegOverflow, Zero };

// Why an integer could not be parsed.
class KTL_API ParseIntError {
 public:
  // The error of that kind, and its kind.
  constexpr explicit ParseIntError(IntErrorKind kind) : kind_(kind) {}
  constexpr IntErrorKind kind() const { return kind_; }
  friend constexpr bool operator==(ParseIntError, ParseIntError) = default;

 private:
  IntErrorKind kind_;
};

// A checked integer conversion that did not fit.
struct KTL_API TryFromIntError {
  friend constexpr bool operator==(TryFromIntError, TryFromIntError) { return true; }
};

// Why a float did not parse.
enum class FloatErrorKind : u8 { Empty, Invalid };

// Why a float could not be parsed.
class KTL_API ParseFloatError {
 public:
  // The error of that kind, and its kind.
  constexpr explicit ParseFloatError(FloatErrorKind kind) : kind_(kind) {}
  constexpr FloatErrorKind kind() const { return kind_; }
  friend constexpr bool operator==(ParseFloatError, ParseFloatError) = default;

 private:
  FloatErrorKind kind_;
};

}  // namespace ktl::num

namespace ktl::fmt {
template <>
struct KTL_API Debug<num::IntErrorKind> {
  static Result fmt(num::IntErrorKind k, Formatter& f);  // The enumerator's name.
};
// Display: the kind's message, padded; Debug: "ParseIntError { kind: .. }".
template <>
struct KTL_API Display<num::ParseIntError> {
  // "cannot parse integer from empty string", "invalid digit found in
  // string", "number too large (small) to fit in target type" or "number
  // would be zero for non-zero type".
  static Result fmt(const num::ParseIntError& e, Formatter& f);
};
template <>
struct KTL_API Debug<num::ParseIntError> {
  static Result fmt(const num::ParseIntError& e, Formatter& f);  // ParseIntError { kind: Empty }.
};
template <>
struct KTL_API Display<num::TryFromIntError> {
  // Pads "out of range integral type conversion attempted".
  static Result fmt(const num::TryFromIntError& e, Formatter& f);
};
template <>
struct KTL_API Debug<num::TryFromIntError> {
  static Result fmt(const num::TryFromIntError& e, Formatter& f);  // TryFromIntError(()).
};
template <>
struct KTL_API Debug<num::FloatErrorKind> {
  static Result fmt(num::FloatErrorKind k, Formatter& f);  // The enumerator's name.
};
template <>
struct KTL_API Display<num::ParseFloatError> {
  // Pads "cannot parse float from empty string" or "invalid float literal".
  static Result fmt(const num::ParseFloatError& e, Formatter& f);
};
template <>
struct KTL_API Debug<num::ParseFloatError> {
  static Result fmt(const num::ParseFloatError& e, Formatter& f);  // ParseFloatError { kind: Invalid }.
};
}  // namespace ktl::fmt
