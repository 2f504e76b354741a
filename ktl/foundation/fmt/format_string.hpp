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
// the requested interface is a compile error.
//
// The parsed pieces point into the literal; the placeholder records live in
// the FormatString value itself, a constant that an optimised call site folds
// into the stores of the request (see bind).
// A string may hold at most (number of arguments + 4) placeholders and
// escaped braces.
#pragma once
#include <source_location>
#include <type_traits>

#include "ktl/foundation/fmt/core.hpp"

namespace ktl::fmt {

namespace fs_detail {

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
struct Slot {
  u8 arg = 0;
  u8 trait = 0;
  u8 kind = VALUE;
};

// Not constexpr on purpose: reaching one of these at compile time is the
// diagnostic.
void unmatched_closing_brace_in_format_string();
void unterminated_placeholder_in_format_string();
void invalid_placeholder_in_format_string();
void unknown_format_type_in_format_string();
void format_argument_index_out_of_range();
void format_argument_never_used();
void argument_does_not_implement_the_requested_formatting_interface();
void count_argument_must_be_an_integer();
void too_many_placeholders_in_format_string();

template <template <class> class Tr, class T>
constexpr FmtFn fn_or_null() {
  if constexpr (Implements<Tr, T>) return &detail::call_trait<Tr, T>;
  else return nullptr;
}

// The formatting operations of one argument type, by interface.
struct Row {
  FmtFn fns[NTRAITS];
};
template <class T>
constexpr Row row_of() {
  return Row{{fn_or_null<Display, T>(), fn_or_null<Debug, T>(), fn_or_null<LowerHex, T>(),
              fn_or_null<UpperHex, T>(), fn_or_null<Octal, T>(), fn_or_null<Binary, T>(),
              fn_or_null<LowerExp, T>(), fn_or_null<UpperExp, T>(), fn_or_null<Pointer, T>()}};
}

template <class T>
constexpr bool is_count_type = std::is_integral_v<T> && !std::is_same_v<T, bool>;

template <class T>
usize to_count(const void* p) {
  if constexpr (is_count_type<T>) {
    T v = *static_cast<const T*>(p);
    if constexpr (std::is_signed_v<T>)
      if (v < 0) return ~usize(0);
    return static_cast<usize>(v);
  } else {
    return 0;
  }
}
using CountFn = usize (*)(const void*);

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

inline constexpr str EMPTY_TEXT = "";

// A placeholder as the parser stores it (kept small: the whole parse is
// rebuilt as a constant at each call site); bind() expands it.
struct CompactSpec {
  u32 flags = 0;
  u16 width = 0;
  u16 precision = 0;
};
struct PlaceholderRef {
  u8 slot = 0;
  u8 kinds = 0;  // width kind | precision kind << 4
};
struct PieceRef {
  u16 start = 0;
  u16 len = 0;
};

}  // namespace fs_detail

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
      : lit_(s), loc_(here.file_name(), here.line(), here.column()) {
    if (L - 1 > 0xFFFF) fs_detail::too_many_placeholders_in_format_string();
    parse(s, L - 1);
  }

  constexpr const Location& location() const { return loc_; }

  // Builds the request inside `st`, which must outlive it. Always inlined:
  // at a call site the whole parse is a known constant, so the compiler
  // reduces this to the stores of the pieces and slots the request uses and
  // never builds the FormatString object itself.
  [[gnu::always_inline]] inline Arguments bind(ArgStorage<Args...>& st,
                                               const Args&... args) const;

 private:
  using Slot = fs_detail::Slot;
  using Spec = fs_detail::CompactSpec;

