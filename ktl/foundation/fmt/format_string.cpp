// build(): a call site's description and argument references become the
// engine's pieces, placeholders and Arguments.
#include "ktl/foundation/fmt/format_string.hpp"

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

void run(const char* lit, u64 desc, std::source_location src, const ArgSlot* slots, const Pack* pack,
         const Action* act) {
  constexpr usize P = RUN_ROOM + 4;
  constexpr usize S = P + RUN_ROOM;
  // Left uninitialised: build() writes what the request uses.
  union U {
    U() {}
    struct {
      const void* args[RUN_ROOM];
      str pieces[P + 1];
      Placeholder specs[P];
      FormatArg slots[S];
      SlotKey keys[S];
    } own;
  } u;
  const usize n = pack->nargs;
  Request r{lit, desc, src, u.own.args, pack->types, n, u.own.pieces, u.own.specs, u.own.slots,
            u.own.keys};
  if (const Room* room = act->room) {
    r.args = room->args;
    r.pieces = room->pieces;
    r.specs = room->specs;
    r.slots = room->slots;
    r.keys = room->keys;
  }
  const void** args = const_cast<const void**>(r.args);
  for (usize i = 0; i < n; ++i) {
    if (pack->types[i]->indirect) __builtin_memcpy(&args[i], slots[i].bytes, sizeof(void*));
    else args[i] = slots[i].bytes;
  }
  act->fn(*act, build(r), Location(src.file_name(), src.line(), src.column()));
}

void write_action(const Action& self, const Arguments& args, Location) {
  const WriteAction& a = static_cast<const WriteAction&>(self);
  *a.result = fmt::write(*a.sink, args);
}

void panic_action(const Action&, const Arguments& args, Location loc) {
  panicking::panic_fmt(args, loc);
}

void panic_at_action(const Action& self, const Arguments& args, Location) {
  panicking::panic_fmt(args, static_cast<const PanicAtAction&>(self).loc);
}

}  // namespace ktl::fmt::detail
