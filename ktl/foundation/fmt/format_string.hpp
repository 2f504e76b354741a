// Format strings checked at compile time, and the calls that take them:
// ktl::write (into any fmt::Write) and ktl::panic. ktl::format is in
// ktl/heap/fmt/format.hpp, the printing calls with the standard streams.
//
//   ktl::write(sink, "{:>8} and {:#x}", name, 255);
//   ktl::panic("bad value {:?}", v);   // location = this line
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
// reduces it to three words, the literal, a description word and the
// caller's source location. A call site passes those and a reference to each
// argument, in registers, to an out-of-line routine instantiated once per
// list of argument types, which collects the references and the types'
// formatting operations and hands them to detail::build. That one routine
// builds the pieces, the placeholders and the Arguments of the engine.
//
// The description word, when its low bit is 1 (the common case: at most four
// placeholders, each "{}" or "{:T}" with a one-letter type, in argument
// order, every piece of text at most 255 bytes), holds the whole request:
//   bit 0        1
//   bits 1..8    length of the text after the last placeholder
//   bits 9..     for each placeholder i: 8 bits, the length of the text before it
//   then         for each placeholder i: 4 bits, its interface (Trait below)
// so that build() only slices the literal. Otherwise the word is the
// literal's length shifted left by one, and build() runs the same parser as
// the constructor over the (already checked) literal.
// A string may hold at most (number of arguments + 4) placeholders and
// escaped braces.
#pragma once
#include <source_location>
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
void format_string_longer_than_65535_bytes();
template <usize Placeholders>
void too_many_placeholders_in_format_string_at_most();
template <usize Position, usize Given>
void format_string_uses_an_argument_that_is_not_given();
template <usize Given>
void format_string_uses_an_argument_far_beyond_the_given();
template <usize Position, class Type>
void format_argument_is_never_used();
template <usize Position, class Type, template <class> class Interface>
void format_argument_does_not_implement(Interface<Type>* specialise_this_interface_for_the_type);
template <usize Position, class Type>
void format_count_argument_is_not_an_integer();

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

// What build() knows of one argument type: its formatting operations by
// interface, and its value as a count when it is an integer.
struct ArgType {
  FmtFn fns[NTRAITS];
  usize (*count)(const void*);
  bool indirect;  // the argument slot holds a pointer to the value
};

// Small trivially copyable arguments travel by value, so that a call site
// only moves them into argument registers; the others by reference.
template <class T>
inline constexpr bool BY_VALUE = std::is_trivially_copyable_v<T> && std::is_trivially_copy_constructible_v<T> &&
                                 !std::is_array_v<T> &&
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

// The argument types of one call.
struct Pack {
  usize nargs;
  const ArgType* const* types;
};
template <class... Args>
inline constexpr Pack PACK = {sizeof...(Args), ARG_TYPES<Args...>};

// One argument as run() receives it: the value itself or its address.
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

// One request as build() receives it: the call site's three words, the
// arguments, and room for the result (which must outlive the Arguments).
struct Request {
  const char* lit;
  u64 desc;
  std::source_location src;
  const void* const* args;
  const ArgType* const* types;
  usize nargs;
  str* pieces;
  Placeholder* specs;
  FormatArg* slots;
  SlotKey* keys;
};
KTL_API Arguments build(const Request& r);

// Room for the request of a call with more than RUN_ROOM arguments (run()
// keeps the room for fewer on its own stack).
inline constexpr usize RUN_ROOM = 8;
struct Room {
  const void** args;
  str* pieces;
  Placeholder* specs;
  FormatArg* slots;
  SlotKey* keys;
};
// What a call does with the request once built; derived actions carry
// their sink or result.
struct Action {
  void (*fn)(const Action& self, const Arguments& args, Location loc);
  const Room* room = nullptr;
};
// The one out-of-line routine of every formatting call: builds the request
// from the call site's words and the argument slots, then runs `act` on it
// (with the call site's location).
KTL_API void run(const char* lit, u64 desc, std::source_location src, const ArgSlot* slots,
                 const Pack* pack, const Action* act);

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

template <usize I, class T, class... Rest>
struct TypeAt {
  using type = typename TypeAt<I - 1, Rest...>::type;
};
template <class T, class... Rest>
struct TypeAt<0, T, Rest...> {
  using type = T;
};

