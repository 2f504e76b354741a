// The built-in formatting implementations: integers in every radix, bool,
// text, characters, pointers and the vocabulary types.
#pragma once
#include <type_traits>

#include "ktl/foundation/fmt/builders.hpp"
#include "ktl/foundation/fmt/types.hpp"

namespace ktl::fmt {

// A caller buffer for `format_into`: decimal digits are written right-aligned.
struct DigitBuffer {
  u8 bytes[40];  // Room for any 128-bit integer in decimal with its sign.
};

#define KTL_FMT_INTEGERS(X) \
  X(i8) X(u8) X(i16) X(u16) X(i32) X(u32) X(long) X(unsigned long) \
  X(long long) X(unsigned long long) X(i128) X(u128)

// Declares the specialisation of a formatting interface for a number type
// passed by value (also used by the float formatters).
#define KTL_FMT_DECLARE_TRAIT(Trait, T) \
  template <>                           \
  struct KTL_API Trait<T> {             \
    static Result fmt(T v, Formatter& f); \
  };

#define KTL_FMT_DECLARE_INT(T)          \
  KTL_FMT_DECLARE_TRAIT(Display, T)     \
  KTL_FMT_DECLARE_TRAIT(Debug, T)       \
  KTL_FMT_DECLARE_TRAIT(LowerHex, T)    \
  KTL_FMT_DECLARE_TRAIT(UpperHex, T)    \
  KTL_FMT_DECLARE_TRAIT(Octal, T)       \
  KTL_FMT_DECLARE_TRAIT(Binary, T)      \
  KTL_FMT_DECLARE_TRAIT(LowerExp, T)    \
  KTL_FMT_DECLARE_TRAIT(UpperExp, T)    \
  KTL_API str format_into(T v, DigitBuffer& buf);
KTL_FMT_INTEGERS(KTL_FMT_DECLARE_INT)
#undef KTL_FMT_DECLARE_INT

// Decimal digits of `n`, right-aligned in `buf`; returns the text.
KTL_API str fmt_u64(u64 n, u8* buf, usize buf_len);
KTL_API str fmt_u128(u128 n, u8* buf, usize buf_len);
// The exponent forms over 64 and 128 bits (letter 'e' or 'E').
KTL_API Result exp_u64(u64 n, bool is_nonnegative, bool upper, Formatter& f);
KTL_API Result exp_u128(u128 n, bool is_nonnegative, bool upper, Formatter& f);

template <>
struct KTL_API Display<bool> {
  static Result fmt(bool v, Formatter& f);  // Pads "true" or "false".
};
template <>
struct KTL_API Debug<bool> {
  static Result fmt(bool v, Formatter& f);  // Pads "true" or "false".
};
template <>
struct KTL_API Display<str> {
  // The text, padded (precision cuts it to that many characters).
  static Result fmt(str s, Formatter& f) { return f.pad(s); }
};
template <>
struct KTL_API Debug<str> {
  // The text in double quotes with each character as escape_debug gives it
  // (except ' unescaped); no padding.
  static Result fmt(str s, Formatter& f);
};
// Characters (Unicode scalar values).
template <>
struct KTL_API Display<char32_t> {
  static Result fmt(char32_t c, Formatter& f);  // The character, padded.
};
template <>
struct KTL_API Debug<char32_t> {
  // The character's escape_debug form in single quotes (" not escaped); no
  // padding.
  static Result fmt(char32_t c, Formatter& f);
};
// String literals and other char arrays print as their text up to the first
// NUL; bytes that are not UTF-8 print as U+FFFD.
KTL_API Result fmt_c_text(const char* s, usize max_len, bool debug, Formatter& f);
template <usize N>
struct Display<char[N]> {
  // Reads at most N bytes; padded as a str.
  static Result fmt(const char (&s)[N], Formatter& f) { return fmt_c_text(s, N, false, f); }
};
template <usize N>
struct Debug<char[N]> {
  // Reads at most N bytes; quoted and escaped as a str.
  static Result fmt(const char (&s)[N], Formatter& f) { return fmt_c_text(s, N, true, f); }
};

// A NUL-terminated C text (a null pointer prints nothing).
template <>
struct Display<const char*> {
  // Reads up to the NUL; padded as a str.
  static Result fmt(const char* s, Formatter& f) { return fmt_c_text(s ? s : "", ~usize(0), false, f); }
};
template <>
struct Display<char*> {
  // Reads up to the NUL; padded as a str.
  static Result fmt(const char* s, Formatter& f) { return fmt_c_text(s ? s : "", ~usize(0), false, f); }
};

// Pointers: the address in hexadecimal, always with "0x".
KTL_API Result pointer_fmt_inner(usize address, Formatter& f);
template <class T>
struct Pointer<T*> {
  // Lower-case hex; `#` zero-pads to 18 characters when no width is given.
  static Result fmt(T* p, Formatter& f) { return pointer_fmt_inner(reinterpret_cast<usize>(p), f); }
};
template <class T>
struct Debug<T*> {
  // As Pointer.
  static Result fmt(T* p, Formatter& f) { return pointer_fmt_inner(reinterpret_cast<usize>(p), f); }
};

// Vocabulary types.
template <class T>
  requires Implements<Debug, T>
struct Debug<Option<T>> {
  // None, or Some(v) with v's Debug.
  static Result fmt(const Option<T>& o, Formatter& f) {
    if (o.is_none()) return f.write_str("None");
    return f.debug_tuple_field1_finish("Some", o.unwrap_unchecked());
  }
};
template <class T>
  requires Implements<Debug, std::remove_const_t<T>>
struct Debug<Option<T&>> {
  // None, or Some(v) with the referenced value's Debug.
  static Result fmt(const Option<T&>& o, Formatter& f) {
    if (o.is_none()) return f.write_str("None");
    return f.debug_tuple_field1_finish("Some", o.unwrap_unchecked());
  }
};
template <class T, class E>
  requires Implements<Debug, E> && (std::is_void_v<T> || Implements<Debug, T>)
struct Debug<ktl::Result<T, E>> {
  // Ok(v) (Ok(()) for a void value) or Err(e), with their Debug.
  static Result fmt(const ktl::Result<T, E>& r, Formatter& f) {
    if (r.is_err()) return f.debug_tuple_field1_finish("Err", r.err_ref());
    if constexpr (std::is_void_v<T>) return f.debug_tuple_field1_finish("Ok", detail::Unit{});
    else return f.debug_tuple_field1_finish("Ok", r.ok_ref());
  }
};
template <class T>
  requires Implements<Debug, std::remove_const_t<T>>
struct Debug<Slice<T>> {
  // A list of the elements' Debug: [1, 2].
  static Result fmt(const Slice<T>& s, Formatter& f) { return f.debug_list().entries(s).finish(); }
};
template <>
struct Debug<Location> {
  // Location { file: "a.cpp", line: 3, column: 5 }.
  static Result fmt(const Location& l, Formatter& f) {
    u32 line = l.line(), column = l.column();
    return f.debug_struct_field3_finish("Location", "file", l.file(), "line", line, "column", column);
  }
};
template <>
struct KTL_API Display<Location> {
  static Result fmt(const Location& l, Formatter& f);  // file:line:column.
};

}  // namespace ktl::fmt
