#include "ktl/str.hpp"

// After the text header, which only declares std::string_view: the
// conversions complete here, where the program includes it.
#include <string_view>

int main() {
  if (ktl::str(ktl::to_uppercase("straße")) != ktl::str("STRASSE")) return 1;
  int words = 0;
  for (ktl::str w : ktl::str(" a  b\tc ").split_whitespace()) words += static_cast<int>(w.len());
  if (words != 3) return 2;
  if (ktl::num::from_str<int>("42").unwrap() != 42) return 3;
  ktl::String s = ktl::String::from("x");
  s.push_str("yz");
  if (s.len() != 3) return 4;
  std::string_view from_str = ktl::str("héllo");
  std::string_view from_string = s;
  if (from_str != "héllo" || from_string != "xyz" || ktl::str("ab").sv() != "ab") return 5;
  if (ktl::str::from_utf8(std::string_view("ok")).unwrap() != ktl::str("ok")) return 6;
  if (ktl::str::from_utf8(std::string_view("\xff")).is_ok()) return 7;
  if (ktl::str::from_utf8_unchecked(from_string) != ktl::str("xyz")) return 8;
  if (ktl::ffi::OsStr::from_sv(std::string_view("a\0b", 3)).len() != 3) return 9;
  return 0;
}
