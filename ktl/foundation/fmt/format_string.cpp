// build(): a call site's description and argument references become the
// engine's pieces, placeholders and Arguments.
#include "ktl/foundation/fmt/format_string.hpp"

#include "ktl/foundation/fmt/front.hpp"
#include "ktl/foundation/num/float_fmt.hpp"

namespace ktl::fmt::detail {

template <class... Ts>
constexpr BuiltinTypes builtin_types(TypeList<Ts...>) {
  static_assert(sizeof...(Ts) < 32 && (Implements<Display, Ts> && ...),
                "every type a call names by code is formatted by the library");
  return {{nullptr, &ARG_TYPE<Ts>...}};
}
constinit const BuiltinTypes BUILTIN_ARG_TYPES = builtin_types(BuiltinArgs{});

namespace {

// Needs static storage: escape slots are given its address, which is still used after build()
// returns.
inline constexpr str EMPTY_TEXT = "";

// The run-time side of the parser: the string was checked when it was
// compiled, so this only writes the request.
struct BuildOut {
  const Request& r;
  usize npieces = 0;
  usize nslots = 0;
  usize nspecs = 0;

  void fault(Fault) {}
  void use_arg(usize) {}
  void count_arg(usize) {}
  void value_arg(usize, u8) {}
  void add_piece(usize start, usize end) {
    ::new (&r.pieces[npieces++]) str(str::from_utf8_unchecked(r.lit + start, end - start));
  }
  u16 slot_for(u8 arg, u8 trait, u8 kind) {
    for (usize i = 0; i < nslots; ++i) {
      const SlotKey k = r.keys[i];
      if (kind != ESCAPE && k.arg == arg && k.trait == trait && k.kind == kind)
        return static_cast<u16>(i);
    }
    r.keys[nslots] = SlotKey{arg, trait, kind};
    FormatArg* out = &r.slots[nslots];
    if (kind == VALUE) {
      ::new (out) FormatArg(r.args[arg], r.types[arg]->fns[trait]);
    } else if (kind == COUNT) {
      Location loc = r.src;
      ::new (out) FormatArg(FormatArg::from_usize(r.types[arg]->count(r.args[arg]), loc));
    } else {
      ::new (out) FormatArg(&EMPTY_TEXT, &call_trait<Display, str>);
    }
    return static_cast<u16>(nslots++);
  }
  void add_placeholder(const Placeholder& p) { ::new (&r.specs[nspecs++]) Placeholder(p); }
};

}  // namespace

Arguments build(const Request& r) {
  PtrValues v{r.args};
  // For example, "x={}" has description 131: low bits 3 (short form, 4-bit lengths) plus text
  // length 2 at bit 6.
  if (r.desc & 1) {
    if (r.desc & 2) return slice_short<4>(r.lit, r.desc, v, r.types, r.nargs, r.pieces, r.slots);
    return slice_short<8>(r.lit, r.desc, v, r.types, r.nargs, r.pieces, r.slots);
  }
  if ((r.desc & 3) == 2) return slice_spec(r.lit, r.desc, v, r.types, r.pieces, r.slots, r.specs);
  BuildOut out{r};
  // "{1} {0}" fits neither compact form and arrives as 28, so the parser gets length 7.
  bool has_specs = parse_format(r.lit, static_cast<usize>(r.desc >> 2), out);
  Slice<const str> pieces(r.pieces, out.npieces);
  Slice<const FormatArg> argv(r.slots, out.nslots);
  // "{} {}" needs no records, but "{0} {0}" does: its second placeholder uses slot 0, not slot 1.
  if (!has_specs) return Arguments(pieces, argv);
  return Arguments(pieces, argv, Slice<const Placeholder>(r.specs, out.nspecs));
}

Result write_run(Write& sink, const char* lit, u64 desc, Location src,
                 const ArgSlot* slots, TypeWord types) {
  return with_request(lit, desc, src, slots, types,
                      [&](const Arguments& args) __attribute__((always_inline)) { return fmt::write(sink, args); });
}

void panic_run(const char* lit, u64 desc, Location src, const ArgSlot* slots,
               TypeWord types) {
  with_request(lit, desc, src, slots, types,
               [&](const Arguments& args) __attribute__((always_inline)) { panicking::panic_fmt(args, src); });
  __builtin_unreachable();
}

void panic_at_run(const char* lit, u64 desc, Location src, const ArgSlot* slots,
                  TypeWord types, Location loc) {
  with_request(lit, desc, src, slots, types,
               [&](const Arguments& args) __attribute__((always_inline)) { panicking::panic_fmt(args, loc); });
  __builtin_unreachable();
}

}  // namespace ktl::fmt::detail
