// Text search: find, rfind, contains, starts_with/ends_with, split and
// rsplit of a haystack by a string needle and by a character, against the
// byte search of std::string_view (valid UTF-8 needles only match at
// character boundaries, so the byte answer is the text answer).
#include <string>
#include <string_view>
#include <vector>

#include "ktl/foundation/char/methods.hpp"
#include "ktl/foundation/str/all.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

// The pieces between the non-overlapping matches of a non-empty needle.
std::vector<std::string> std_split(std::string_view h, std::string_view n) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = h.find(n, start);
    if (at == std::string_view::npos) break;
    out.emplace_back(h.substr(start, at - start));
    start = at + n.size();
  }
  out.emplace_back(h.substr(start));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // needle length in the first byte, then the needle, then the haystack
  if (size == 0) return 0;
  size_t nlen = data[0] % 8;
  if (nlen > size - 1) nlen = size - 1;
  auto n_r = ktl::str::from_utf8(fuzz::bytes(data + 1, nlen));
  auto h_r = ktl::str::from_utf8(fuzz::bytes(data + 1 + nlen, size - 1 - nlen));
  if (n_r.is_err() || h_r.is_err()) return 0;
  ktl::str needle = n_r.ok_ref(), hay = h_r.ok_ref();
  std::string_view n = needle.sv(), h = hay.sv();

  size_t f = h.find(n), rf = h.rfind(n);
  auto kf = hay.find(needle), krf = hay.rfind(needle);
  FUZZ_CHECK(kf.is_some() == (f != std::string_view::npos));
  if (kf.is_some()) FUZZ_CHECK(kf.unwrap() == f);
  FUZZ_CHECK(krf.is_some() == (rf != std::string_view::npos));
  if (krf.is_some()) FUZZ_CHECK(krf.unwrap() == rf);
  FUZZ_CHECK(hay.contains(needle) == (f != std::string_view::npos));
  FUZZ_CHECK(hay.starts_with(needle) == h.starts_with(n));
  FUZZ_CHECK(hay.ends_with(needle) == h.ends_with(n));

  if (!n.empty()) {
    std::vector<std::string> want = std_split(h, n);
    std::vector<std::string> got;
    for (ktl::str piece : hay.split(needle)) got.emplace_back(piece.sv());
    FUZZ_CHECK(got == want);
    // rsplit finds the matches from the back: the same pieces when the
    // needle cannot overlap itself, else at least a cover of the text.
    std::vector<std::string> back;
    for (ktl::str piece : hay.rsplit(needle)) back.emplace(back.begin(), piece.sv());
    std::string joined;
    for (size_t i = 0; i < back.size(); ++i) joined += (i ? std::string(n) : "") + back[i];
    FUZZ_CHECK(joined == std::string(h));
  }

  // The needle's first character as a char pattern.
  if (!n.empty()) {
    char32_t c = needle.chars().next().unwrap();
    std::string_view cn = n.substr(0, ktl::char_::len_utf8(c));
    size_t cf = h.find(cn), crf = h.rfind(cn);
    auto kcf = hay.find(c), kcrf = hay.rfind(c);
    FUZZ_CHECK(kcf.is_some() == (cf != std::string_view::npos));
    if (kcf.is_some()) FUZZ_CHECK(kcf.unwrap() == cf);
    FUZZ_CHECK(kcrf.is_some() == (crf != std::string_view::npos));
    if (kcrf.is_some()) FUZZ_CHECK(kcrf.unwrap() == crf);
    std::vector<std::string> got;
    for (ktl::str piece : hay.split(c)) got.emplace_back(piece.sv());
    FUZZ_CHECK(got == std_split(h, cn));
  }
  return 0;
}