  consteval void parse(const char* s, usize n);
  constexpr u16 slot_for(u8 arg, u8 trait, u8 kind) {
    for (u32 i = 0; i < nslots_; ++i)
      if (kind != fs_detail::ESCAPE && slots_[i].arg == arg && slots_[i].trait == trait &&
          slots_[i].kind == kind)
        return static_cast<u16>(i);
    if (nslots_ == MAX_SLOTS) fs_detail::too_many_placeholders_in_format_string();
    slots_[nslots_] = Slot{arg, trait, kind};
    return static_cast<u16>(nslots_++);
  }
  constexpr void add_piece(const char*, usize start, usize end) {
    if (npieces_ == MAX_PLACEHOLDERS + 1) fs_detail::too_many_placeholders_in_format_string();
    pieces_[npieces_++] = fs_detail::PieceRef{static_cast<u16>(start), static_cast<u16>(end - start)};
  }
  constexpr void add_placeholder(const Placeholder& p) {
    if (nspecs_ == MAX_PLACEHOLDERS) fs_detail::too_many_placeholders_in_format_string();
    refs_[nspecs_] = fs_detail::PlaceholderRef{
        static_cast<u8>(p.position),
        static_cast<u8>(static_cast<u8>(p.width.kind) | (static_cast<u8>(p.precision.kind) << 4))};
    specs_[nspecs_++] = Spec{p.flags, p.width.value, p.precision.value};
  }

  static constexpr bool implements(usize arg, usize trait) {
    // The concepts themselves, not the operations' addresses: comparing
    // addresses is not a constant expression under the sanitizers.
    constexpr bool table[NARGS == 0 ? 1 : NARGS][fs_detail::NTRAITS] = {
        {Implements<Display, Args>, Implements<Debug, Args>, Implements<LowerHex, Args>,
         Implements<UpperHex, Args>, Implements<Octal, Args>, Implements<Binary, Args>,
         Implements<LowerExp, Args>, Implements<UpperExp, Args>, Implements<Pointer, Args>}...};
    return table[arg][trait];
  }
  static constexpr bool is_count_arg(usize arg) {
    constexpr bool table[NARGS == 0 ? 1 : NARGS] = {fs_detail::is_count_type<Args>...};
    return table[arg];
  }

  const char* lit_;
  fs_detail::PieceRef pieces_[MAX_PLACEHOLDERS + 1]{};
  fs_detail::PlaceholderRef refs_[MAX_PLACEHOLDERS]{};
  Spec specs_[MAX_PLACEHOLDERS]{};
  Slot slots_[MAX_SLOTS]{};
  u8 npieces_ = 0;
  u8 nspecs_ = 0;
  u8 nslots_ = 0;
  bool has_specs_ = false;
  Location loc_;
};

