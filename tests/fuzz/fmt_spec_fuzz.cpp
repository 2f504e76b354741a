// The format-string parser that build() runs again at run time, on any
// text, against a second reading of the placeholder grammar
//   {[argument][:[[fill]align][sign]['#']['0'][width]['.' precision][type]]}
// written here from that grammar: the same verdict, the same pieces and,
// per placeholder, the same argument, trait, fill, alignment, flags, width
// and precision. Escaped braces are empty placeholders after a piece that
// keeps one brace.
#include <cstring>
#include <string>
#include <vector>

#include "ktl/foundation/fmt/format_string.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

namespace fd = ktl::fmt::detail;
using ktl::u16;
using ktl::u32;
using ktl::u8;
using ktl::usize;
using FO = ktl::fmt::FormattingOptions;

struct Bad {};

struct Count {
  int kind = 2;  // 0 a number, 1 an argument, 2 absent
  usize value = 0;
  bool operator==(const Count&) const = default;
};

struct Event {
  bool piece;
  usize start = 0, end = 0;                  // a piece
  int slot_kind = 0;                         // a placeholder: VALUE or ESCAPE
  usize arg = 0;
  u8 trait = 0;
  u32 flags = 0;
  Count width, precision;
  bool operator==(const Event&) const = default;
};

Event piece_event(usize start, usize end) { return Event{true, start, end, 0, 0, 0, 0, {}, {}}; }

// The parser's side: records what it reports; a fault ends the parse.
struct Recorder {
  std::vector<Event> events;
  std::vector<fd::SlotKey> keys;
  usize nslots = 0;

  void fault(fd::Fault) { throw Bad{}; }
  void use_arg(usize) {}
  void count_arg(usize) {}
  void value_arg(usize, u8) {}
  void add_piece(usize start, usize end) { events.push_back(piece_event(start, end)); }
  u16 slot_for(u8 arg, u8 trait, u8 kind) {
    for (usize i = 0; i < keys.size(); ++i)
      if (kind != fd::ESCAPE && keys[i].arg == arg && keys[i].trait == trait && keys[i].kind == kind)
        return u16(i);
    keys.push_back(fd::SlotKey{arg, trait, kind});
    nslots = keys.size();
    return u16(keys.size() - 1);
  }
  Count count(ktl::fmt::Count c) {
    using K = ktl::fmt::Count::Kind;
    if (c.kind == K::Implied) return {};
    if (c.kind == K::Is) return {0, c.value};
    FUZZ_CHECK(keys.at(c.value).kind == fd::COUNT);
    return {1, keys.at(c.value).arg};
  }
  void add_placeholder(const ktl::fmt::Placeholder& p) {
    const fd::SlotKey& k = keys.at(p.position);
    events.push_back(Event{false, 0, 0, k.kind, k.arg, k.trait, p.flags, count(p.width), count(p.precision)});
  }
};

// The grammar, read directly.
struct Reference {
  const std::string& s;
  std::vector<Event> events;
  usize i = 0, piece = 0, implicit = 0;

