// Format strings checked at compile time, and the calls that take them:
// ktl::write (into any fmt::Write) and ktl::panic. ktl::format is in
// ktl/heap/fmt/format.hpp, the printing calls with the standard streams.
//
//   ktl::write(sink, "{:>8} and {:#x}", name, 255);
//   ktl::panic("bad value {:?}", v);   // panics; location = this line
//
// Placeholder syntax:
//   {[argument][:[[fill]align][sign]['#']['0'][width]['.' precision][type]]}
// argument: a position; align: < ^ >; sign: + or -; width/precision: a
// number or N$ (argument N as a count), precision also * (the next
// argument); type: "" ? x? X? x X o b e E p. "{{" and "}}" are braces.
// A malformed string, a missing or unused argument, or an argument without
// the requested interface is a compile error that names the fault; for an
// argument it also names its number (the first argument after the string is
// 1), its type and the interface, e.g.
//   format_argument_does_not_implement(...) [with Position = 2; Type = Point;
//   Interface = ktl::fmt::Display]   -> specialise ktl::fmt::Display<Point>
//
// How a call stays small: the consteval constructor parses the string and
// reduces it to three values, the literal, a description word and the
// caller's location (the file name's address, the line and the column: no
// per-call record, so nothing for the loader to relocate). A call site passes
// those and the arguments (small trivially copyable values by value, others
// by reference), in registers, to
// an out-of-line function instantiated once per list of argument types,
// which stores them in argument slots and calls the one routine of its kind
// of call (write_run, format_run, print_run, panic_run): that routine builds
// the pieces, the placeholders and the Arguments of the engine on its stack
// and formats them.
//
// The description word has three forms, told apart by its low two bits:
//   x1  at most four placeholders, each "{}" or "{:T}" (T one letter), in
//       argument order, every piece of text at most 255 bytes:
//         bit 1      the lengths take 4 bits (all below 16) instead of 8
//         bits 2..   the length of the text after the last placeholder,
//                    then for each placeholder the length of the text
//                    before it, then 4 bits per placeholder, its Trait
//   10  one placeholder and one argument, with literal options:
//         bits 2-9 text before, 10-17 text after, 18-22 placeholder length,
//         23-26 Trait, 27-28 alignment, 29-34 the sign/#/0/hex-debug flags,
//         35 width given, 36-43 width, 44 precision given, 45-52 precision,
//         53-63 the fill character (below U+0800)
//   00  anything else: the literal's length shifted left by two; the routine
//       runs the constructor's parser again over the (checked) literal.
// Every form builds exactly the request the parser builds.
// A string may hold at most (number of arguments + 4) placeholders and
// escaped braces.
#pragma once
#include <type_traits>
#include <utility>

#include "ktl/foundation/fmt/core.hpp"

