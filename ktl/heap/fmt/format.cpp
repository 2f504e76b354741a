#include "ktl/heap/fmt/format.hpp"

#include "ktl/foundation/fmt/front.hpp"

namespace ktl::fmt {

namespace {
// format_inner with the estimate already made.
String format_sized(const Arguments& args, usize cap, Location loc) {
  // An estimate of 0 starts from the empty string: going through
  // with_capacity(0) would only add moves of an empty buffer.
  String s;
  if (cap != 0) s = String::with_capacity(cap);
  fmt::write(s, args)
      .expect("a formatting trait implementation returned an error when the underlying stream did not", loc);
  return s;
}
}  // namespace

String format_inner(const Arguments& args, Location loc) {
  return format_sized(args, args.estimated_capacity(), loc);
}

}  // namespace ktl::fmt

namespace ktl::fmt::detail {
String format_lone(const void* value, FmtFn display, Location src) {
  String s;
  Formatter f(s);
  display(value, f).expect(
      "a formatting trait implementation returned an error when the underlying stream did not",
      src);
  return s;
}

String format_lone_u64(u64 n) {
  u8 buf[20];
  str digits = fmt_u64(n, buf, sizeof buf);
  // The capacity the one write of the digits gives an empty String.
  usize cap = digits.len() > RawVec<u8>::MIN_NON_ZERO_CAP ? digits.len() : RawVec<u8>::MIN_NON_ZERO_CAP;
  String s = String::with_capacity(cap);
  s.push_str(digits);
  return s;
}

String format_run(const char* lit, u64 desc, Location src, const ArgSlot* slots, TypeWord types) {
  // The short form: the capacity is the estimate of
  // Arguments::estimated_capacity, from the description (the text comes
  // after a placeholder or is short, or it is doubled).
  auto sized = [&](auto values, auto arg_types, usize n) __attribute__((always_inline)) {
    union U {
      U() {}
      struct {
        str pieces[RUN_ROOM + 1];
        FormatArg slots[RUN_ROOM];
      } own;
    } u;
    Arguments args = (desc & 2) ? slice_short<4>(lit, desc, values, arg_types, n, u.own.pieces, u.own.slots)
                                : slice_short<8>(lit, desc, values, arg_types, n, u.own.pieces, u.own.slots);
    usize total = 0;
    for (const str& p : args.pieces()) total += p.len();
    usize cap = args.pieces().get_unchecked(0).is_empty() && total < 16 ? 0 : 2 * total;
    return format_sized(args, cap, src);
  };
  if (desc & 1) [[likely]] {
    if (types & 1) {
      const CodedTypes coded{types};
      if (coded.count() != 0) return sized(DirectValues{slots}, coded, coded.count());
    } else if (const Pack* pack = reinterpret_cast<const Pack*>(types); pack->nargs != 0 && pack->room == nullptr) {
      return sized(SlotValues{slots, pack}, pack->types, pack->nargs);
    }
  }
  return with_request(lit, desc, src, slots, types, [src](const Arguments& args) __attribute__((always_inline)) {
    return fmt::format(args, src);
  });
}
}  // namespace ktl::fmt::detail
