// The formatting engine's types: the text sink `Write`, the formatting
// `Error`, `FormattingOptions`, `Arguments` and `Formatter`, and the
// formatting interfaces a type implements to be printed.
//
// A type becomes printable by specialising an interface:
//
//   struct Point { int x, y; };
//   template <> struct ktl::fmt::Display<Point> {
//     static ktl::fmt::Result fmt(const Point& p, ktl::fmt::Formatter& f) {
//       return ktl::write(f, "({}, {})", p.x, p.y);
//     }
//   };
//   template <> struct ktl::fmt::Debug<Point> {
//     static ktl::fmt::Result fmt(const Point& p, ktl::fmt::Formatter& f) {
//       return f.debug_struct_field2_finish("Point", "x", p.x, "y", p.y);
//     }
//   };
#pragma once
// Tells result.hpp not to pull in the rest of the engine while this is read.
#define KTL_FMT_TYPES_BUSY 1
#include <concepts>
#include <type_traits>

#include "ktl/foundation/option.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/result.hpp"
#include "ktl/foundation/slice/slice.hpp"
#include "ktl/foundation/str/str.hpp"

namespace ktl::fmt {

// The formatting error: carries no detail, only that formatting failed.
struct Error {
  friend constexpr bool operator==(Error, Error) { return true; }
};
// What every formatting call returns: Err only when the sink failed.
using Result = ktl::Result<void, Error>;

// The formatting interfaces. Specialise with
//   static fmt::Result fmt(const T&, Formatter&);
template <class T>
struct Display;
template <class T>
struct Debug;
template <class T>
struct LowerHex;
template <class T>
struct UpperHex;
template <class T>
struct Octal;
template <class T>
struct Binary;
template <class T>
struct LowerExp;
template <class T>
struct UpperExp;
template <class T>
struct Pointer;

class Formatter;
class Arguments;

template <template <class> class Trait, class T>
concept Implements = requires(const T& v, Formatter& f) {
  { Trait<T>::fmt(v, f) } -> std::same_as<Result>;
};

// Interface of a text sink. Operations in slot order.
class KTL_API Write {
 public:
  // Writes all of `s`; Err when the sink cannot take it (how much of `s`
  // was written then is the sink's business).
  virtual Result write_str(str s) = 0;
  // Encodes `c` as UTF-8 and calls write_str.
  virtual Result write_char(char32_t c);
  // Runs the formatting driver with this sink.
  virtual Result write_fmt(const Arguments& args);

 protected:
  ~Write() = default;
};

// Forwards every operation to another sink (the "mutable reference" sink).
class KTL_API WriteRef final : public Write {
 public:
  // Borrows `inner`, which must outlive this sink.
  explicit WriteRef(Write& inner) : inner_(inner) {}
  Result write_str(str s) override { return inner_.write_str(s); }  // Forwards to the inner sink.
  Result write_char(char32_t c) override { return inner_.write_char(c); }
  Result write_fmt(const Arguments& args) override;

 private:
  Write& inner_;
};

// The `<`, `>` and `^` of a placeholder.
enum class Alignment : u8 { Left = 0, Right = 1, Center = 2 };

// Options of one placeholder, packed as the engine expects them.
struct FormattingOptions {
  static constexpr u32 FILL_MASK = 0x1F'FFFF;          // Bits 0-20: the fill character.
  static constexpr u32 SIGN_PLUS = 1u << 21;           // The `+` flag.
  static constexpr u32 SIGN_MINUS = 1u << 22;          // The `-` flag.
  static constexpr u32 ALTERNATE = 1u << 23;           // The `#` flag.
  static constexpr u32 SIGN_AWARE_ZERO_PAD = 1u << 24;  // The `0` flag.
  static constexpr u32 DEBUG_LOWER_HEX = 1u << 25;     // `x?`: Debug integers in lower hex.
  static constexpr u32 DEBUG_UPPER_HEX = 1u << 26;     // `X?`: Debug integers in upper hex.
  static constexpr u32 WIDTH = 1u << 27;               // `width` holds a width.
  static constexpr u32 PRECISION = 1u << 28;           // `precision` holds a precision.
  static constexpr u32 ALIGN_SHIFT = 29;               // Position of the 2-bit alignment field.
  static constexpr u32 ALIGN_MASK = 3u << 29;          // The alignment field (an Alignment, or 3).
  static constexpr u32 ALIGN_UNKNOWN = 3u << 29;       // Alignment field value: none given.
  static constexpr u32 ALWAYS_SET = 1u << 31;          // Set in every valid flags word.
  // No flags, no width or precision, no alignment, fill ' '.
  static constexpr u32 DEFAULT_FLAGS = 0xE000'0020;

