/*
 * Tests the C string view and the nul search on raw byte arrays. The search is run over many
 * alignments, lengths and zero positions, since a word-wise scan can go wrong at its edges. The
 * constructors are then given terminated, unterminated and interior-nul input, and both the
 * results and the exact error texts are compared. The last tests cover ordering, debug escaping
 * and the UTF-8 check, where the terminator must stay outside the text.
 */
#include "ktl/foundation/ffi/c_str.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ktl/heap/fmt/format.hpp"

using ktl::u8;
using ktl::usize;
using ktl::ffi::CStr;
using ktl::ffi::FromBytesWithNulError;

namespace {

// The slice points into the vector, so the vector must outlive it and any CStr made from it.
ktl::Slice<const u8> bytes_of(const std::vector<u8>& v) { return ktl::Slice<const u8>(v.data(), v.size()); }

std::string text(const ktl::String& s) { return std::string(s.as_str().sv()); }

TEST(FindNul, MatchesBytewiseScanAtEveryOffsetAndLength) {
  // Aligned word steps, unaligned heads and short tails all must agree with
  // a plain scan.
  alignas(16) u8 buf[80];
  // The buffer is 16-aligned, so starts 0 to 8 cover each offset within an 8-byte word and one
  // whole word further.
  for (usize start = 0; start < 9; ++start) {
    for (usize len = 0; len + start <= 72; ++len) {
      // The last round, zero == len, plants no zero and expects None.
      for (usize zero = 0; zero <= len; ++zero) {
        // The filler is never zero and has both its top and its lowest bit set: index 0 gives
        // 0x81. Refilling each round also removes the zero planted before.
        for (usize i = 0; i < sizeof buf; ++i) buf[i] = static_cast<u8>(0x80 | (i % 0x7F) | 1);
        if (zero < len) buf[start + zero] = 0;
        auto r = ktl::ffi::detail::find_nul(buf + start, len);
        if (zero < len) {
          ASSERT_TRUE(r.is_some()) << start << " " << len << " " << zero;
          ASSERT_EQ(r.unwrap(), zero);
        } else {
          ASSERT_TRUE(r.is_none()) << start << " " << len;
        }
      }
    }
  }
}

TEST(FindNul, FindsFirstOfSeveralAndBytesJustAbove0x80) {
  // 0x80 and 0x01 bytes around the zero stress the word test.
  std::vector<u8> v(40, 0x01);
  v[17] = 0x80;
  v[21] = 0;
  v[30] = 0;
  // Zeros stand at 21 and 30; the earlier one must win, and the 0x80 at 17 must not pass for a
  // zero.
  EXPECT_EQ(ktl::ffi::detail::find_nul(v.data(), v.size()).unwrap(), 21u);
  std::vector<u8> w(40, 0x80);
  // Bytes with only the top bit set must not be reported as zeros.
  EXPECT_TRUE(ktl::ffi::detail::find_nul(w.data(), w.size()).is_none());
}

TEST(CStr, FromBytesWithNul) {
  struct Case {
    std::vector<u8> in;
    int expect;  // -1 ok, -2 not terminated, else interior position
  } cases[] = {
      {{'a', 'b', 'c', 0}, -1},
      {{0}, -1},
      {{'a', 'b', 'c'}, -2},
      {{}, -2},
      {{'a', 0, 'b', 'c', 0}, 1},
      {{0, 0}, 0},
  };
  for (const auto& c : cases) {
    auto r = CStr::from_bytes_with_nul(bytes_of(c.in));
    if (c.expect == -1) {
      ASSERT_TRUE(r.is_ok());
      CStr s = r.unwrap();
      EXPECT_EQ(s.count_bytes(), c.in.size() - 1);
      EXPECT_EQ(s.to_bytes_with_nul().len(), c.in.size());
      // The same address shows that the CStr is a view of the input and not a copy.
      EXPECT_EQ(static_cast<const void*>(s.as_ptr()), static_cast<const void*>(c.in.data()));
    } else if (c.expect == -2) {
      ASSERT_TRUE(r.is_err());
      EXPECT_EQ(r.unwrap_err(), FromBytesWithNulError::not_nul_terminated());
      EXPECT_EQ(text(ktl::to_string(r.unwrap_err())), "data provided is not nul terminated");
      EXPECT_EQ(text(ktl::format("{:?}", r.unwrap_err())), "NotNulTerminated");
    } else {
      ASSERT_TRUE(r.is_err());
      // Only the final byte may be nul, and the first one before it is reported: {'a', 0, 'b',
      // 'c', 0} gives 1 and {0, 0} gives 0.
      EXPECT_EQ(r.unwrap_err().position().unwrap(), usize(c.expect));
      EXPECT_EQ(text(ktl::to_string(r.unwrap_err())),
                "data provided contains an interior nul byte at byte position " + std::to_string(c.expect));
      EXPECT_EQ(text(ktl::format("{:?}", r.unwrap_err())),
                "InteriorNul { position: " + std::to_string(c.expect) + " }");
    }
  }
}

TEST(CStr, FromBytesUntilNul) {
  std::vector<u8> v = {'a', 'b', 0, 'c', 'd'};
  CStr s = CStr::from_bytes_until_nul(bytes_of(v)).unwrap();
  EXPECT_EQ(s.count_bytes(), 2u);
  EXPECT_STREQ(s.as_ptr(), "ab");
  // The view ends at the first nul: two text bytes plus the terminator, with 'c' and 'd' left out.
  EXPECT_EQ(s.to_bytes_with_nul().len(), 3u);

  std::vector<u8> none = {'a', 'b', 'c', 'd'};
  auto e = CStr::from_bytes_until_nul(bytes_of(none));
  ASSERT_TRUE(e.is_err());
  EXPECT_EQ(text(ktl::to_string(e.unwrap_err())), "data provided does not contain a nul");
  EXPECT_EQ(text(ktl::format("{:?}", e.unwrap_err())), "FromBytesUntilNulError(())");

  std::vector<u8> first = {0, 'x', 0};
  // A nul in front is a valid, empty string; the later nul is not looked at.
  EXPECT_TRUE(CStr::from_bytes_until_nul(bytes_of(first)).unwrap().is_empty());
}

TEST(CStr, FromPtrAndComparisons) {
  CStr a = CStr::from_ptr("abc");
  CStr b = CStr::from_ptr("abd");
  CStr p = CStr::from_ptr("ab");
  EXPECT_EQ(a.count_bytes(), 3u);
  EXPECT_EQ(a.to_bytes()[2], u8('c'));
  EXPECT_EQ(a.to_bytes_with_nul()[3], u8(0));
  EXPECT_TRUE(a < b);
  // A proper prefix orders before the longer string.
  EXPECT_TRUE(p < a);
  EXPECT_TRUE(a == CStr::from_ptr("abc"));
  EXPECT_TRUE(CStr().is_empty());
  // A default CStr points at a real terminator, so its pointer can be read.
  EXPECT_EQ(CStr().as_ptr()[0], 0);
}

TEST(CStr, DebugForm) {
  struct Case {
    std::vector<u8> in;
    const char* out;
  } cases[] = {
      {{'a', 'b'}, "\"ab\""},
      {{'\t', '\r', '\n', '\'', '"', '\\'}, "\"\\t\\r\\n\\'\\\"\\\\\""},
      {{0x01, 0x7F, 0x1B}, "\"\\x01\\x7f\\x1b\""},
      {{0xFF, 'a', 0xC3}, "\"\\xffa\\xc3\""},
      {{0xE2, 0x82, 'x'}, "\"\\xe2\\x82x\""},
      {{0xC3, 0xA9}, "\"\xC3\xA9\""},          // é is printable
      {{0xC2, 0x85}, "\"\\u{85}\""},           // C1 control is escaped
      {{0xED, 0xA0, 0x80}, "\"\\xed\\xa0\\x80\""},  // surrogate: three single bytes
      {{0xF0, 0x9F, 0x98, 0x80}, "\"\xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) {
    // The table leaves out the terminator, so it is added to a copy, which has to live as long as
    // s.
    std::vector<u8> with = c.in;
    with.push_back(0);
    CStr s = CStr::from_bytes_with_nul(bytes_of(with)).unwrap();
    EXPECT_EQ(text(ktl::format("{:?}", s)), c.out);
  }
}

TEST(CVoid, Debug) {
  ktl::ffi::c_void v{};
  EXPECT_EQ(text(ktl::format("{:?}", v)), "c_void");
  EXPECT_EQ(text(ktl::format("{:>10?}", v)), "c_void");  // no padding
}

}  // namespace

namespace {

TEST(CStr, ToStr) {
  std::vector<u8> ok = {'h', 0xC3, 0xA9, 0};
  auto s = CStr::from_bytes_with_nul(bytes_of(ok)).unwrap().to_str();
  ASSERT_TRUE(s.is_ok());
  EXPECT_EQ(s.unwrap(), ktl::str("h\u00E9"));
  // 0xE2 needs a continuation byte next and 0x28 is none, so the error starts after "ab" at 2 and
  // covers one byte.
  std::vector<u8> bad = {'a', 'b', 0xE2, 0x28, 0xA1, 0};
  auto e = CStr::from_bytes_with_nul(bytes_of(bad)).unwrap().to_str();
  ASSERT_TRUE(e.is_err());
  EXPECT_EQ(e.unwrap_err().valid_up_to(), 2u);
  EXPECT_EQ(e.unwrap_err().error_len().unwrap(), 1u);
  // The terminator is not part of the checked text: a truncated sequence
  // right before it is incomplete.
  std::vector<u8> cut = {0xE2, 0x82, 0};
  // No error length means the text ended in mid-character. Had the nul been checked too, it would
  // have made the sequence plainly invalid, with a length.
  EXPECT_TRUE(CStr::from_bytes_with_nul(bytes_of(cut)).unwrap().to_str().unwrap_err().error_len().is_none());
}

}  // namespace