  bool at(char c) const { return i < s.size() && s[i] == c; }
  bool number(usize& v) {
    usize start = i;
    v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      v = v * 10 + usize(s[i++] - '0');
      if (v > 0xFFFF) throw Bad{};  // counts and positions are 16-bit
    }
    return i > start;
  }
  static usize width_of(unsigned char b) { return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4; }
  static bool align(char c) { return c == '<' || c == '^' || c == '>'; }
  static u32 align_bits(char c) { return c == '<' ? 0 : c == '>' ? 1 : 2; }

  void escape() {
    events.push_back(piece_event(piece, i + 1));
    events.push_back(Event{false, 0, 0, fd::ESCAPE, 0, 0, FO::DEFAULT_FLAGS, {}, {}});
    i += 2;
    piece = i;
  }

  void placeholder() {
    events.push_back(piece_event(piece, i));
    ++i;
    usize arg = 0;
    bool explicit_arg = number(arg);
    u32 fill = ' ', align_v = 3, flags = 0;
    Count width, precision;
    u8 trait = fd::TDisplay;
    if (at(':')) {
      ++i;
      if (i < s.size() && s[i] != '}' && i + width_of(s[i]) < s.size() && align(s[i + width_of(s[i])])) {
        usize w = width_of(s[i]);
        fill = s[i] & (w == 1 ? 0x7F : 0x7F >> w);
        for (usize k = 1; k < w; ++k) fill = (fill << 6) | (s[i + k] & 0x3F);
        align_v = align_bits(s[i + w]);
        i += w + 1;
      } else if (i < s.size() && align(s[i])) {
        align_v = align_bits(s[i++]);
      }
      if (at('+')) { flags |= FO::SIGN_PLUS; ++i; }
      else if (at('-')) { flags |= FO::SIGN_MINUS; ++i; }
      if (at('#')) { flags |= FO::ALTERNATE; ++i; }
      if (at('0') && !(i + 1 < s.size() && s[i + 1] == '$')) { flags |= FO::SIGN_AWARE_ZERO_PAD; ++i; }
      usize v;
      if (number(v)) {
        if (at('$')) { ++i; width = {1, v}; }
        else width = {0, v};
        flags |= FO::WIDTH;
      }
      if (at('.')) {
        ++i;
        if (at('*')) { ++i; precision = {1, implicit++}; }
        else if (number(v)) {
          if (at('$')) { ++i; precision = {1, v}; }
          else precision = {0, v};
        } else throw Bad{};
        flags |= FO::PRECISION;
      }
      size_t close = s.find('}', i);
      std::string t = s.substr(i, close == std::string::npos ? std::string::npos : close - i);
      static const char* const TYPES[] = {"", "?", "x", "X", "o", "b", "e", "E", "p", "x?", "X?"};
      static const u8 TRAITS[] = {fd::TDisplay, fd::TDebug, fd::TLowerHex, fd::TUpperHex, fd::TOctal,
                                  fd::TBinary, fd::TLowerExp, fd::TUpperExp, fd::TPointer, fd::TDebug, fd::TDebug};
      bool known = false;
      for (usize k = 0; k < std::size(TYPES); ++k)
        if (t == TYPES[k]) { trait = TRAITS[k]; known = true; }
      if (t == "x?") flags |= FO::DEBUG_LOWER_HEX;
      if (t == "X?") flags |= FO::DEBUG_UPPER_HEX;
      if (!known) throw Bad{};
      i += t.size();
    }
    if (!at('}')) throw Bad{};
    ++i;
    if (!explicit_arg) arg = implicit++;
    u32 all = fill | flags | (align_v << FO::ALIGN_SHIFT) | FO::ALWAYS_SET;
    events.push_back(Event{false, 0, 0, fd::VALUE, arg, trait, all, width, precision});
    piece = i;
  }

  void run() {
    while (i < s.size()) {
      if (s[i] == '}') {
        if (i + 1 < s.size() && s[i + 1] == '}') escape();
        else throw Bad{};
      } else if (s[i] == '{') {
        if (i + 1 < s.size() && s[i + 1] == '{') escape();
        else placeholder();
      } else {
        ++i;
      }
    }
    if (piece < s.size()) events.push_back(piece_event(piece, s.size()));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The parser reads format strings that are valid UTF-8 (string literals).
  if (ktl::str::from_utf8(fuzz::bytes(data, size)).is_err()) return 0;
  std::string s(reinterpret_cast<const char*>(data), size);
  Recorder got;
  bool got_ok = true;
  try {
    (void)fd::parse_format(s.data(), s.size(), got);
  } catch (Bad) {
    got_ok = false;
  }
  Reference want{s, {}, 0, 0, 0};
  bool want_ok = true;
  try {
    want.run();
  } catch (Bad) {
    want_ok = false;
  }
  FUZZ_CHECK(got_ok == want_ok);
  if (!got_ok) return 0;
  // Argument positions are stored in 8 bits: compare those that fit.
  for (const Event& e : want.events)
    if (!e.piece && (e.arg > 255 || e.width.value > 255 || e.precision.value > 255)) return 0;
  FUZZ_CHECK(got.events == want.events);
  return 0;
}
