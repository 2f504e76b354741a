// The shared body of the formatting routines (write_run, format_run,
// print_run, ...): the request is built on the routine's own stack and
// handed to the routine's action. Private to the library's sources.
#pragma once
#include "ktl/foundation/fmt/format_string.hpp"

namespace ktl::fmt::detail {

inline constexpr usize RUN_P = RUN_ROOM + 4;
inline constexpr usize RUN_S = RUN_P + RUN_ROOM;

// The library's tables of the types a call may name by code, indexed by
// code (format_string.cpp, where every one of their formatters is declared).
struct BuiltinTypes {
  const ArgType* by_code[32];
};
extern const BuiltinTypes BUILTIN_ARG_TYPES;

// A call's argument types as a Pack: the call's own, or one made here from
// the codes in its word.
class PackOf {
 public:
  [[gnu::always_inline]] explicit PackOf(TypeWord w) {
    if ((w & 1) == 0) {
      pack_ = reinterpret_cast<const Pack*>(w);
      return;
    }
    const usize n = (w >> 1) & 0xF;
    for (usize i = 0; i < n && i < RUN_ROOM; ++i) types_[i] = BUILTIN_ARG_TYPES.by_code[(w >> (5 + 5 * i)) & 31];
    own_ = Pack{n, types_, nullptr};
    pack_ = &own_;
  }
  PackOf(const PackOf&) = delete;
  const Pack* get() const { return pack_; }

