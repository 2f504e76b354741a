// Case mapping and escapes. to_uppercase of a text is the concatenation of
// each character's uppercase mapping; to_lowercase likewise, except that a
// capital sigma becomes σ or final ς. The three string escapes decode back
// to the text: escape_default is printable ASCII, escape_unicode is exactly
// "\u{hex}" per character, and escape_debug leaves no control character.
#include <cstdio>
#include <string>

#include "ktl/foundation/char/escape.hpp"
#include "ktl/foundation/char/methods.hpp"
#include "ktl/heap/str/case.hpp"
#include "ktl/heap/string.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

void append_utf8(std::string& s, char32_t c) {
  ktl::u8 buf[4];
  ktl::usize n = ktl::char_::encode_utf8_raw(c, buf);
  s.append(reinterpret_cast<const char*>(buf), n);
}

template <class It>
std::string collect(It it) {
  std::string out;
  while (auto c = it.next()) append_utf8(out, c.unwrap());
  return out;
}

// Decodes \0 \t \r \n \\ \' \" and \u{hex}; anything else stands for itself.
// Fails (returns false) on a malformed escape.
bool unescape(const std::string& in, std::string& out) {
  size_t i = 0;
  while (i < in.size()) {
    if (in[i] != '\\') {
      out += in[i++];
      continue;
    }
    if (i + 1 >= in.size()) return false;
    char e = in[i + 1];
    i += 2;
    switch (e) {
      case '0': out += '\0'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case '\\': case '\'': case '"': out += e; break;
      case 'u': {
        if (i >= in.size() || in[i] != '{') return false;
        size_t close = in.find('}', i);
        if (close == std::string::npos || close == i + 1 || close - i - 1 > 6) return false;
        std::string hex = in.substr(i + 1, close - i - 1);
        for (char h : hex)
          if (!((h >= '0' && h <= '9') || (h >= 'a' && h <= 'f'))) return false;  // lower case only
        if (hex.size() > 1 && hex[0] == '0') return false;                          // no leading zero
        append_utf8(out, static_cast<char32_t>(std::stoul(hex, nullptr, 16)));
        i = close + 1;
        break;
      }
      default: return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto r = ktl::str::from_utf8(fuzz::bytes(data, size));
  if (r.is_err()) return 0;
  ktl::str s = r.ok_ref();
  std::string text(s.sv());

  std::string up, low_chars;
  for (char32_t c : s.chars()) up += collect(ktl::char_::to_uppercase(c));
  ktl::String upper = ktl::to_uppercase(s);
  FUZZ_CHECK(fuzz::sv(upper.as_str()) == up);

  ktl::String low = ktl::to_lowercase(s);
  ktl::str l = low.as_str();
  auto lc = l.chars();
  for (char32_t c : s.chars()) {
    if (c == U'\u03A3') {
      auto got = lc.next();
      FUZZ_CHECK(got.is_some() && (got.unwrap() == U'\u03C3' || got.unwrap() == U'\u03C2'));
      continue;
    }
    auto m = ktl::char_::to_lowercase(c);
    while (auto want = m.next()) {
      auto got = lc.next();
      FUZZ_CHECK(got.is_some() && got.unwrap() == want.unwrap());
    }
  }
  FUZZ_CHECK(lc.next().is_none());

  std::string dflt = collect(ktl::char_::escape_default(s));
  for (unsigned char b : dflt) FUZZ_CHECK(b >= 0x20 && b < 0x7F);
  std::string back;
  FUZZ_CHECK(unescape(dflt, back) && back == text);

  std::string uni = collect(ktl::char_::escape_unicode(s)), want_uni;
  for (char32_t c : s.chars()) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
    want_uni += buf;
  }
  FUZZ_CHECK(uni == want_uni);

  std::string dbg = collect(ktl::char_::escape_debug(s));
  back.clear();
  FUZZ_CHECK(unescape(dbg, back) && back == text);
  for (unsigned char b : dbg) FUZZ_CHECK(b >= 0x20 && b != 0x7F);
  return 0;
}
