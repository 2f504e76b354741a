// build(): a call site's description and argument references become the
// engine's pieces, placeholders and Arguments.
#include "ktl/foundation/fmt/format_string.hpp"

#include "ktl/foundation/fmt/front.hpp"

namespace ktl::fmt::detail {

namespace {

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
      Location loc(r.src.file_name(), r.src.line(), r.src.column());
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
  if (r.desc & 1) {
    // Self-contained: slice the literal around "{}" / "{:T}" placeholders.
    const usize n = r.nargs;
    const unsigned w = (r.desc & 2) ? 4 : 8;
    const u64 mask = (u64(1) << w) - 1;
    const usize trailing = (r.desc >> 2) & mask;
    u64 lens = r.desc >> (2 + w);
    u64 traits = lens >> (w * n);
    const char* p = r.lit;
    for (usize i = 0; i < n; ++i) {
      usize len = lens & mask;
      u8 t = traits & 0xF;
      lens >>= w;
      traits >>= 4;
      ::new (&r.pieces[i]) str(str::from_utf8_unchecked(p, len));
      ::new (&r.slots[i]) FormatArg(r.args[i], r.types[i]->fns[t]);
      p += len + short_placeholder_len(t);
    }
    usize npieces = n;
    if (trailing != 0) ::new (&r.pieces[npieces++]) str(str::from_utf8_unchecked(p, trailing));
    return Arguments(Slice<const str>(r.pieces, npieces), Slice<const FormatArg>(r.slots, n));
  }
  BuildOut out{r};
  bool has_specs = parse_format(r.lit, static_cast<usize>(r.desc >> 1), out);
  Slice<const str> pieces(r.pieces, out.npieces);
  Slice<const FormatArg> argv(r.slots, out.nslots);
  if (!has_specs) return Arguments(pieces, argv);
  return Arguments(pieces, argv, Slice<const Placeholder>(r.specs, out.nspecs));
}

Result write_run(Write& sink, const char* lit, u64 desc, std::source_location src,
                 const ArgSlot* slots, const Pack* pack) {
  return with_request(lit, desc, src, slots, pack,
                      [&](const Arguments& args) __attribute__((always_inline)) { return fmt::write(sink, args); });
}

void panic_run(const char* lit, u64 desc, std::source_location src, const ArgSlot* slots,
               const Pack* pack) {
  with_request(lit, desc, src, slots, pack,
               [&](const Arguments& args) __attribute__((always_inline)) { panicking::panic_fmt(args, location_of(src)); });
  __builtin_unreachable();
}

void panic_at_run(const char* lit, u64 desc, std::source_location src, const ArgSlot* slots,
                  const Pack* pack, Location loc) {
  with_request(lit, desc, src, slots, pack,
               [&](const Arguments& args) __attribute__((always_inline)) { panicking::panic_fmt(args, loc); });
  __builtin_unreachable();
}

}  // namespace ktl::fmt::detail