 private:
  const ArgType* types_[RUN_ROOM];
  Pack own_;
  const Pack* pack_;
};

// The types of a call that names them by code, by index.
struct CodedTypes {
  TypeWord word;
  usize count() const { return (word >> 1) & 0xF; }
  const ArgType* operator[](usize i) const { return BUILTIN_ARG_TYPES.by_code[(word >> (5 + 5 * i)) & 31]; }
};
// The value reference of argument i when every argument travels by value
// (as those of the types named by code do).
struct DirectValues {
  const ArgSlot* slots;
  const void* operator()(usize i) const { return slots[i].bytes; }
};

// The value reference of argument i, from the slots of a call.
struct SlotValues {
  const ArgSlot* slots;
  const Pack* pack;
  const void* operator()(usize i) const {
    const void* value = slots[i].bytes;
    if (pack->types[i]->indirect) __builtin_memcpy(&value, slots[i].bytes, sizeof value);
    return value;
  }
};
// ... or from an array of references.
struct PtrValues {
  const void* const* args;
  const void* operator()(usize i) const { return args[i]; }
};

// The request of a self-contained description: the literal sliced around
// "{}" / "{:T}" placeholders, `W` bits per text length.
template <unsigned W, class Values, class Types>
[[gnu::always_inline]] inline Arguments slice_short(const char* lit, u64 desc, Values values, Types types,
                                                    usize n, str* pieces, FormatArg* out) {
  constexpr u64 MASK = (u64(1) << W) - 1;
  u64 lens = desc >> (2 + W);
  u64 traits = lens >> (W * n);
  const char* p = lit;
#pragma GCC unroll 4
  for (usize i = 0; i < 4; ++i) {
    if (i == n) break;
    usize len = lens & MASK;
    u8 t = traits & 0xF;
    lens >>= W;
    traits >>= 4;
    ::new (&pieces[i]) str(str::from_utf8_unchecked(p, len));
    ::new (&out[i]) FormatArg(values(i), types[i]->fns[t]);
    p += len + short_placeholder_len(t);
  }
  usize npieces = n;
  usize trailing = (desc >> 2) & MASK;
  if (trailing != 0) ::new (&pieces[npieces++]) str(str::from_utf8_unchecked(p, trailing));
  return Arguments(Slice<const str>(pieces, npieces), Slice<const FormatArg>(out, n));
}

// The request of the one-placeholder form, its options in the word.
template <class Values, class Types>
[[gnu::always_inline]] inline Arguments slice_spec(const char* lit, u64 desc, Values values, Types types,
                                                   str* pieces, FormatArg* out, Placeholder* specs) {
  const usize len = (desc >> 2) & 0xFF;
  const usize trailing = (desc >> 10) & 0xFF;
  const usize skip = (desc >> 18) & 0x1F;
  const u8 t = (desc >> 23) & 0xF;
  ::new (&pieces[0]) str(str::from_utf8_unchecked(lit, len));
  usize npieces = 1;
  if (trailing != 0) ::new (&pieces[npieces++]) str(str::from_utf8_unchecked(lit + len + skip, trailing));
  ::new (&out[0]) FormatArg(values(0), types[0]->fns[t]);
  ::new (&specs[0]) Placeholder{0, spec_flags(desc), spec_count(desc, 35), spec_count(desc, 44)};
  return Arguments(Slice<const str>(pieces, npieces), Slice<const FormatArg>(out, 1),
                   Slice<const Placeholder>(specs, 1));
}

// Every request that is not self-contained, or that brings its own room:
// the parser runs again over the checked literal.
template <class F>
[[gnu::noinline]] decltype(auto) with_parsed_request(const char* lit, u64 desc,
                                                     Location src, const ArgSlot* slots,
                                                     const Pack* pack, F& act) {
  union U {
    U() {}
    struct {
      const void* args[RUN_ROOM];
      str pieces[RUN_P + 1];
      Placeholder specs[RUN_P];
      FormatArg slots[RUN_S];
      SlotKey keys[RUN_S];
    } own;
  } u;
  const usize n = pack->nargs;
  Request r{lit, desc, src, u.own.args, pack->types, n, u.own.pieces, u.own.specs, u.own.slots,
            u.own.keys};
  if (const Room* room = pack->room) {
    r.args = room->args;
    r.pieces = room->pieces;
    r.specs = room->specs;
    r.slots = room->slots;
    r.keys = room->keys;
  }
  const void** args = const_cast<const void**>(r.args);
  for (usize i = 0; i < n; ++i) args[i] = SlotValues{slots, pack}(i);
  return act(build(r));
}

// The request of a description in the short or the one-placeholder form
// (desc & 3 not zero), given to `act`.
template <class Values, class Types, class Own, class F>
[[gnu::always_inline]] inline decltype(auto) with_sliced(const char* lit, u64 desc, Values values,
                                                         Types types, usize n, Own& own, F& act) {
  if (desc & 1) {
    if (desc & 2) return act(slice_short<4>(lit, desc, values, types, n, own.pieces, own.slots));
    return act(slice_short<8>(lit, desc, values, types, n, own.pieces, own.slots));
  }
  return act(slice_spec(lit, desc, values, types, own.pieces, own.slots, own.specs));
}

// Builds the request and returns `act(args)`; `act` may also take the
// capacity `format` reserves, when the description gives it for free.
template <class F>
[[gnu::always_inline]] inline decltype(auto) with_request(const char* lit, u64 desc, Location src,
                                                          const ArgSlot* slots, TypeWord types,
                                                          F&& act) {
  // Left uninitialised: the builders write what the request uses.
  union U {
    U() {}
    struct {
      str pieces[RUN_ROOM + 1];
      FormatArg slots[RUN_ROOM];
      Placeholder specs[1];
    } own;
  } u;
  if (desc & 3) [[likely]] {
    if (types & 1) {
      const CodedTypes coded{types};
      return with_sliced(lit, desc, DirectValues{slots}, coded, coded.count(), u.own, act);
    }
    const Pack* pack = reinterpret_cast<const Pack*>(types);
    if (pack->room == nullptr)
      return with_sliced(lit, desc, SlotValues{slots, pack}, pack->types, pack->nargs, u.own, act);
  }
  PackOf of(types);
  return with_parsed_request(lit, desc, src, slots, of.get(), act);
}

}  // namespace ktl::fmt::detail
