#include "ktl/heap/fmt/format.hpp"

namespace ktl::fmt {

String format_inner(const Arguments& args) {
  String s = String::with_capacity(args.estimated_capacity());
  fmt::write(s, args)
      .expect("a formatting trait implementation returned an error when the underlying stream did not");
  return s;
}

}  // namespace ktl::fmt
