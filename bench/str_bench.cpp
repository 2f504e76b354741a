// UTF-8 validation, substring search and character counting, each against
// a plain peer: a byte-by-byte validator, std::string_view::find, a byte loop.
#include <random>
#include <string>
#include <string_view>

#include "bench/support/pair.hpp"
#include "ktl/foundation/str/all.hpp"
#include "ktl/heap/string.hpp"

namespace {

// The benchmarks read about 1 MiB of generated text, built on first use from fixed seeds and kept
// in function-local statics, so ktl and its peer see the same bytes. Loop bodies pass their
// results through keep and compare them with a known answer, so a wrong result becomes an error
// instead of a time. The validation and lossy templates take the text accessor as a parameter,
// which lets one body serve both ASCII and mixed text. The search benchmarks plant a needle at the
// far end from where the search begins, so nearly the whole text is scanned.
constexpr size_t MIB = 1 << 20;

// The read-only form of DoNotOptimize: g++ mishandles the read-write form's
// "+m,r" constraint on some values.
template <class T>
void keep(const T& v) {
  benchmark::DoNotOptimize(v);
}

std::string make_ascii() {
  std::mt19937_64 rng(1);
  std::string s;
  const char* words[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy ", "dog ", "\n"};
  while (s.size() < MIB) s += words[rng() % 9];
  // The last word may run past 1 MiB. Every byte is a whole ASCII character, so the text can be
  // cut anywhere.
  s.resize(MIB);
  return s;
}
// Prose with accented letters, some Greek and CJK, and a few emoji.
std::string make_mixed() {
  std::mt19937_64 rng(2);
  std::string s;
  const char* words[] = {"caf\xC3\xA9 ", "na\xC3\xAFve ", "\xCE\xB1\xCE\xB2\xCE\xB3 ", "plain ",
                         "\xE6\x97\xA5\xE6\x9C\xAC ", "text ", "\xF0\x9F\x98\x80 ", "words "};
  while (s.size() < MIB) s += words[rng() % 8];
  // If s is exactly 1 MiB long, s[cut] is the terminating null and the walk stops at once.
  // Otherwise it backs up to a lead byte: for an emoji that starts at MIB - 1, s[MIB] is its
  // second byte, cut becomes MIB - 1 and the whole emoji is dropped.
  size_t cut = MIB;  // the last character boundary not above 1 MiB
  while ((static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  s.resize(cut);
  return s;
}
const std::string& ascii() {
  static const std::string s = make_ascii();
  return s;
}
const std::string& mixed() {
  static const std::string s = make_mixed();
  return s;
}

// The peer validator: one byte, one decision, no shortcuts.
bool naive_validate(const unsigned char* b, size_t n) {
  size_t i = 0;
  while (i < n) {
    unsigned char x = b[i];
    if (x < 0x80) {
      ++i;
      continue;
    }
    size_t need;
    // Only the second byte of a sequence has a range that depends on the lead byte. Later bytes
    // need just the 10xxxxxx pattern, so these bounds are used once per character.
    unsigned lo = 0x80, hi = 0xBF;
    // C0 and C1 could only start overlong forms, and 80 to BF cannot start a character. They match
    // no branch and reach the final return false.
    if (x >= 0xC2 && x <= 0xDF) need = 2;
    else if (x >= 0xE0 && x <= 0xEF) {
      need = 3;
      // E0 A0 80 encodes U+0800, the first value that needs three bytes; a smaller second byte
      // would be overlong. ED 9F BF is U+D7FF, the last value before the surrogates.
      if (x == 0xE0) lo = 0xA0;
      if (x == 0xED) hi = 0x9F;
    } else if (x >= 0xF0 && x <= 0xF4) {
      need = 4;
      // F0 90 80 80 is U+10000, the first value that needs four bytes, and F4 8F BF BF is
      // U+10FFFF, the last code point.
      if (x == 0xF0) lo = 0x90;
      if (x == 0xF4) hi = 0x8F;
    } else return false;
    // This must come before the reads of b[i + 1] and beyond. With only E6 97 left, need is 3 and
    // 2 bytes remain, so the text is rejected without reading past its end.
    if (i + need > n) return false;
    if (b[i + 1] < lo || b[i + 1] > hi) return false;
    for (size_t k = 2; k < need; ++k)
      if ((b[i + k] & 0xC0) != 0x80) return false;
    i += need;
  }
  return true;
}

template <const std::string& (*Text)()>
void ktl_from_utf8(benchmark::State& state) {
  const std::string& t = Text();
  for (auto _ : state) {
    auto r = ktl::str::from_utf8(ktl::Slice<const ktl::u8>(reinterpret_cast<const ktl::u8*>(t.data()), t.size()));
    keep(r);
    if (r.is_err()) state.SkipWithError("rejected valid text");
  }
  // The real size is used instead of MIB because the mixed text may have been cut a few bytes
  // short.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}
template <const std::string& (*Text)()>
void naive_from_utf8(benchmark::State& state) {
  const std::string& t = Text();
  for (auto _ : state) {
    bool ok = naive_validate(reinterpret_cast<const unsigned char*>(t.data()), t.size());
    keep(ok);
    if (!ok) state.SkipWithError("rejected valid text");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}

// Lossy decoding: from_utf8_lossy (Utf8Chunks) against a plain chunk walk
// that takes one byte per step.
size_t bytewise_first_chunk(const unsigned char* src, size_t len) {
  // Past the end this yields 0, which is below every lo and is no continuation byte. A truncated
  // character therefore fails the ordinary checks and needs no length test of its own.
  auto at = [&](size_t i) -> unsigned { return i < len ? src[i] : 0; };
  auto cont = [](unsigned b) { return (b & 0xC0) == 0x80; };
  // i runs ahead inside a character, while valid_up_to moves only once the character is complete.
  // For the bytes 41 E6 97 it becomes 1 after 41; the missing third byte then reads as 0, the loop
  // breaks and 1 is returned although i is 3.
  size_t i = 0, valid_up_to = 0;
  while (i < len) {
    unsigned byte = src[i++];
    if (byte >= 0x80) {
      unsigned lo = byte == 0xE0 ? 0xA0 : byte == 0xF0 ? 0x90 : 0x80;
      unsigned hi = byte == 0xED ? 0x9F : byte == 0xF4 ? 0x8F : 0xBF;
      size_t w = byte >= 0xC2 && byte <= 0xDF ? 2 : byte >= 0xE0 && byte <= 0xEF ? 3 : byte >= 0xF0 && byte <= 0xF4 ? 4 : 0;
      if (w == 0) break;
      if (at(i) < lo || at(i) > hi) break;
      ++i;
      if (w >= 3) {
        if (!cont(at(i))) break;
        ++i;
      }
      if (w == 4) {
        if (!cont(at(i))) break;
        ++i;
      }
    }
    valid_up_to = i;
  }
  return valid_up_to;
}
template <const std::string& (*Text)()>
void ktl_lossy_valid(benchmark::State& state) {
  const std::string& t = Text();
  ktl::Slice<const ktl::u8> b(reinterpret_cast<const ktl::u8*>(t.data()), t.size());
  for (auto _ : state) {
    ktl::CowStr c = ktl::String::from_utf8_lossy(b);
    keep(c.as_str().len());
    // Valid input needs no replacement characters, so the result should borrow the input and keep
    // its length. An owned copy would mean that a different path was timed.
    if (!c.is_borrowed() || c.as_str().len() != t.size()) state.SkipWithError("not borrowed");
  }
}
template <const std::string& (*Text)()>
void bytewise_lossy_valid(benchmark::State& state) {
  const std::string& t = Text();
  for (auto _ : state) {
    size_t n = bytewise_first_chunk(reinterpret_cast<const unsigned char*>(t.data()), t.size());
    keep(n);
    // The walk stops at the first bad byte, so reaching the full size means that the text is one
    // valid chunk.
    if (n != t.size()) state.SkipWithError("not valid");
  }
}

// Search: a needle that occurs once, at the very end.
const std::string& haystack() {
  static const std::string s = [] {
    std::string h = make_ascii();
    const std::string needle = "jumping over the lazy fox";
    // The needle overwrites 25 bytes in place, so the text keeps its size and three bytes follow
    // the match. No generated word contains "jumping", so there is no earlier match.
    h.replace(h.size() - needle.size() - 3, needle.size(), needle);
    return h;
  }();
  return s;
}
constexpr std::string_view NEEDLE = "jumping over the lazy fox";
// Runs during static initialisation, before main. The haystack is a function-local static, so this
// call builds it on demand. The value is 1,048,576 - 25 - 3 = 1,048,548.
const size_t WANT = haystack().size() - NEEDLE.size() - 3;

void ktl_contains(benchmark::State& state) {
  ktl::str h = ktl::str::from_utf8_unchecked(haystack().data(), haystack().size());
  ktl::str n = ktl::str::from_utf8_unchecked(NEEDLE);
  for (auto _ : state) {
    // DoNotOptimize also acts as a compiler memory barrier, so the search is done again in each
    // iteration and is not lifted out of the loop.
    keep(n);
    bool found = h.contains(n);
    keep(found);
    if (!found) state.SkipWithError("not found");
  }
}
void std_contains(benchmark::State& state) {
  std::string_view h = haystack();
  for (auto _ : state) {
    std::string_view n = NEEDLE;
    keep(n);
    bool found = h.find(n) != std::string_view::npos;
    keep(found);
    if (!found) state.SkipWithError("not found");
  }
}
void ktl_find(benchmark::State& state) {
  ktl::str h = ktl::str::from_utf8_unchecked(haystack().data(), haystack().size());
  ktl::str n = ktl::str::from_utf8_unchecked(NEEDLE);
  for (auto _ : state) {
    keep(n);
    auto at = h.find(n);
    keep(at);
    // The empty case is tested first because the result may be dereferenced only when it holds a
    // position.
    if (at.is_none() || *at != WANT) state.SkipWithError("wrong position");
  }
}
void std_find(benchmark::State& state) {
  std::string_view h = haystack();
  for (auto _ : state) {
    std::string_view n = NEEDLE;
    keep(n);
    size_t at = h.find(n);
    keep(at);
    if (at != WANT) state.SkipWithError("wrong position");
  }
}

// A needle that does not occur and whose first byte never occurs either:
// the whole haystack is scanned for that byte (string_view::find is memchr).
constexpr std::string_view ABSENT = "#jumping over the lazy fox";
void ktl_find_absent(benchmark::State& state) {
  ktl::str h = ktl::str::from_utf8_unchecked(haystack().data(), haystack().size());
  ktl::str n = ktl::str::from_utf8_unchecked(ABSENT);
  for (auto _ : state) {
    keep(n);
    auto at = h.find(n);
    keep(at);
    if (at.is_some()) state.SkipWithError("found");
  }
}
void std_find_absent(benchmark::State& state) {
  std::string_view h = haystack();
  for (auto _ : state) {
    std::string_view n = ABSENT;
    keep(n);
    size_t at = h.find(n);
    keep(at);
    if (at != std::string_view::npos) state.SkipWithError("found");
  }
}

// Backwards: the two-way searcher itself (a needle near the start).
const std::string& haystack_back() {
  static const std::string s = [] {
    std::string h = make_ascii();
    // The needle sits at offset 3, so a search from the back crosses almost the whole text before
    // it matches.
    h.replace(3, NEEDLE.size(), NEEDLE);
    return h;
  }();
  return s;
}
void ktl_rfind(benchmark::State& state) {
  ktl::str h = ktl::str::from_utf8_unchecked(haystack_back().data(), haystack_back().size());
  ktl::str n = ktl::str::from_utf8_unchecked(NEEDLE);
  for (auto _ : state) {
    keep(n);
    auto at = h.rfind(n);
    keep(at);
    if (at.is_none() || *at != 3) state.SkipWithError("wrong position");
  }
}
void std_rfind(benchmark::State& state) {
  std::string_view h = haystack_back();
  for (auto _ : state) {
    std::string_view n = NEEDLE;
    keep(n);
    size_t at = h.rfind(n);
    keep(at);
    if (at != 3) state.SkipWithError("wrong position");
  }
}

size_t naive_count(const std::string& t) {
  size_t n = 0;
  // As signed bytes, continuation bytes 80 to BF are -128 to -65, so the test counts just the
  // bytes that start a character. For "caf\xC3\xA9 " C3 is -61 and counts, A9 is -87 and does not:
  // six bytes, five characters.
  for (unsigned char b : t) n += static_cast<signed char>(b) >= -64;
  return n;
}
void ktl_count(benchmark::State& state) {
  const std::string& t = mixed();
  ktl::str s = ktl::str::from_utf8_unchecked(t.data(), t.size());
  size_t want = naive_count(t);
  for (auto _ : state) {
    keep(s);
    size_t n = s.chars().count();
    keep(n);
    if (n != want) state.SkipWithError("wrong count");
  }
}
void naive_count_bench(benchmark::State& state) {
  const std::string& t = mixed();
  size_t want = naive_count(t);
  for (auto _ : state) {
    size_t n = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(t.data());
    // The barrier makes the compiler assume that the text may have changed, so the count cannot be
    // computed once and reused.
    keep(p);
    for (size_t i = 0; i < t.size(); ++i) n += static_cast<signed char>(p[i]) >= -64;
    keep(n);
    if (n != want) state.SkipWithError("wrong count");
  }
}

}  // namespace

KTL_BENCH_PAIR(from_utf8_ascii_1mib, ktl, ktl_from_utf8<ascii>);
KTL_BENCH_PAIR(from_utf8_ascii_1mib, naive, naive_from_utf8<ascii>);
KTL_BENCH_PAIR(from_utf8_mixed_1mib, ktl, ktl_from_utf8<mixed>);
KTL_BENCH_PAIR(from_utf8_mixed_1mib, naive, naive_from_utf8<mixed>);
KTL_BENCH_PAIR(lossy_valid_ascii_1mib, ktl, ktl_lossy_valid<ascii>);
KTL_BENCH_PAIR(lossy_valid_ascii_1mib, bytewise, bytewise_lossy_valid<ascii>);
KTL_BENCH_PAIR(lossy_valid_mixed_1mib, ktl, ktl_lossy_valid<mixed>);
KTL_BENCH_PAIR(lossy_valid_mixed_1mib, bytewise, bytewise_lossy_valid<mixed>);
KTL_BENCH_PAIR(contains_1mib, ktl, ktl_contains);
KTL_BENCH_PAIR(contains_1mib, std, std_contains);
KTL_BENCH_PAIR(find_1mib, ktl, ktl_find);
KTL_BENCH_PAIR(find_1mib, std, std_find);
KTL_BENCH_PAIR(find_absent_first_byte_1mib, ktl, ktl_find_absent);
KTL_BENCH_PAIR(find_absent_first_byte_1mib, std, std_find_absent);
KTL_BENCH_PAIR(rfind_1mib, ktl, ktl_rfind);
KTL_BENCH_PAIR(rfind_1mib, std, std_rfind);
KTL_BENCH_PAIR(count_chars_1mib, ktl, ktl_count);
KTL_BENCH_PAIR(count_chars_1mib, naive, naive_count_bench);
