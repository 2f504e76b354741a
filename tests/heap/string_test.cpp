#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ktl/foundation/str/all.hpp"
#include "ktl/heap/fmt/format.hpp"
#include "ktl/heap/string.hpp"
#include "ktl/testing.hpp"  // a panic fails its test, the next test runs
#include "tests/foundation/str_utf8_reference.hpp"

namespace {

using ktl::str;
using ktl::String;
using Bytes = std::vector<uint8_t>;

// Makes an owned copy for the functions that consume their input. Sl below only borrows, so its
// vector must outlive the slice; a braced list passed to it lasts just until the end of the full
// expression.
ktl::Vec<ktl::u8> V(const Bytes& b) {
  return ktl::Vec<ktl::u8>::from_slice(ktl::Slice<const ktl::u8>(b.data(), b.size()));
}
ktl::Slice<const ktl::u8> Sl(const Bytes& b) { return ktl::Slice<const ktl::u8>(b.data(), b.size()); }
std::string Std(str s) { return std::string(s.sv()); }

KTL_TEST(StringFromUtf8, TakesValidBytesAndReturnsInvalidOnes) {
  auto ok = String::from_utf8(V({'h', 0xC3, 0xA9}));
  ASSERT_TRUE(ok.is_ok());
  EXPECT_EQ(ok.ok_ref(), str("h\xC3\xA9"));

  Bytes bad = {'a', 0xE2, 0x28, 0xA1};
  auto r = String::from_utf8(V(bad));
  ASSERT_TRUE(r.is_err());
  const ktl::FromUtf8Error& e = r.err_ref();
  EXPECT_EQ(e.as_bytes(), Sl(bad));
  EXPECT_EQ(e.utf8_error().valid_up_to(), 1u);
  EXPECT_EQ(ktl::format("{}", e), str("invalid utf-8 sequence of 1 bytes from index 1"));
  EXPECT_EQ(ktl::format("{:?}", e),
            str("FromUtf8Error { bytes: [97, 226, 40, 161], error: Utf8Error { valid_up_to: 1, "
                "error_len: Some(1) } }"));
  String repaired = std::move(r).unwrap_err().into_utf8_lossy();
  EXPECT_EQ(repaired, str("a\xEF\xBF\xBD(\xEF\xBF\xBD"));
}

KTL_TEST(StringFromUtf8Lossy, BorrowsValidInputAndRepairsTheRest) {
  Bytes valid = {'a', 0xC3, 0xA9};
  ktl::CowStr c = String::from_utf8_lossy(Sl(valid));
  EXPECT_TRUE(c.is_borrowed());
  EXPECT_EQ(c.as_str().as_ptr(), valid.data());
  EXPECT_TRUE(String::from_utf8_lossy(Sl({})).is_borrowed());

  struct Case { Bytes in; std::string want; };
  const Case cases[] = {
      {{0x61, 0xF0, 0x90, 0x80, 0x62}, "a\xEF\xBF\xBD" "b"},
      {{0x61, 0x80, 0x80, 0x62}, "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
      {{0xE2, 0x82}, "\xEF\xBF\xBD"},
      {{0xED, 0xA0, 0x80}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& k : cases) {
    ktl::CowStr r = String::from_utf8_lossy(Sl(k.in));
    EXPECT_TRUE(r.is_owned());
    EXPECT_EQ(Std(r.as_str()), k.want);
    EXPECT_EQ(Std(String::from_utf8_lossy_owned(V(k.in))), k.want);
  }
  std::mt19937_64 rng(77);
  for (int round = 0; round < 2000; ++round) {
    Bytes v = utf8_ref::random_text(rng, rng() % 120);
    ASSERT_EQ(Std(String::from_utf8_lossy(Sl(v))), utf8_ref::lossy(v));
  }
}

KTL_TEST(StringFromUtf8Lossy, OwnedFormReusesAValidBuffer) {
  ktl::Vec<ktl::u8> v = V({'o', 'k'});
  const ktl::u8* p = v.as_ptr();
  String s = String::from_utf8_lossy_owned(std::move(v));
  EXPECT_EQ(s.as_ptr(), p);
  ktl::Vec<ktl::u8> good = V({'f', 'i', 'n', 'e'});
  const ktl::u8* gp = good.as_ptr();
  auto ok = String::from_utf8(std::move(good));
  EXPECT_EQ(ok.ok_ref().as_ptr(), gp);
}

KTL_TEST(StringFromUtf16, StrictAndLossy) {
  using U = std::vector<ktl::u16>;
  auto from = [](const U& u) { return String::from_utf16(ktl::Slice<const ktl::u16>(u.data(), u.size())); };
  auto lossy = [](const U& u) { return String::from_utf16_lossy(ktl::Slice<const ktl::u16>(u.data(), u.size())); };
  EXPECT_TRUE(from({0xD800}).is_err());
  EXPECT_TRUE(from({0xDC00, 0x41}).is_err());
  EXPECT_TRUE(from({0xD800, 0x41}).is_err());
  EXPECT_EQ(from({0xD83D, 0xDE00}).unwrap(), str("\xF0\x9F\x98\x80"));
  EXPECT_EQ(from({0x68, 0xE9, 0x20AC}).unwrap(), str("h\xC3\xA9\xE2\x82\xAC"));
  EXPECT_EQ(from({}).unwrap(), str(""));
  EXPECT_EQ(lossy({0xDC00, 0x41}), str("\xEF\xBF\xBD" "A"));
  EXPECT_EQ(lossy({0xD800, 0x41}), str("\xEF\xBF\xBD" "A"));
  EXPECT_EQ(lossy({0xD800, 0xD800, 0xDC00}), str("\xEF\xBF\xBD\xF0\x90\x80\x80"));
  EXPECT_EQ(lossy({0x41, 0xD800}), str("A\xEF\xBF\xBD"));
  EXPECT_EQ(ktl::format("[{:>40}]", from({0xD800}).unwrap_err()),
            str("[    invalid utf-16: lone surrogate found]"));

  // every unit pattern round-trips through encode_utf16
  std::mt19937_64 rng(4);
  for (int round = 0; round < 500; ++round) {
    U units;
    for (int k = rng() % 20; k > 0; --k) {
      ktl::u16 choices[] = {0x41, 0xE9, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xFFFF, 0x20AC};
      units.push_back(choices[rng() % 8]);
    }
    auto r = from(units);
    String l = lossy(units);
    if (r.is_ok()) {
      EXPECT_EQ(r.ok_ref(), l.as_str());
      U back;
      for (ktl::u16 u : r.ok_ref().as_str().encode_utf16()) back.push_back(u);
      EXPECT_EQ(back, units);
    }
  }
}

KTL_TEST(StringFromUtf16, ByteOrders) {
  Bytes be = {0xD8, 0x3D, 0xDE, 0x00, 0x00, 0x41};
  Bytes le = {0x3D, 0xD8, 0x00, 0xDE, 0x41, 0x00};
  EXPECT_EQ(String::from_utf16be(Sl(be)).unwrap(), str("\xF0\x9F\x98\x80" "A"));
  EXPECT_EQ(String::from_utf16le(Sl(le)).unwrap(), str("\xF0\x9F\x98\x80" "A"));
  EXPECT_TRUE(String::from_utf16le(Sl({0x41, 0x00, 0x42})).is_err());
  EXPECT_TRUE(String::from_utf16be(Sl({0x00})).is_err());
  EXPECT_TRUE(String::from_utf16be(Sl({0xDC, 0x00})).is_err());
  EXPECT_EQ(String::from_utf16le_lossy(Sl({0x41, 0x00, 0x42})), str("A\xEF\xBF\xBD"));
  EXPECT_EQ(String::from_utf16be_lossy(Sl({0xDC, 0x00, 0x00, 0x41, 0x00})), str("\xEF\xBF\xBD" "A\xEF\xBF\xBD"));
  EXPECT_EQ(String::from_utf16be_lossy(Sl({})), str(""));
}

KTL_TEST(StringIterators, DrainIntoCharsAndTheirDebugForms) {
  String s = String::from("h\xC3\xA9llo world");
  {
    ktl::Drain d = s.drain(1, 5);
    EXPECT_EQ(ktl::format("{:?}", d), str("Drain(\"\xC3\xA9ll\")"));
    EXPECT_EQ(d.next().unwrap(), U'\u00E9');
    EXPECT_EQ(d.next_back().unwrap(), U'l');
    EXPECT_EQ(ktl::format("{:?}", d), str("Drain(\"l\")"));
  }
  EXPECT_EQ(s, str("ho world"));
  {
    std::u32string got;
    for (char32_t c : s.drain(2, 8)) got += c;
    EXPECT_EQ(got, U" world");
  }
  EXPECT_EQ(s, str("ho"));
  EXPECT_DEATH({ String t = String::from("h\xC3\xA9"); (void)t.drain(0, 2); }, "byte index 2 is not a char boundary");

  ktl::IntoChars it = String::from("a\"\xC3\xA9z").into_chars();
  EXPECT_EQ(it.next().unwrap(), U'a');
  EXPECT_EQ(it.next_back().unwrap(), U'z');
  EXPECT_EQ(ktl::format("{:?}", it), str("IntoChars(\"\\\"\xC3\xA9\")"));
  ktl::IntoChars moved = std::move(it);
  EXPECT_EQ(moved.next().unwrap(), U'"');
  EXPECT_EQ(moved.next().unwrap(), U'\u00E9');
  EXPECT_TRUE(moved.next().is_none());
}

KTL_TEST(StringFormatting, DisplayPadsAndDebugQuotes) {
  String s = String::from("h\xC3\xA9");
  EXPECT_EQ(ktl::format("[{}]", s), str("[h\xC3\xA9]"));
  EXPECT_EQ(ktl::format("[{:>4}]", s), str("[  h\xC3\xA9]"));
  EXPECT_EQ(ktl::format("[{:-^6.1}]", s), str("[--h---]"));
  EXPECT_EQ(ktl::format("{:?}", String::from("a\"\n")), str("\"a\\\"\\n\""));
  EXPECT_EQ(ktl::format("{}", String::from_utf8_lossy(Sl({'x', 0xFF}))), str("x\xEF\xBF\xBD"));
}

KTL_TEST(StringEdits, PopAndTruncate) {
  String s = String::from("a\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(s.pop().unwrap(), U'\U0001F600');
  EXPECT_EQ(s.pop().unwrap(), U'\u00E9');
  EXPECT_EQ(s, str("a"));
  s.truncate(5);
  EXPECT_EQ(s, str("a"));
  s.truncate(0);
  EXPECT_TRUE(s.pop().is_none());
  EXPECT_DEATH({ String t = String::from("h\xC3\xA9"); t.truncate(2); }, "byte index 2 is not a char boundary");
}

}  // namespace

KTL_TEST(StringInVec, GrowthMovesStringsIntact) {
  ktl::Vec<ktl::String> v;
  for (int i = 0; i < 200; ++i) v.push(ktl::format("item {}", i));
  for (int i = 0; i < 200; ++i) ASSERT_EQ(v[static_cast<ktl::usize>(i)].as_str().sv(), "item " + std::to_string(i));
  v[7].push_str(" more");  // the moved strings still own their buffers
  EXPECT_EQ(v[7].as_str().sv(), "item 7 more");
}