namespace ktl::fmt {

// Not constexpr on purpose: reaching one of these at compile time is the
// diagnostic, and the compiler prints the function's name and template
// arguments. Position counts the arguments after the format string from 1.
void unmatched_closing_brace_in_format_string_write_two_for_a_literal_brace();
void unterminated_placeholder_in_format_string();
void invalid_placeholder_in_format_string();
void unknown_format_type_in_format_string_use_one_of_x_X_o_b_e_E_p_or_a_question_mark();
// The diagnostics that name a count or an argument, in their template
// arguments. (The templates have empty bodies only so that clang does not warn
// about undefined functions of types local to a file; they are never run.)
template <usize Placeholders>
void too_many_placeholders_in_format_string_at_most() {}
template <usize Position, usize Given>
void format_string_uses_an_argument_that_is_not_given() {}
template <usize Given>
void format_string_uses_an_argument_far_beyond_the_given() {}
template <usize Position, class Type>
void format_argument_is_never_used() {}
template <usize Position, class Type, template <class> class Interface>
void format_argument_does_not_implement(
    [[maybe_unused]] Interface<Type>* specialise_this_interface_for_the_type) {}
template <usize Position, class Type>
void format_count_argument_is_not_an_integer() {}

namespace detail {

enum Trait : u8 {
  TDisplay,
  TDebug,
  TLowerHex,
  TUpperHex,
  TOctal,
  TBinary,
  TLowerExp,
  TUpperExp,
  TPointer,
  NTRAITS
};

enum SlotKind : u8 { VALUE, COUNT, ESCAPE };
struct SlotKey {
  u8 arg = 0;
  u8 trait = 0;
  u8 kind = VALUE;
};

template <template <class> class Tr, class T>
constexpr FmtFn fn_or_null() {
  if constexpr (Implements<Tr, T>) return &call_trait<Tr, T>;
  else return nullptr;
}

template <class T>
constexpr bool is_count_type = std::is_integral_v<T> && !std::is_same_v<T, bool>;

template <class T>
usize to_count(const void* p) {
  T v = *static_cast<const T*>(p);
  if constexpr (std::is_signed_v<T>)
    if (v < 0) return ~usize(0);
  return static_cast<usize>(v);
}
template <class T>
constexpr auto count_fn() -> usize (*)(const void*) {
  if constexpr (is_count_type<T>) return &to_count<T>;
  else return nullptr;
}

// What the routines know of one argument type: its formatting operations by
// interface, and its value as a count when it is an integer.
struct ArgType {
  FmtFn fns[NTRAITS];
  usize (*count)(const void*);
  bool indirect;  // the argument slot holds a pointer to the value
};

// Small trivially copyable arguments travel by value, so that a call site
// only moves them into argument registers; the others by reference.
template <class T>
inline constexpr bool BY_VALUE = std::is_trivially_copyable_v<T> &&
                                 std::is_trivially_copy_constructible_v<T> && !std::is_array_v<T> &&
                                 sizeof(T) <= 16 && alignof(T) <= 16;
template <class T>
using Pass = std::conditional_t<BY_VALUE<T>, T, const T&>;
template <class T>
inline constexpr ArgType ARG_TYPE = {
    {fn_or_null<Display, T>(), fn_or_null<Debug, T>(), fn_or_null<LowerHex, T>(),
     fn_or_null<UpperHex, T>(), fn_or_null<Octal, T>(), fn_or_null<Binary, T>(),
     fn_or_null<LowerExp, T>(), fn_or_null<UpperExp, T>(), fn_or_null<Pointer, T>()},
    count_fn<T>(), !BY_VALUE<T>};
template <class... Args>
inline constexpr const ArgType* ARG_TYPES[sizeof...(Args) == 0 ? 1 : sizeof...(Args)] = {
    &ARG_TYPE<Args>...};

// Room for the request of a call with more than RUN_ROOM arguments (the
// routines keep the room for fewer on their own stack).
inline constexpr usize RUN_ROOM = 8;
struct Room {
  const void** args;
  str* pieces;
  Placeholder* specs;
  FormatArg* slots;
  SlotKey* keys;
};

// The argument types of one call (and, past RUN_ROOM arguments, the room
// the call brings).
struct Pack {
  usize nargs;
  const ArgType* const* types;
  const Room* room = nullptr;
};
template <class... Args>
inline constexpr Pack PACK = {sizeof...(Args), ARG_TYPES<Args...>};

// The argument types of a call in one word. A list of at most RUN_ROOM
// types that the library formats itself (BuiltinArgs) travels as their
// codes (low bit set, the count in bits 1-4, five bits per type from bit 5),
// so the call brings no table of its own and the program has nothing for
// the loader to relocate; any other list as the address of its Pack.
using TypeWord = usize;
template <class... Ts>
struct TypeList {};
using BuiltinArgs = TypeList<bool, char32_t, str, i8, u8, i16, u16, i32, u32, long, unsigned long,
                             long long, unsigned long long, i128, u128, f32, f64>;
template <class T, class... Ts>
consteval u8 code_in(TypeList<Ts...>) {
  constexpr bool same[] = {std::is_same_v<T, Ts>...};
  for (u8 i = 0; i < sizeof...(Ts); ++i)
    if (same[i]) return static_cast<u8>(i + 1);
  return 0;
}
template <class T>
inline constexpr u8 BUILTIN_CODE = code_in<T>(BuiltinArgs{});
template <class... Args>
consteval TypeWord builtin_word() {
  TypeWord w = 1 | sizeof...(Args) << 1;
  usize shift = 5;
  ((w |= static_cast<TypeWord>(BUILTIN_CODE<Args>) << shift, shift += 5), ...);
  return w;
}
template <class... Args>
[[gnu::always_inline]] inline TypeWord type_word() {
  if constexpr (sizeof...(Args) <= RUN_ROOM && ((BUILTIN_CODE<Args> != 0) && ...))
    return builtin_word<Args...>();
  else
    return reinterpret_cast<TypeWord>(&PACK<Args...>);
}
[[gnu::always_inline]] inline TypeWord type_word_of(const Pack* pack) {
  return reinterpret_cast<TypeWord>(pack);
}

// One argument as the routines receive it: the value itself or its address.
struct alignas(16) ArgSlot {
  unsigned char bytes[16];
};
template <class T>
inline void put_arg(ArgSlot& s, Pass<T> v) {
  if constexpr (BY_VALUE<T>) {
    __builtin_memcpy(s.bytes, &v, sizeof(T));
  } else {
    const void* p = &v;
    __builtin_memcpy(s.bytes, &p, sizeof p);
  }
}

// One request as build() receives it: the call site's three values, the
// arguments, and room for the result (which must outlive the Arguments).
struct Request {
  const char* lit;
  u64 desc;
  Location src;
  const void* const* args;
  const ArgType* const* types;
  usize nargs;
  str* pieces;
  Placeholder* specs;
  FormatArg* slots;
  SlotKey* keys;
};
KTL_API Arguments build(const Request& r);


// The routines every formatting call ends in: each builds the request from
// the call site's words and the argument slots (slots may be null when
// there are no arguments), then formats it.
KTL_API Result write_run(Write& sink, const char* lit, u64 desc, Location src,
                         const ArgSlot* slots, TypeWord types);
[[noreturn]] KTL_API KTL_COLD void panic_run(const char* lit, u64 desc, Location src,
                                             const ArgSlot* slots, TypeWord types);
[[noreturn]] KTL_API KTL_COLD void panic_at_run(const char* lit, u64 desc, Location src,
                                                const ArgSlot* slots, TypeWord types, Location loc);

// Syntax faults the parser reports.
enum class Fault : u8 { UnmatchedClose, Unterminated, Invalid, UnknownType };

constexpr usize decode_width(u8 b) {
  return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
}
constexpr char32_t decode_at(const char* s, usize i) {
  u8 b = static_cast<u8>(s[i]);
  usize w = decode_width(b);
  if (w == 1) return b;
  char32_t c = b & (0x7F >> w);
  for (usize k = 1; k < w; ++k) c = (c << 6) | (static_cast<u8>(s[i + k]) & 0x3F);
  return c;
}

// The one parser: run by the consteval constructor (whose `out` checks the
// arguments and reports faults) and by build() for the strings whose
// description is not self-contained (whose `out` writes the request).
// Reports, in order, the pieces, the slots (each argument use, count use or
// escaped brace, shared when repeated) and the placeholders; returns whether
// the request needs its placeholder records (has_specs).
template <class Out>
constexpr bool parse_format(const char* s, usize n, Out& out) {
  using FO = FormattingOptions;
  usize implicit = 0;
  usize piece_start = 0;
  usize i = 0;
  usize nspecs = 0;
  bool defaults_in_order = true;

  auto parse_num = [&](usize& j, usize& v) {
    bool any = false;
    v = 0;
    while (j < n && s[j] >= '0' && s[j] <= '9') {
      v = v * 10 + static_cast<usize>(s[j] - '0');
      if (v > 0xFFFF) out.fault(Fault::Invalid);
      ++j;
      any = true;
    }
    return any;
  };
  auto placeholder = [&](u16 slot, u32 flags, Count width, Count precision) {
    out.add_placeholder(Placeholder{slot, flags, width, precision});
    bool is_default = flags == FO::DEFAULT_FLAGS && width.kind == Count::Kind::Implied &&
                      precision.kind == Count::Kind::Implied;
    if (!is_default || slot != nspecs) defaults_in_order = false;
    ++nspecs;
  };
  auto escape = [&](usize at) {
    // The piece keeps one brace; an empty slot stands between the pieces.
    out.add_piece(piece_start, at + 1);
    placeholder(out.slot_for(0, 0, ESCAPE), FO::DEFAULT_FLAGS, Count{}, Count{});
    piece_start = at + 2;
  };

  while (i < n) {
    char c = s[i];
    if (c == '}') {
      if (i + 1 < n && s[i + 1] == '}') {
        escape(i);
        i += 2;
        continue;
      }
      out.fault(Fault::UnmatchedClose);
    }
    if (c != '{') {
      ++i;
      continue;
    }
    if (i + 1 < n && s[i + 1] == '{') {
      escape(i);
      i += 2;
      continue;
    }
    out.add_piece(piece_start, i);
    usize j = i + 1;
    usize arg = 0;
    bool explicit_arg = parse_num(j, arg);
    u32 flags = FO::DEFAULT_FLAGS;
    Count width{}, precision{};
    u8 trait = TDisplay;
    auto count_param = [&](usize a) {
      out.count_arg(a);
      return Count{Count::Kind::Param, out.slot_for(static_cast<u8>(a), 0, COUNT)};
    };
    if (j < n && s[j] == ':') {
      ++j;
      // [[fill]align]
      auto is_align = [](char a) { return a == '<' || a == '^' || a == '>'; };
      auto align_bits = [](char a) -> u32 { return a == '<' ? 0u : a == '>' ? 1u : 2u; };
      if (j < n && s[j] != '}') {
        usize w = decode_width(static_cast<u8>(s[j]));
        if (j + w < n && is_align(s[j + w])) {
          char32_t fill = decode_at(s, j);
          flags = (flags & ~FO::FILL_MASK) | static_cast<u32>(fill);
          flags = (flags & ~FO::ALIGN_MASK) | (align_bits(s[j + w]) << FO::ALIGN_SHIFT);
          j += w + 1;
        } else if (is_align(s[j])) {
          flags = (flags & ~FO::ALIGN_MASK) | (align_bits(s[j]) << FO::ALIGN_SHIFT);
          ++j;
        }
      }
      if (j < n && s[j] == '+') {
        flags |= FO::SIGN_PLUS;
        ++j;
      } else if (j < n && s[j] == '-') {
        flags |= FO::SIGN_MINUS;
        ++j;
      }
      if (j < n && s[j] == '#') {
        flags |= FO::ALTERNATE;
        ++j;
      }
      if (j < n && s[j] == '0' && !(j + 1 < n && s[j + 1] == '$')) {
        flags |= FO::SIGN_AWARE_ZERO_PAD;
        ++j;
      }
      usize num = 0;
      if (parse_num(j, num)) {
        if (j < n && s[j] == '$') {
          ++j;
          width = count_param(num);
        } else {
          width = Count{Count::Kind::Is, static_cast<u16>(num)};
        }
        flags |= FO::WIDTH;
      }
      if (j < n && s[j] == '.') {
        ++j;
        if (j < n && s[j] == '*') {
          ++j;
          precision = count_param(implicit++);
        } else if (parse_num(j, num)) {
          if (j < n && s[j] == '$') {
            ++j;
            precision = count_param(num);
          } else {
            precision = Count{Count::Kind::Is, static_cast<u16>(num)};
          }
        } else {
          out.fault(Fault::Invalid);
        }
        flags |= FO::PRECISION;
      }
      // type
      usize t = j;
      while (j < n && s[j] != '}') ++j;
      usize tl = j - t;
      char t0 = tl > 0 ? s[t] : 0;
      if (tl == 0) trait = TDisplay;
      else if (tl == 1 && t0 == '?') trait = TDebug;
      else if (tl == 2 && s[t + 1] == '?' && (t0 == 'x' || t0 == 'X')) {
        trait = TDebug;
        flags |= t0 == 'x' ? FO::DEBUG_LOWER_HEX : FO::DEBUG_UPPER_HEX;
      } else if (tl == 1 && t0 == 'x') trait = TLowerHex;
      else if (tl == 1 && t0 == 'X') trait = TUpperHex;
      else if (tl == 1 && t0 == 'o') trait = TOctal;
      else if (tl == 1 && t0 == 'b') trait = TBinary;
      else if (tl == 1 && t0 == 'e') trait = TLowerExp;
      else if (tl == 1 && t0 == 'E') trait = TUpperExp;
      else if (tl == 1 && t0 == 'p') trait = TPointer;
      else out.fault(Fault::UnknownType);
    }
    if (j >= n) out.fault(Fault::Unterminated);
    if (s[j] != '}') out.fault(Fault::Invalid);
    if (!explicit_arg) arg = implicit++;
    out.value_arg(arg, trait);
    placeholder(out.slot_for(static_cast<u8>(arg), trait, VALUE), flags, width, precision);
    i = j + 1;
    piece_start = i;
  }
  if (piece_start < n) out.add_piece(piece_start, n);
  return !defaults_in_order || out.nslots != nspecs;
}

// What the constructor's checks know of one argument type.
template <class T>
inline constexpr bool IMPLEMENTS[NTRAITS] = {
    Implements<Display, T>,  Implements<Debug, T>,    Implements<LowerHex, T>,
    Implements<UpperHex, T>, Implements<Octal, T>,    Implements<Binary, T>,
    Implements<LowerExp, T>, Implements<UpperExp, T>, Implements<Pointer, T>};

enum class ArgFault : u8 { None, Missing, NoInterface, NotCount };

// The constructor's side of the parser: checks the arguments against their
// interfaces and records what the description needs. It depends on the
// number of arguments only, so that the parser is compiled once per count;
// argument faults are recorded and reported with the types afterwards.
template <usize NARGS>
struct CheckOut {
  static constexpr usize MAX_PLACEHOLDERS = NARGS + 4;
  static constexpr usize MAX_SLOTS = MAX_PLACEHOLDERS + NARGS;
  struct PieceRec {
    usize start = 0;
    usize end = 0;
  };