  u32 flags = DEFAULT_FLAGS;  // Fill, flags and alignment, packed as above.
  u16 width = 0;              // Meaningful only while WIDTH is set.
  u16 precision = 0;          // Meaningful only while PRECISION is set.

  // The fill character (' ' by default).
  constexpr char32_t get_fill() const { return flags & FILL_MASK; }
  // None when no alignment was given (each type then uses its own default).
  Option<Alignment> get_align() const {
    u32 a = (flags & ALIGN_MASK) >> ALIGN_SHIFT;
    if (a == 3) return None;
    return static_cast<Alignment>(a);
  }
  // None unless WIDTH is set.
  Option<u16> get_width() const {
    if (flags & WIDTH) return width;
    return None;
  }
  // None unless PRECISION is set.
  Option<u16> get_precision() const {
    if (flags & PRECISION) return precision;
    return None;
  }
  // Sets the fill character; the setters return *this to chain.
  constexpr FormattingOptions& fill(char32_t c) {
    flags = (flags & ~FILL_MASK) | static_cast<u32>(c);
    return *this;
  }
  // None clears the alignment.
  FormattingOptions& align(Option<Alignment> a) {
    u32 v = a.is_some() ? static_cast<u32>(a.unwrap_unchecked()) : 3u;
    flags = (flags & ~ALIGN_MASK) | (v << ALIGN_SHIFT);
    return *this;
  }
  // Some sets WIDTH and the width; None clears both.
  FormattingOptions& set_width(Option<u16> w) {
    if (w.is_some()) {
      flags |= WIDTH;
      width = w.unwrap_unchecked();
    } else {
      flags &= ~WIDTH;
      width = 0;
    }
    return *this;
  }
  // Some sets PRECISION and the precision; None clears both.
  FormattingOptions& set_precision(Option<u16> p) {
    if (p.is_some()) {
      flags |= PRECISION;
      precision = p.unwrap_unchecked();
    } else {
      flags &= ~PRECISION;
      precision = 0;
    }
    return *this;
  }
  // Sets or clears the flag bits in `bit` (one of the constants above).
  constexpr FormattingOptions& set_flag(u32 bit, bool on) {
    flags = on ? (flags | bit) : (flags & ~bit);
    return *this;
  }
  friend constexpr bool operator==(const FormattingOptions&, const FormattingOptions&) = default;
};

// A width or precision: a literal, an index of a count slot, or absent.
struct Count {
  // Is: `value` is the count; Param: `value` indexes the argument slot
  // holding it; Implied: no count.
  enum class Kind : u16 { Is, Param, Implied };
  Kind kind = Kind::Implied;  // Which of the three.
  u16 value = 0;              // The count or the slot index, per `kind`.
};

// One placeholder's request: which argument slot and with which options.
struct Placeholder {
  usize position;   // Index of the argument to format.
  u32 flags;        // A FormattingOptions flags word.
  Count width;      // Resolved into the options' width when formatting.
  Count precision;  // Resolved into the options' precision when formatting.
};

// An argument: a value with its formatting operation, or a count (a value
// reference of null marks a count slot).
class KTL_API FormatArg {
 public:
  constexpr FormatArg() : value_(nullptr), count_(0) {}
  // Borrows `value` (non-null); `fn` formats it.
  constexpr FormatArg(const void* value, FmtFn fn) : value_(value), fn_(fn) {}
  // Borrows `v` (which must outlive the argument), formatted with Trait<T>.
  template <template <class> class Trait, class T>
  static FormatArg of(const T& v);
  // Panics with "Formatting argument out of range" above 65535.
  static FormatArg from_usize(usize count, Location loc = Location::caller());

  // A count slot, not a value.
  bool is_count() const { return value_ == nullptr; }
  // The count; meaningful only when is_count().
  u16 as_count() const { return static_cast<u16>(count_); }
  // Formats the value into `f`; must not be called on a count slot.
  Result fmt(Formatter& f) const { return fn_(value_, f); }

 private:
  const void* value_;
  union {
    FmtFn fn_;
    usize count_;
  };
};

// A format request: literal pieces, optional placeholder specs, arguments.
class KTL_API Arguments {
 public:
  // Borrows all three slices. Without specs, argument i follows piece i with
  // default options, so `pieces` needs at least args.len() entries; with
  // specs, placeholder i follows piece i and picks its own argument. A piece
  // left over after the last placeholder is written last.
  constexpr Arguments(Slice<const str> pieces, Slice<const FormatArg> args)
      : pieces_(pieces), specs_(nullptr), nspecs_(0), args_(args) {}
  constexpr Arguments(Slice<const str> pieces, Slice<const FormatArg> args,
                      Slice<const Placeholder> specs)
      : pieces_(pieces), specs_(specs.as_ptr()), nspecs_(specs.len()), args_(args) {}
  // A request of one literal piece.
  static Arguments new_const(Slice<const str> pieces) { return Arguments(pieces, {}); }

