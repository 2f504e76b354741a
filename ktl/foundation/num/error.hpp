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
  static Result fmt(num::IntErrorKind k, Formatter& f);
};
// Display: the kind's message, padded; Debug: "ParseIntError { kind: .. }".
template <>
struct KTL_API Display<num::ParseIntError> {
  static Result fmt(const num::ParseIntError& e, Formatter& f);
};
template <>
struct KTL_API Debug<num::ParseIntError> {
  static Result fmt(const num::ParseIntError& e, Formatter& f);
};
template <>
struct KTL_API Display<num::TryFromIntError> {
  static Result fmt(const num::TryFromIntError& e, Formatter& f);
};
template <>
struct KTL_API Debug<num::TryFromIntError> {
  static Result fmt(const num::TryFromIntError& e, Formatter& f);
};
template <>
struct KTL_API Debug<num::FloatErrorKind> {
  static Result fmt(num::FloatErrorKind k, Formatter& f);
};
template <>
struct KTL_API Display<num::ParseFloatError> {
  static Result fmt(const num::ParseFloatError& e, Formatter& f);
};
template <>
struct KTL_API Debug<num::ParseFloatError> {
  static Result fmt(const num::ParseFloatError& e, Formatter& f);
};
}  // namespace ktl::fmt