  const bool* const* implements;  // per argument, by Trait
  const bool* is_count;           // per argument
  bool used[NARGS == 0 ? 1 : NARGS] = {};
  PieceRec pieces[MAX_PLACEHOLDERS + 1] = {};
  SlotKey keys[MAX_SLOTS] = {};
  bool ph_default[MAX_PLACEHOLDERS] = {};
  Placeholder first = {0, 0, {}, {}};
  usize npieces = 0;
  usize nslots = 0;
  usize nspecs = 0;
  ArgFault arg_fault = ArgFault::None;
  usize fault_arg = 0;
  u8 fault_trait = 0;

  constexpr void fault(Fault f) {
    switch (f) {
      case Fault::UnmatchedClose:
        unmatched_closing_brace_in_format_string_write_two_for_a_literal_brace();
        break;
      case Fault::Unterminated: unterminated_placeholder_in_format_string(); break;
      case Fault::Invalid: invalid_placeholder_in_format_string(); break;
      case Fault::UnknownType:
        unknown_format_type_in_format_string_use_one_of_x_X_o_b_e_E_p_or_a_question_mark();
        break;
    }
  }
  constexpr void add_piece(usize start, usize end) {
    if (npieces == MAX_PLACEHOLDERS + 1)
      too_many_placeholders_in_format_string_at_most<MAX_PLACEHOLDERS>();
    pieces[npieces++] = PieceRec{start, end};
  }
  constexpr u16 slot_for(u8 arg, u8 trait, u8 kind) {
    for (usize i = 0; i < nslots; ++i)
      if (kind != ESCAPE && keys[i].arg == arg && keys[i].trait == trait && keys[i].kind == kind)
        return static_cast<u16>(i);
    if (nslots == MAX_SLOTS) too_many_placeholders_in_format_string_at_most<MAX_PLACEHOLDERS>();
    keys[nslots] = SlotKey{arg, trait, kind};
    return static_cast<u16>(nslots++);
  }
  constexpr void add_placeholder(const Placeholder& p) {
    if (nspecs == MAX_PLACEHOLDERS) too_many_placeholders_in_format_string_at_most<MAX_PLACEHOLDERS>();
    if (nspecs == 0) first = p;
    ph_default[nspecs] = p.flags == FormattingOptions::DEFAULT_FLAGS &&
                         p.width.kind == Count::Kind::Implied &&
                         p.precision.kind == Count::Kind::Implied;
    ++nspecs;
  }
  constexpr void record(ArgFault f, usize a, u8 trait) {
    if (arg_fault != ArgFault::None) return;
    arg_fault = f;
    fault_arg = a;
    fault_trait = trait;
  }
  constexpr bool use_arg(usize a) {
    if (a >= NARGS) {
      record(ArgFault::Missing, a, 0);
      return false;
    }
    used[a] = true;
    return true;
  }
  constexpr void value_arg(usize a, u8 trait) {
    if (use_arg(a) && !implements[a][trait]) record(ArgFault::NoInterface, a, trait);
  }
  constexpr void count_arg(usize a) {
    if (use_arg(a) && !is_count[a]) record(ArgFault::NotCount, a, 0);
  }

