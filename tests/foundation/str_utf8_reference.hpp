// A byte-by-byte UTF-8 reference for the validation and lossy tests, written
// from code point ranges instead of the lead-byte table.
#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace utf8_ref {

struct Step {
  size_t len;        // bytes taken: a whole character, or the broken prefix
  bool valid;        // a whole character
  bool at_end;       // broken only because the input ended
};

// Examines the sequence at b[i]; n is the input length.
inline Step step(const uint8_t* b, size_t i, size_t n) {
  uint8_t x = b[i];
  if (x < 0x80) return {1, true, false};
  size_t need;
  if (x >= 0xC2 && x <= 0xDF) need = 2;
  else if (x >= 0xE0 && x <= 0xEF) need = 3;
  else if (x >= 0xF0 && x <= 0xF4) need = 4;
  else return {1, false, false};
  uint32_t value = x & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < need; ++k) {
    if (i + k >= n) return {k, false, true};
    uint8_t y = b[i + k];
    if ((y & 0xC0) != 0x80) return {k, false, false};
    value = (value << 6) | (y & 0x3F);
    if (k == 1) {
      // the second byte decides overlong forms, surrogates and the upper limit
      bool ok = need == 2 || (need == 3 && value >= 0x20 && !(value >= 0x360 && value <= 0x37F)) ||
                (need == 4 && value >= 0x10 && value <= 0x10F);
      if (!ok) return {1, false, false};
    }
  }
  return {need, true, false};
}

struct Validation {
  bool ok;
  size_t valid_up_to;
  int error_len;  // -1: incomplete at the end
};

inline Validation validate(const std::vector<uint8_t>& v) {
  size_t i = 0;
  while (i < v.size()) {
    Step s = step(v.data(), i, v.size());
    if (!s.valid) return {false, i, s.at_end ? -1 : int(s.len)};
    i += s.len;
  }
  return {true, v.size(), 0};
}

struct Chunk {
  std::string valid;
  std::string invalid;
  bool operator==(const Chunk& o) const { return valid == o.valid && invalid == o.invalid; }
};

inline std::vector<Chunk> chunks(const std::vector<uint8_t>& v) {
  std::vector<Chunk> out;
  size_t i = 0, start = 0;
  while (i < v.size()) {
    Step s = step(v.data(), i, v.size());
    if (s.valid) {
      i += s.len;
      continue;
    }
    out.push_back({std::string(v.begin() + start, v.begin() + i),
                   std::string(v.begin() + i, v.begin() + i + s.len)});
    i += s.len;
    start = i;
  }
  if (start < v.size()) out.push_back({std::string(v.begin() + start, v.end()), ""});
  return out;
}

inline std::string lossy(const std::vector<uint8_t>& v) {
  std::string out;
  for (const Chunk& c : chunks(v)) {
    out += c.valid;
    if (!c.invalid.empty()) out += "\xEF\xBF\xBD";
  }
  return out;
}

// Bytes from each class a decoder distinguishes.
inline const std::vector<uint8_t>& class_bytes() {
  static const std::vector<uint8_t> b = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                         0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                         0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  return b;
}

// The sequences of `len` class bytes, numbered 0 .. class_sequence_count(len) - 1;
// class_sequence puts number `code` in `v`.
inline size_t class_sequence_count(size_t len) {
  size_t total = 1;
  for (size_t k = 0; k < len; ++k) total *= class_bytes().size();
  return total;
}
inline void class_sequence(size_t len, size_t code, std::vector<uint8_t>& v) {
  const std::vector<uint8_t>& cls = class_bytes();
  v.clear();
  for (size_t k = 0, c = code; k < len; ++k, c /= cls.size()) v.push_back(cls[c % cls.size()]);
}

// Mostly valid text of every width, with broken and truncated sequences.
inline std::vector<uint8_t> random_text(std::mt19937_64& rng, size_t n) {
  std::vector<uint8_t> v;
  auto pick = [&](uint32_t lo, uint32_t hi) { return uint32_t(lo + rng() % (hi - lo + 1)); };
  while (v.size() < n) {
    switch (rng() % 10) {
      case 0: case 1: case 2: v.push_back(uint8_t(pick(0x20, 0x7E))); break;
      case 3: { uint32_t c = pick(0x80, 0x7FF); v.push_back(0xC0 | (c >> 6)); v.push_back(0x80 | (c & 0x3F)); break; }
      case 4: {
        uint32_t c = pick(0x800, 0xFFFF);
        v.push_back(0xE0 | (c >> 12)); v.push_back(0x80 | ((c >> 6) & 0x3F)); v.push_back(0x80 | (c & 0x3F));
        break;
      }
      case 5: {
        uint32_t c = pick(0x10000, 0x10FFFF);
        v.push_back(0xF0 | (c >> 18)); v.push_back(0x80 | ((c >> 12) & 0x3F));
        v.push_back(0x80 | ((c >> 6) & 0x3F)); v.push_back(0x80 | (c & 0x3F));
        break;
      }
      case 6: v.push_back(class_bytes()[rng() % class_bytes().size()]); break;
      case 7: v.push_back(uint8_t(rng())); break;
      default: for (int k = 0; k < 20; ++k) v.push_back(uint8_t(pick(0x20, 0x7E))); break;
    }
  }
  v.resize(n);
  return v;
}

}  // namespace utf8_ref