// The constructor's side of the parser: checks the arguments and records
// what the description needs.
template <class... Args>
struct CheckOut {
  static constexpr usize NARGS = sizeof...(Args);
  static constexpr usize MAX_PLACEHOLDERS = NARGS + 4;
  static constexpr usize MAX_SLOTS = MAX_PLACEHOLDERS + NARGS;
  struct PieceRec {
    usize start = 0;
    usize end = 0;
  };

  bool used[NARGS == 0 ? 1 : NARGS] = {};
  PieceRec pieces[MAX_PLACEHOLDERS + 1] = {};
  SlotKey keys[MAX_SLOTS] = {};
  bool ph_default[MAX_PLACEHOLDERS] = {};
  usize npieces = 0;
  usize nslots = 0;
  usize nspecs = 0;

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
    ph_default[nspecs] = p.flags == FormattingOptions::DEFAULT_FLAGS &&
                         p.width.kind == Count::Kind::Implied &&
                         p.precision.kind == Count::Kind::Implied;
    ++nspecs;
  }

  template <usize... I>
  static constexpr void report_missing(usize a, std::index_sequence<I...>) {
    bool named = ((a == NARGS + I ? (format_string_uses_an_argument_that_is_not_given<NARGS + I + 1, NARGS>(), true)
                                  : false) ||
                  ...);
    if (!named) format_string_uses_an_argument_far_beyond_the_given<NARGS>();
  }
  constexpr void use_arg(usize a) {
    if (a >= NARGS) report_missing(a, std::make_index_sequence<8>{});
    else used[a] = true;
  }

  template <usize I>
  static constexpr void report_interface(u8 trait) {
    using T = typename TypeAt<I, Args...>::type;
    constexpr usize P = I + 1;
    switch (trait) {
#define KTL_FS_REPORT(Tr)                                                       \
  case T##Tr:                                                                  \
    if constexpr (!Implements<Tr, T>) format_argument_does_not_implement<P, T, Tr>(nullptr); \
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
  template <usize... I>
  constexpr void value_arg_at(usize a, u8 trait, std::index_sequence<I...>) {
    ((a == I ? report_interface<I>(trait) : void()), ...);
  }
  constexpr void value_arg(usize a, u8 trait) {
    use_arg(a);
    if constexpr (NARGS > 0) value_arg_at(a, trait, std::index_sequence_for<Args...>{});
  }

  template <usize... I>
  constexpr void count_arg_at(usize a, std::index_sequence<I...>) {
    ((a == I && !is_count_type<typename TypeAt<I, Args...>::type>
          ? format_count_argument_is_not_an_integer<I + 1, typename TypeAt<I, Args...>::type>()
          : void()),
     ...);
  }
  constexpr void count_arg(usize a) {
    use_arg(a);
    if constexpr (NARGS > 0) count_arg_at(a, std::index_sequence_for<Args...>{});
  }

  template <usize... I>
  constexpr void check_used(std::index_sequence<I...>) const {
    ((used[I] ? void() : format_argument_is_never_used<I + 1, typename TypeAt<I, Args...>::type>()),
     ...);
  }
};

// The skip after a placeholder of the self-contained form: "{}" or "{:T}".
constexpr usize short_placeholder_len(u8 trait) { return trait == TDisplay ? 2 : 4; }

}  // namespace detail

template <class... Args>
struct ArgStorage;

template <class... Args>
class FormatString {
 public:
  static constexpr usize NARGS = sizeof...(Args);
  static_assert(NARGS < 200, "too many format arguments");
  static constexpr usize MAX_PLACEHOLDERS = NARGS + 4;
  static constexpr usize MAX_SLOTS = MAX_PLACEHOLDERS + NARGS;

  template <usize L>
  consteval FormatString(const char (&s)[L],
                         std::source_location here = std::source_location::current())
      : lit_(s), desc_(0), src_(here) {
    if (L - 1 > 0xFFFF) format_string_longer_than_65535_bytes();
    desc_ = describe(s, L - 1);
  }

  constexpr Location location() const {
    return Location(src_.file_name(), src_.line(), src_.column());
  }
  // The three words a call site passes (see the top of this file).
  constexpr const char* literal() const { return lit_; }
  constexpr u64 description() const { return desc_; }
  constexpr std::source_location source() const { return src_; }

  // Builds the request inside `st`, which must outlive it.
  Arguments bind(ArgStorage<Args...>& st, const Args&... args) const;