  template <usize... I>
  static constexpr void report_missing(usize a, std::index_sequence<I...>) {
    bool named = ((a == NARGS + I ? (format_string_uses_an_argument_that_is_not_given<NARGS + I + 1, NARGS>(), true)
                                  : false) ||
                  ...);
    if (!named) format_string_uses_an_argument_far_beyond_the_given<NARGS>();
  }

  // The description word (see the top of this file).
  constexpr u64 describe(usize n, bool has_specs) const;
};

// Reports a recorded argument fault with the argument's type (Position
// counts from 1).
template <usize Position, class T>
constexpr void report_interface(u8 trait) {
  switch (trait) {
#define KTL_FS_REPORT(Tr)                                                                \
  case T##Tr:                                                                           \
    if constexpr (!Implements<Tr, T>) format_argument_does_not_implement<Position, T, Tr>(nullptr); \
    break;
    KTL_FS_REPORT(Display)
    KTL_FS_REPORT(Debug)
    KTL_FS_REPORT(LowerHex)
    KTL_FS_REPORT(UpperHex)
    KTL_FS_REPORT(Octal)
    KTL_FS_REPORT(Binary)
    KTL_FS_REPORT(LowerExp)
    KTL_FS_REPORT(UpperExp)
    KTL_FS_REPORT(Pointer)
#undef KTL_FS_REPORT
    default: break;
  }
}
template <usize Position, class T>
constexpr void report_arg(ArgFault f, u8 trait, bool used) {
  if (f == ArgFault::NoInterface) report_interface<Position, T>(trait);
  if (f == ArgFault::NotCount) {
    if constexpr (!is_count_type<T>) format_count_argument_is_not_an_integer<Position, T>();
  }
  if (!used) format_argument_is_never_used<Position, T>();
}

// The skip after a placeholder of the self-contained form: "{}" or "{:T}".
constexpr usize short_placeholder_len(u8 trait) { return trait == TDisplay ? 2 : 4; }

// The flags of the one-placeholder form, from its fields.
constexpr u32 spec_flags(u64 d) {
  u32 fill = static_cast<u32>(d >> 53) & 0x7FF;
  u32 misc = static_cast<u32>(d >> 29) & 0x3F;
  u32 align = static_cast<u32>(d >> 27) & 3;
  u32 width = static_cast<u32>(d >> 35) & 1;
  u32 precision = static_cast<u32>(d >> 44) & 1;
  return fill | misc << 21 | width << 27 | precision << 28 | align << 29 | 1u << 31;
}
constexpr Count spec_count(u64 d, unsigned at) {
  if (((d >> at) & 1) == 0) return Count{};
  return Count{Count::Kind::Is, static_cast<u16>((d >> (at + 1)) & 0xFF)};
}

template <usize NARGS>
constexpr u64 CheckOut<NARGS>::describe(usize n, bool has_specs) const {
  const u64 long_form = static_cast<u64>(n) << 2;
  auto piece_len = [&](usize i) { return pieces[i].end - pieces[i].start; };
  usize trailing = npieces > nspecs ? piece_len(nspecs) : 0;
  if (trailing > 255 || nslots != NARGS || nspecs > 4) return long_form;
  for (usize i = 0; i < nspecs; ++i) {
    const SlotKey k = keys[i];
    if (k.kind != VALUE || k.arg != i || piece_len(i) > 255) return long_form;
  }
  if (has_specs) {
    // One placeholder with literal options: the options go in the word.
    if (NARGS != 1 || nspecs != 1) return long_form;
    const Placeholder& p = first;
    usize skip = (npieces > 1 ? pieces[1].start : n) - pieces[0].end;
    bool counts_ok = p.width.kind != Count::Kind::Param && p.precision.kind != Count::Kind::Param &&
                     p.width.value <= 255 && p.precision.value <= 255;
    if (skip > 31 || !counts_ok || (p.flags & FormattingOptions::FILL_MASK) > 0x7FF) return long_form;
    u64 d = 2 | static_cast<u64>(piece_len(0)) << 2 | static_cast<u64>(trailing) << 10 |
            static_cast<u64>(skip) << 18 | static_cast<u64>(keys[0].trait) << 23 |
            static_cast<u64>((p.flags >> 29) & 3) << 27 | static_cast<u64>((p.flags >> 21) & 0x3F) << 29 |
            static_cast<u64>(p.width.kind == Count::Kind::Is) << 35 | static_cast<u64>(p.width.value) << 36 |
            static_cast<u64>(p.precision.kind == Count::Kind::Is) << 44 |
            static_cast<u64>(p.precision.value) << 45 |
            static_cast<u64>(p.flags & FormattingOptions::FILL_MASK) << 53;
    // The word must give back exactly what the parser made.
    Count w = spec_count(d, 35), q = spec_count(d, 44);
    if (spec_flags(d) != p.flags || w.kind != p.width.kind || w.value != p.width.value ||
        q.kind != p.precision.kind || q.value != p.precision.value)
      return long_form;
    return d;
  }
  // Every placeholder "{}" or "{:T}" in argument order.
  for (usize i = 0; i < nspecs; ++i) {
    usize next = i + 1 < npieces ? pieces[i + 1].start : n;
    if (!ph_default[i] || next - pieces[i].end != short_placeholder_len(keys[i].trait)) return long_form;
  }
  bool narrow = trailing < 16;
  for (usize i = 0; i < nspecs; ++i) narrow = narrow && piece_len(i) < 16;
  const usize w = narrow ? 4 : 8;
  u64 d = 1 | (narrow ? 2 : 0) | (static_cast<u64>(trailing) << 2);
  for (usize i = 0; i < nspecs; ++i) {
    d |= static_cast<u64>(piece_len(i)) << (2 + w * (i + 1));
    d |= static_cast<u64>(keys[i].trait) << (2 + w * (nspecs + 1) + 4 * i);
  }
  return d;
}

}  // namespace detail

template <class... Args>
struct ArgStorage;

// A format string checked at compile time against Args (the consteval constructor rejects a
// bad string with a message naming the fault).
template <class... Args>
class FormatString {
 public:
  static constexpr usize NARGS = sizeof...(Args);  // The argument count (below 200).
  static_assert(NARGS < 200, "too many format arguments");
  // Placeholders and escaped braces a string may hold.
  static constexpr usize MAX_PLACEHOLDERS = NARGS + 4;
  // Argument slots a request may need: one per placeholder and per argument.
  static constexpr usize MAX_SLOTS = MAX_PLACEHOLDERS + NARGS;

