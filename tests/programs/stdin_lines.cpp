// Reads standard input line by line with a range-for and numbers the lines.
#include <ranges>

#include "ktl/ktl.hpp"

static int run() {
  int n = 0;
  for (ktl::io::Result<ktl::String> line : ktl::io::stdin().lines()) {
    ktl::String text = std::move(line).unwrap();
    auto words = std::ranges::distance(text.split_whitespace());
    ktl::println("{}: {} ({} words)", ++n, text, words);
  }
  return 0;
}
KTL_MAIN(run)