 private:
  static consteval u64 describe(const char* s, usize n) {
    detail::CheckOut<Args...> out;
    bool has_specs = detail::parse_format(s, n, out);
    if constexpr (NARGS > 0) out.check_used(std::index_sequence_for<Args...>{});
    u64 long_form = static_cast<u64>(n) << 1;
    if (has_specs || out.nspecs > 4 || out.nslots != NARGS) return long_form;
    // Every placeholder must be "{}" or "{:T}" in argument order.
    for (usize i = 0; i < out.nspecs; ++i) {
      const detail::SlotKey k = out.keys[i];
      if (k.kind != detail::VALUE || k.arg != i || !out.ph_default[i]) return long_form;
      usize next = i + 1 < out.npieces ? out.pieces[i + 1].start : n;
      if (next - out.pieces[i].end != detail::short_placeholder_len(k.trait)) return long_form;
      if (out.pieces[i].end - out.pieces[i].start > 255) return long_form;
    }
    usize trailing = 0;
    if (out.npieces > out.nspecs) {
      trailing = out.pieces[out.nspecs].end - out.pieces[out.nspecs].start;
      if (trailing > 255) return long_form;
    }
    bool narrow = trailing < 16;
    for (usize i = 0; i < out.nspecs; ++i) narrow = narrow && out.pieces[i].end - out.pieces[i].start < 16;
    const usize w = narrow ? 4 : 8;
    u64 d = 1 | (narrow ? 2 : 0) | (static_cast<u64>(trailing) << 2);
    for (usize i = 0; i < out.nspecs; ++i) {
      d |= static_cast<u64>(out.pieces[i].end - out.pieces[i].start) << (2 + w * (i + 1));
      d |= static_cast<u64>(out.keys[i].trait) << (2 + w * (out.nspecs + 1) + 4 * i);
    }
    return d;
  }

  const char* lit_;
  u64 desc_;
  std::source_location src_;
};

// Room for one request's pieces, placeholders and arguments; left
// uninitialised, build() writes what the request uses.
template <class... Args>
struct ArgStorage {
  static constexpr usize P = FormatString<Args...>::MAX_PLACEHOLDERS;
  static constexpr usize S = FormatString<Args...>::MAX_SLOTS;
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

  Arguments build(const char* lit, u64 desc, std::source_location src, const Args&... args) {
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
};

// Runs `act` on the request; calls with many arguments bring their own room.
template <class... Args>
inline void run_packed(const char* lit, u64 desc, std::source_location src,
                       const Packed<Args...>& p, const Action& act) {
  if constexpr (sizeof...(Args) > RUN_ROOM) {
    ArgStorage<Args...> st;
    const void* ptrs[sizeof...(Args)];
    Room room{ptrs, st.pieces, st.specs, st.slots, st.keys};
    Action a = act;
    a.room = &room;
    run(lit, desc, src, p.slots, &PACK<Args...>, &a);
  } else if constexpr (sizeof...(Args) == 0) {
    run(lit, desc, src, nullptr, &PACK<>, &act);
  } else {
    run(lit, desc, src, p.slots, &PACK<Args...>, &act);
  }
}

// The out-of-line halves of the calls below, one per list of argument
// types: they receive the three words and the arguments in registers.
struct WriteAction : Action {
  Write* sink;
  Result* result;
};
KTL_API void write_action(const Action& self, const Arguments& args, Location loc);
template <class... Args>
[[gnu::noinline]] Result write_call(Write& sink, const char* lit, u64 desc, std::source_location src,
                                    Pass<Args>... args) {
  Result r = Ok();
  WriteAction act;
  act.fn = &write_action;
  act.sink = &sink;
  act.result = &r;
  run_packed<Args...>(lit, desc, src, Packed<Args...>(args...), act);
  return r;
}

[[noreturn]] KTL_API void panic_action(const Action& self, const Arguments& args, Location loc);
inline constexpr Action PANIC_ACTION{&panic_action};
template <class... Args>
[[noreturn, gnu::noinline]] KTL_COLD void panic_call(const char* lit, u64 desc, std::source_location src,
                                                     Pass<Args>... args) {
  run_packed<Args...>(lit, desc, src, Packed<Args...>(args...), PANIC_ACTION);
  __builtin_unreachable();
}
struct PanicAtAction : Action {
  Location loc;
};
[[noreturn]] KTL_API void panic_at_action(const Action& self, const Arguments& args, Location loc);
template <class... Args>
[[noreturn, gnu::noinline]] KTL_COLD void panic_at_call(Location loc, const char* lit, u64 desc,
                                                        std::source_location src, Pass<Args>... args) {
  PanicAtAction act{{&panic_at_action}, loc};
  run_packed<Args...>(lit, desc, src, Packed<Args...>(args...), act);
  __builtin_unreachable();
}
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
