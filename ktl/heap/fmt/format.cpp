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
String format_lone(const void* value, FmtFn display, std::source_location src) {
  String s;
  Formatter f(s);
  display(value, f).expect(
      "a formatting trait implementation returned an error when the underlying stream did not",
      location_of(src));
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

String format_run(const char* lit, u64 desc, std::source_location src, const ArgSlot* slots,
                  const Pack* pack) {
  if ((desc & 1) && pack->nargs != 0 && pack->room == nullptr) [[likely]] {
    // The estimate of Arguments::estimated_capacity, from the description:
    // the text comes after a placeholder or is short, or it is doubled.
    union U {
      U() {}
      struct {
        str pieces[RUN_ROOM + 1];
        FormatArg slots[RUN_ROOM];
      } own;
    } u;
    SlotValues v{slots, pack};
    Arguments args = (desc & 2) ? slice_short<4>(lit, desc, v, pack->types, pack->nargs, u.own.pieces,
                                                 u.own.slots)
                                : slice_short<8>(lit, desc, v, pack->types, pack->nargs, u.own.pieces,
                                                 u.own.slots);
    usize total = 0;
    for (const str& p : args.pieces()) total += p.len();
    usize cap = args.pieces().get_unchecked(0).is_empty() && total < 16 ? 0 : 2 * total;
    return format_sized(args, cap, Location(src.file_name(), src.line(), src.column()));
  }
  return with_request(lit, desc, src, slots, pack, [src](const Arguments& args) __attribute__((always_inline)) {
    return fmt::format(args, Location(src.file_name(), src.line(), src.column()));
  });
}
}  // namespace ktl::fmt::detail