  // The borrowed parts of the request; has_specs() tells whether it was
  // built with placeholder specs.
  Slice<const str> pieces() const { return pieces_; }
  bool has_specs() const { return specs_ != nullptr; }
  Slice<const Placeholder> specs() const { return Slice<const Placeholder>(specs_, nspecs_); }
  Slice<const FormatArg> args() const { return args_; }

  // The text, when the request is a single literal piece (or nothing).
  Option<str> as_str() const;
  // The capacity `format` reserves for this request.
  usize estimated_capacity() const;

 private:
  Slice<const str> pieces_;
  const Placeholder* specs_;
  usize nspecs_;
  Slice<const FormatArg> args_;
};

// The formatting driver: writes `args` into `sink`.
KTL_API Result write(Write& sink, const Arguments& args);

// A number built from pieces (used by exponent forms and floats).
struct Part {
  // Zero: `zeros` '0' digits; Num: the decimal digits of `num`; Copy: the
  // `len` bytes at `bytes`.
  enum class Kind : u8 { Zero, Num, Copy };
  Kind kind;                  // Which of the three.
  u16 num = 0;                // The number of a Num part.
  usize zeros = 0;            // The digit count of a Zero part.
  const u8* bytes = nullptr;  // The borrowed bytes of a Copy part.
  usize len = 0;              // Their length.
  // Constructors of the three kinds; a Copy part borrows its bytes.
  static Part zero(usize n) { return Part{Kind::Zero, 0, n, nullptr, 0}; }
  static Part number(u16 v) { return Part{Kind::Num, v, 0, nullptr, 0}; }
  static Part copy(const u8* p, usize n) { return Part{Kind::Copy, 0, 0, p, n}; }
  static Part copy(str s) { return copy(s.as_ptr(), s.len()); }
  // Bytes the part writes (1 to 5 for a Num part).
  usize length() const;
  // Writes the part into `out` (which has at least length() bytes).
  usize write_into(u8* out) const;
};
// A number formatted into parts, ready to be padded as a whole.
struct Formatted {
  str sign;                 // "", "-" or "+", written before the parts.
  Slice<const Part> parts;  // Borrowed.
  usize length() const;     // Bytes of the sign and every part.
};

class DebugStruct;
class DebugTuple;
class DebugList;
class DebugSet;
class DebugMap;

// The per-request state handed to every formatting operation: the sink and
// the options of the current placeholder.
class KTL_API Formatter final : public Write {
 public:
  // Borrows `sink`, which must outlive the formatter.
  explicit Formatter(Write& sink, FormattingOptions options = {}) : buf_(&sink), options_(options) {}

  // Unpadded output to the sink.
  Result write_str(str s) override { return buf_->write_str(s); }
  Result write_char(char32_t c) override { return buf_->write_char(c); }
  // Runs the driver on the sink with fresh default options.
  Result write_fmt(const Arguments& args) override;

  // Writes `s` honouring width, precision, fill and alignment (default left).
  Result pad(str s);
  // Writes an integer's digits with sign, prefix (only with '#'), padding
  // (default right) and sign-aware zero padding.
  Result pad_integral(bool is_nonnegative, str prefix, str digits);
  Result pad_formatted_parts(const Formatted& formatted);
  Result write_formatted_parts(const Formatted& formatted);

  // The current placeholder's fill character (' ' by default).
  char32_t fill() const { return options_.get_fill(); }
  // None when the placeholder gave no alignment.
  Option<Alignment> align() const { return options_.get_align(); }
  // None when the placeholder gave no width.
  Option<usize> width() const {
    if (options_.flags & FormattingOptions::WIDTH) return usize(options_.width);
    return None;
  }
  // None when the placeholder gave no precision.
  Option<usize> precision() const {
    if (options_.flags & FormattingOptions::PRECISION) return usize(options_.precision);
    return None;
  }
  // The flags of the current placeholder: `+`, `-`, `#`, `0`, `x?`, `X?`.
  bool sign_plus() const { return options_.flags & FormattingOptions::SIGN_PLUS; }
  bool sign_minus() const { return options_.flags & FormattingOptions::SIGN_MINUS; }
  bool alternate() const { return options_.flags & FormattingOptions::ALTERNATE; }
  bool sign_aware_zero_pad() const { return options_.flags & FormattingOptions::SIGN_AWARE_ZERO_PAD; }
  bool debug_lower_hex() const { return options_.flags & FormattingOptions::DEBUG_LOWER_HEX; }
  bool debug_upper_hex() const { return options_.flags & FormattingOptions::DEBUG_UPPER_HEX; }
  // All options of the current placeholder, and their replacement.
  const FormattingOptions& options() const { return options_; }
  void set_options(FormattingOptions o) { options_ = o; }
  // The underlying sink, for output that bypasses the options.
  Write& sink() { return *buf_; }