template <class... Args>
consteval void FormatString<Args...>::parse(const char* s, usize n) {
  using FO = FormattingOptions;
  bool used[NARGS == 0 ? 1 : NARGS] = {};
  usize implicit = 0;
  usize piece_start = 0;
  usize i = 0;
  bool defaults_in_order = true;

  auto check_arg = [&](usize a) {
    if (a >= NARGS) fs_detail::format_argument_index_out_of_range();
    used[a] = true;
  };
  auto parse_num = [&](usize& j, usize& out) {
    bool any = false;
    out = 0;
    while (j < n && s[j] >= '0' && s[j] <= '9') {
      out = out * 10 + static_cast<usize>(s[j] - '0');
      if (out > 0xFFFF) fs_detail::invalid_placeholder_in_format_string();
      ++j;
      any = true;
    }
    return any;
  };
  auto escape = [&](usize at) {
    // The piece keeps one brace; an empty slot stands between the pieces.
    add_piece(s, piece_start, at + 1);
    u16 slot = slot_for(0, 0, fs_detail::ESCAPE);
    add_placeholder(Placeholder{slot, FO::DEFAULT_FLAGS, {}, {}});
    if (slot != nspecs_ - 1) defaults_in_order = false;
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
      fs_detail::unmatched_closing_brace_in_format_string();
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
    add_piece(s, piece_start, i);
    usize j = i + 1;
    // argument
    usize arg = 0;
    bool explicit_arg = parse_num(j, arg);
    u32 flags = FO::DEFAULT_FLAGS;
    Count width{}, precision{};
    u8 trait = fs_detail::TDisplay;
    auto count_param = [&](usize a) {
      check_arg(a);
      if (!is_count_arg(a)) fs_detail::count_argument_must_be_an_integer();
      return Count{Count::Kind::Param, slot_for(static_cast<u8>(a), 0, fs_detail::COUNT)};
    };
    if (j < n && s[j] == ':') {
      ++j;
      // [[fill]align]
      auto is_align = [](char a) { return a == '<' || a == '^' || a == '>'; };
      auto align_bits = [](char a) -> u32 { return a == '<' ? 0u : a == '>' ? 1u : 2u; };
      if (j < n && s[j] != '}') {
        usize w = fs_detail::decode_width(static_cast<u8>(s[j]));
        if (j + w < n && is_align(s[j + w])) {
          char32_t fill = fs_detail::decode_at(s, j);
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
          fs_detail::invalid_placeholder_in_format_string();
        }
        flags |= FO::PRECISION;
      }
      // type
      usize t = j;
      while (j < n && s[j] != '}') ++j;
      usize tl = j - t;
      auto is = [&](const char* lit, usize ll) {
        if (tl != ll) return false;
        for (usize k = 0; k < ll; ++k)
          if (s[t + k] != lit[k]) return false;
        return true;
      };
      if (tl == 0) trait = fs_detail::TDisplay;
      else if (is("?", 1)) trait = fs_detail::TDebug;
      else if (is("x?", 2)) { trait = fs_detail::TDebug; flags |= FO::DEBUG_LOWER_HEX; }
      else if (is("X?", 2)) { trait = fs_detail::TDebug; flags |= FO::DEBUG_UPPER_HEX; }
      else if (is("x", 1)) trait = fs_detail::TLowerHex;
      else if (is("X", 1)) trait = fs_detail::TUpperHex;
      else if (is("o", 1)) trait = fs_detail::TOctal;
      else if (is("b", 1)) trait = fs_detail::TBinary;
      else if (is("e", 1)) trait = fs_detail::TLowerExp;
      else if (is("E", 1)) trait = fs_detail::TUpperExp;
      else if (is("p", 1)) trait = fs_detail::TPointer;
      else fs_detail::unknown_format_type_in_format_string();
    }
    if (j >= n) fs_detail::unterminated_placeholder_in_format_string();
    if (s[j] != '}') fs_detail::invalid_placeholder_in_format_string();
    if (!explicit_arg) arg = implicit++;
    check_arg(arg);
    if (!implements(arg, trait))
      fs_detail::argument_does_not_implement_the_requested_formatting_interface();
    u16 slot = slot_for(static_cast<u8>(arg), trait, fs_detail::VALUE);
    add_placeholder(Placeholder{slot, flags, width, precision});
    bool is_default = flags == FO::DEFAULT_FLAGS && width.kind == Count::Kind::Implied &&
                      precision.kind == Count::Kind::Implied;
    if (!is_default || slot != nspecs_ - 1) defaults_in_order = false;
    i = j + 1;
    piece_start = i;
  }
  if (piece_start < n) add_piece(s, piece_start, n);
  for (usize a = 0; a < NARGS; ++a)
    if (!used[a]) fs_detail::format_argument_never_used();
  has_specs_ = !defaults_in_order || nslots_ != nspecs_;
}


// Room for one request's pieces, placeholders and arguments; left
// uninitialised, bind() writes what the request uses.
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
  ArgStorage() {}
};

