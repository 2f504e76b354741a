#include "ktl/heap/fmt/format.hpp"

#include "ktl/foundation/fmt/front.hpp"

namespace ktl::fmt {

String format_inner(const Arguments& args) {
  // An estimate of 0 starts from the empty string: going through
  // with_capacity(0) would only add moves of an empty buffer.
  usize cap = args.estimated_capacity();
  String s;
  if (cap != 0) s = String::with_capacity(cap);
  fmt::write(s, args)
      .expect("a formatting trait implementation returned an error when the underlying stream did not");
  return s;
}

}  // namespace ktl::fmt

namespace ktl::fmt::detail {
String format_run(const char* lit, u64 desc, std::source_location src, const ArgSlot* slots,
                  const Pack* pack) {
  return with_request(lit, desc, src, slots, pack,
                      [](const Arguments& args) __attribute__((always_inline)) { return fmt::format(args); });
}
}  // namespace ktl::fmt::detail