  // Parses and checks `s` against Args at compile time (a fault is a compile
  // error naming it) and records the caller's location. At most 65535 bytes.
  template <usize L>
  consteval FormatString(const char (&s)[L],
                         Location here = Location::caller())
      : lit_(s), desc_(0), src_(here) {
    static_assert(L - 1 <= 0xFFFF, "a format string is at most 65535 bytes long");
    if constexpr (L - 1 <= 0xFFFF) desc_ = describe(s, L - 1);
  }

  // The location of the call that wrote the string.
  constexpr Location location() const { return src_; }
  // The three values a call site passes (see the top of this file).
  constexpr const char* literal() const { return lit_; }
  constexpr u64 description() const { return desc_; }
  constexpr Location source() const { return src_; }

  // Builds the request inside `st`, which must outlive it.
  Arguments bind(ArgStorage<Args...>& st, const Args&... args) const;

 private:
  static consteval u64 describe(const char* s, usize n) {
    constexpr const bool* implements[NARGS == 0 ? 1 : NARGS] = {detail::IMPLEMENTS<Args>...};
    constexpr bool is_count[NARGS == 0 ? 1 : NARGS] = {detail::is_count_type<Args>...};
    detail::CheckOut<NARGS> out{implements, is_count};
    bool has_specs = detail::parse_format(s, n, out);
    if (out.arg_fault == detail::ArgFault::Missing)
      out.report_missing(out.fault_arg, std::make_index_sequence<8>{});
    if constexpr (NARGS > 0) {
      // Faults first (in argument order), then unused arguments.
      [&]<usize... I>(std::index_sequence<I...>) {
        ((out.fault_arg == I
              ? detail::report_arg<I + 1, Args>(out.arg_fault, out.fault_trait, true)
              : void()),
         ...);
        ((out.used[I] ? void() : detail::report_arg<I + 1, Args>(detail::ArgFault::None, 0, false)),
         ...);
      }(std::index_sequence_for<Args...>{});
    }
    return out.describe(n, has_specs);
  }