  // Builders of Debug output (see builders.hpp); each borrows this formatter
  // until its finish(). Struct and tuple take the type name written first.
  DebugStruct debug_struct(str name);
  DebugTuple debug_tuple(str name);
  DebugList debug_list();
  DebugSet debug_set();
  DebugMap debug_map();

  // Build, add every field and finish in one call.
  template <class A>
  Result debug_struct_field1_finish(str name, str n1, const A& v1);
  template <class A, class B>
  Result debug_struct_field2_finish(str name, str n1, const A& v1, str n2, const B& v2);
  template <class A, class B, class C>
  Result debug_struct_field3_finish(str name, str n1, const A& v1, str n2, const B& v2, str n3,
                                    const C& v3);
  template <class A, class B, class C, class D>
  Result debug_struct_field4_finish(str name, str n1, const A& v1, str n2, const B& v2, str n3,
                                    const C& v3, str n4, const D& v4);
  template <class A, class B, class C, class D, class E>
  Result debug_struct_field5_finish(str name, str n1, const A& v1, str n2, const B& v2, str n3,
                                    const C& v3, str n4, const D& v4, str n5, const E& v5);
  // `names` and `values` must have equal length (an equality assertion).
  Result debug_struct_fields_finish(str name, Slice<const str> names,
                                    Slice<const FormatArg> values,
                                    Location loc = Location::caller());
  template <class... T>
    requires(sizeof...(T) >= 1 && sizeof...(T) <= 5)
  Result debug_tuple_fieldN_finish(str name, const T&... values);
  template <class A>
  Result debug_tuple_field1_finish(str name, const A& v1) { return debug_tuple_fieldN_finish(name, v1); }
  template <class A, class B>
  Result debug_tuple_field2_finish(str name, const A& v1, const B& v2) {
    return debug_tuple_fieldN_finish(name, v1, v2);
  }
  template <class A, class B, class C>
  Result debug_tuple_field3_finish(str name, const A& v1, const B& v2, const C& v3) {
    return debug_tuple_fieldN_finish(name, v1, v2, v3);
  }
  template <class A, class B, class C, class D>
  Result debug_tuple_field4_finish(str name, const A& v1, const B& v2, const C& v3, const D& v4) {
    return debug_tuple_fieldN_finish(name, v1, v2, v3, v4);
  }
  template <class A, class B, class C, class D, class E>
  Result debug_tuple_field5_finish(str name, const A& v1, const B& v2, const C& v3, const D& v4,
                                   const E& v5) {
    return debug_tuple_fieldN_finish(name, v1, v2, v3, v4, v5);
  }
  Result debug_tuple_fields_finish(str name, Slice<const FormatArg> values);

 private:
  Write* buf_;
  FormattingOptions options_;
};

namespace detail {
template <template <class> class Trait, class T>
Result call_trait(const void* v, Formatter& f) {
  return Trait<T>::fmt(*static_cast<const T*>(v), f);
}
template <class T>
fmt::Result debug_erased(const void* value, fmt::Formatter& f) {
  return Debug<T>::fmt(*static_cast<const T*>(value), f);
}
}  // namespace detail

template <template <class> class Trait, class T>
FormatArg FormatArg::of(const T& v) {
  return FormatArg(&v, &detail::call_trait<Trait, T>);
}

// Display and Debug of the formatting error.
template <>
struct KTL_API Display<Error> {
  // Pads "an error occurred when formatting an argument".
  static Result fmt(const Error&, Formatter& f);
};
template <>
struct KTL_API Debug<Error> {
  static Result fmt(const Error&, Formatter& f);  // Writes "Error".
};
template <>
struct Debug<detail::Unit> {
  static Result fmt(const detail::Unit&, Formatter& f) { return f.write_str("()"); }
};
template <>
struct KTL_API Display<Arguments> {
  // Runs the request on f's sink, ignoring f's options.
  static Result fmt(const Arguments& a, Formatter& f);
};
template <>
struct KTL_API Debug<Arguments> {
  // Runs the request on f's sink, ignoring f's options.
  static Result fmt(const Arguments& a, Formatter& f);
};

}  // namespace ktl::fmt

#undef KTL_FMT_TYPES_BUSY
