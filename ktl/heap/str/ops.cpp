/*
 * Builds new strings by running a searcher through one shared replace loop, or by appending the
 * text n times.
 */
#include "ktl/heap/str/ops.hpp"

#include "ktl/foundation/panicking/panic.hpp"

namespace ktl {

String str::replace(str from, str to) const {
  return detail::replace_matches(*this, pattern::StrSearcher(*this, from), to);
}
String str::replace(char32_t from, str to) const {
  return detail::replace_matches(*this, pattern::CharSearcher(*this, from), to);
}

String str::repeat(usize n) const {
  usize total;
  // Checked before allocating, since a wrapped product would request too small a capacity; zero n
  // gives an empty string.
  if (__builtin_mul_overflow(len(), n, &total)) panicking::panic("capacity overflow");
  String out = String::with_capacity(total);
  for (usize i = 0; i < n; ++i) out.push_str(*this);
  return out;
}

String str::to_string() const { return String::from(*this); }

}  // namespace ktl