  const char* lit_;
  u64 desc_;
  Location src_;
};

// Room for one request's pieces, placeholders and arguments; left
// uninitialised, build() writes what the request uses.
template <class... Args>
struct ArgStorage {
  static constexpr usize P = FormatString<Args...>::MAX_PLACEHOLDERS;  // Placeholder room.
  static constexpr usize S = FormatString<Args...>::MAX_SLOTS;         // Slot room.
  union {
    str pieces[P + 1];
  };
  union {
    Placeholder specs[P];
  };
  union {
    FormatArg slots[S];
  };
  union {
    detail::SlotKey keys[S];
  };
  ArgStorage() {}

  // The request of a checked string's three values over `args`, built in this
  // storage; it borrows the storage and `args`, which must outlive it.
  Arguments build(const char* lit, u64 desc, Location src, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
      return detail::build(detail::Request{lit, desc, src, nullptr, detail::ARG_TYPES<>, 0,
                                           pieces, specs, slots, keys});
    } else {
      const void* ptrs[sizeof...(Args)] = {static_cast<const void*>(&args)...};
      return detail::build(detail::Request{lit, desc, src, ptrs, detail::ARG_TYPES<Args...>,
                                           sizeof...(Args), pieces, specs, slots, keys});
    }
  }
};

template <class... Args>
Arguments FormatString<Args...>::bind(ArgStorage<Args...>& st, const Args&... args) const {
  return st.build(lit_, desc_, src_, args...);
}