// Runs body(i) for i in [0, n). At an inlined call site n is a constant
// (it comes from the constant format string) and the loop is unrolled
// completely, so that every read of the FormatString folds away and the
// object is never built; elsewhere it stays a plain loop.
#define KTL_FS_FOR(n, body)                                 \
  do {                                                      \
    if (__builtin_constant_p(n)) {                          \
      _Pragma("GCC unroll 64")                              \
      for (u32 i_ = 0; i_ < (n); ++i_) body(i_);            \
    } else {                                                \
      for (u32 i_ = 0; i_ < (n); ++i_) body(i_);            \
    }                                                       \
  } while (0)

template <class... Args>
Arguments FormatString<Args...>::bind(ArgStorage<Args...>& st, const Args&... args) const {
  using namespace fs_detail;
  auto piece = [&](u32 i) {
    ::new (&st.pieces[i]) str(str::from_utf8_unchecked(lit_ + pieces_[i].start, pieces_[i].len));
  };
  KTL_FS_FOR(npieces_, piece);
  FormatArg* out = st.slots;
  if constexpr (NARGS == 0) {
    auto slot = [&](u32 i) {
      ::new (&out[i]) FormatArg(&EMPTY_TEXT, &detail::call_trait<Display, str>);
    };
    KTL_FS_FOR(nslots_, slot);
    (void)sizeof...(args);
  } else {
    const void* ptrs[NARGS] = {static_cast<const void*>(&args)...};
    static constexpr Row rows[NARGS] = {row_of<Args>()...};
    static constexpr CountFn counts[NARGS] = {&to_count<Args>...};
    auto slot = [&](u32 i) {
      const Slot sl = slots_[i];
      if (sl.kind == VALUE) [[likely]]
        ::new (&out[i]) FormatArg(ptrs[sl.arg], rows[sl.arg].fns[sl.trait]);
      else if (sl.kind == COUNT)
        ::new (&out[i]) FormatArg(FormatArg::from_usize(counts[sl.arg](ptrs[sl.arg]), loc_));
      else
        ::new (&out[i]) FormatArg(&EMPTY_TEXT, &detail::call_trait<Display, str>);
    };
    KTL_FS_FOR(nslots_, slot);
  }
  Slice<const str> pieces(st.pieces, npieces_);
  Slice<const FormatArg> argv(out, nslots_);
  if (!has_specs_) return Arguments(pieces, argv);
  auto spec = [&](u32 i) {
    const Spec& c = specs_[i];
    const fs_detail::PlaceholderRef r = refs_[i];
    ::new (&st.specs[i]) Placeholder{r.slot, c.flags,
                                     Count{static_cast<Count::Kind>(r.kinds & 0xF), c.width},
                                     Count{static_cast<Count::Kind>(r.kinds >> 4), c.precision}};
  };
  KTL_FS_FOR(nspecs_, spec);
  return Arguments(pieces, argv, Slice<const Placeholder>(st.specs, nspecs_));
}

#undef KTL_FS_FOR

}  // namespace ktl::fmt

namespace ktl {

// Writes formatted text into `sink`.
template <class... Args>
[[gnu::always_inline]] inline fmt::Result write(
    fmt::Write& sink, const fmt::FormatString<std::type_identity_t<Args>...>& fs,
    const Args&... args) {
  fmt::ArgStorage<Args...> st;
  return fmt::write(sink, fs.bind(st, args...));
}

// Panics with a formatted message at the caller's location.
template <class... Args>
[[noreturn]] void panic(const fmt::FormatString<std::type_identity_t<Args>...>& fs, const Args&... args) {
  fmt::ArgStorage<Args...> st;
  fmt::Arguments a = fs.bind(st, args...);
  panicking::panic_fmt(a, fs.location());
}

// Panics with a formatted message at a given location (for operations that
// take their caller's location as an argument).
template <class... Args>
[[noreturn]] void panic_at(Location loc, const fmt::FormatString<std::type_identity_t<Args>...>& fs,
                           const Args&... args) {
  fmt::ArgStorage<Args...> st;
  fmt::Arguments a = fs.bind(st, args...);
  panicking::panic_fmt(a, loc);
}

}  // namespace ktl
