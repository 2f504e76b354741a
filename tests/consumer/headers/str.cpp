#include "ktl/str.hpp"

int main() {
  if (ktl::str(ktl::to_uppercase("straße")) != ktl::str("STRASSE")) return 1;
  int words = 0;
  for (ktl::str w : ktl::str(" a  b\tc ").split_whitespace()) words += static_cast<int>(w.len());
  if (words != 3) return 2;
  if (ktl::num::from_str<int>("42").unwrap() != 42) return 3;
  ktl::String s = ktl::String::from("x");
  s.push_str("yz");
  return s.len() == 3 ? 0 : 4;
}
