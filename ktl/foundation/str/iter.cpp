/*
 * Prints the characters still left by walking a copy, so the caller's iterator keeps its place;
 * the UTF-16 iterator shows no fields.
 */
#include "ktl/foundation/str/iter.hpp"

namespace ktl::fmt {

Result Debug<Chars>::fmt(const Chars& c, Formatter& f) {
  KTL_TRY(f.write_str("Chars("));
  DebugList list = f.debug_list();
  Chars rest = c;
  while (Option<char32_t> ch = rest.next()) list.entry(ch.unwrap_unchecked());
  KTL_TRY(list.finish());
  return f.write_str(")");
}

Result Debug<EncodeUtf16>::fmt(const EncodeUtf16&, Formatter& f) {
  return f.debug_struct("EncodeUtf16").finish_non_exhaustive();
}

}  // namespace ktl::fmt