namespace detail {

// The argument slots of one call, filled from the out-of-line half's
// parameters.
template <class... Args>
struct Packed {
  ArgSlot slots[sizeof...(Args) == 0 ? 1 : sizeof...(Args)];
  explicit Packed(Pass<Args>... args) {
    usize i = 0;
    (put_arg<Args>(slots[i++], args), ...);
    (void)i;
  }
  const ArgSlot* get() const { return sizeof...(Args) == 0 ? nullptr : slots; }
};

// Calls `f(slots, pack)`; a call with many arguments brings its own room.
template <class... Args, class F>
[[gnu::always_inline]] inline decltype(auto) with_pack(F&& f, Pass<Args>... args) {
  Packed<Args...> p(args...);
  if constexpr (sizeof...(Args) > RUN_ROOM) {
      ArgStorage<Args...> st;
      const void* ptrs[sizeof...(Args)];
      Room room{ptrs, st.pieces, st.specs, st.slots, st.keys};
      Pack pack{sizeof...(Args), ARG_TYPES<Args...>, &room};
      return f(p.get(), type_word_of(&pack));
  } else {
    return f(p.get(), type_word<Args...>());
  }
}

// The description of a lone "{}": the short form, no text, Display.
inline constexpr u64 LONE_DISPLAY = 1 | 2 | u64(TDisplay) << 10;

// What the driver does for a lone "{}": no piece to write, the argument's
// Display on a Formatter with default options over the sink. Taken without
// building the request, as the commonest call deserves.
template <class T>
[[gnu::always_inline]] inline Result write_lone(Write& sink, Pass<T> v) {
  Formatter f(sink);
  return call_trait<Display, T>(&v, f);
}

// The out-of-line halves of the calls below, one per list of argument
// types: they receive the three values and the arguments in registers.
template <class... Args>
[[gnu::noinline]] Result write_call(Write& sink, const char* lit, u64 desc, Location src,
                                    Pass<Args>... args) {
  if constexpr (sizeof...(Args) == 1 && (Implements<Display, Args> && ...)) {
    if (desc == LONE_DISPLAY) return write_lone<Args...>(sink, args...);
  }
  if constexpr (sizeof...(Args) > RUN_ROOM) {
    return with_pack<Args...>(
        [&](const ArgSlot* slots, TypeWord types) {
          return write_run(sink, lit, desc, src, slots, types);
        },
        args...);
  } else {
    Packed<Args...> p(args...);
    return write_run(sink, lit, desc, src, p.get(), type_word<Args...>());
  }
}
template <class... Args>
[[noreturn, gnu::noinline]] KTL_COLD void panic_call(const char* lit, u64 desc, Location src,
                                                     Pass<Args>... args) {
  if constexpr (sizeof...(Args) > RUN_ROOM) {
    with_pack<Args...>(
        [&](const ArgSlot* slots, TypeWord types) {
          panic_run(lit, desc, src, slots, types);
        },
        args...);
  } else {
    Packed<Args...> p(args...);
    panic_run(lit, desc, src, p.get(), type_word<Args...>());
  }
  __builtin_unreachable();
}
template <class... Args>
[[noreturn, gnu::noinline]] KTL_COLD void panic_at_call(Location loc, const char* lit, u64 desc,
                                                        Location src, Pass<Args>... args) {
  if constexpr (sizeof...(Args) > RUN_ROOM) {
    with_pack<Args...>(
        [&](const ArgSlot* slots, TypeWord types) {
          panic_at_run(lit, desc, src, slots, types, loc);
        },
        args...);
  } else {
    Packed<Args...> p(args...);
    panic_at_run(lit, desc, src, p.get(), type_word<Args...>(), loc);
  }
  __builtin_unreachable();
}
static_assert(FormatString<int>("{}").description() == LONE_DISPLAY);
}  // namespace detail

}  // namespace ktl::fmt

namespace ktl {

// Writes formatted text into `sink`.
template <class... Args>
[[gnu::always_inline]] inline fmt::Result write(
    fmt::Write& sink, const fmt::FormatString<std::type_identity_t<Args>...>& fs,
    const Args&... args) {
  return fmt::detail::write_call<Args...>(sink, fs.literal(), fs.description(), fs.source(), args...);
}

// Panics with a formatted message at the caller's location.
template <class... Args>
[[noreturn, gnu::always_inline]] inline void panic(
    const fmt::FormatString<std::type_identity_t<Args>...>& fs, const Args&... args) {
  fmt::detail::panic_call<Args...>(fs.literal(), fs.description(), fs.source(), args...);
}

// Panics with a formatted message at a given location (for operations that
// take their caller's location as an argument).
template <class... Args>
[[noreturn, gnu::always_inline]] inline void panic_at(
    Location loc, const fmt::FormatString<std::type_identity_t<Args>...>& fs, const Args&... args) {
  fmt::detail::panic_at_call<Args...>(loc, fs.literal(), fs.description(), fs.source(), args...);
}

}  // namespace ktl
