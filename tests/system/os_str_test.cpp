#include "ktl/system/ffi/os_str.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ktl/heap/fmt/format.hpp"
#include "ktl/system/ffi/nul_error.hpp"
#include "ktl/testing.hpp"  // a panic fails its test, the next test runs

using ktl::u8;
using ktl::usize;
using ktl::ffi::OsStr;
using ktl::ffi::OsString;

namespace {

std::string text(const ktl::String& s) { return std::string(s.as_str().sv()); }

// The view points into v and does not own it. With a braced argument the vector dies at the end of
// the full expression, so such callers copy with to_os_string() right there.
OsStr os(const std::vector<u8>& v) { return OsStr::from_bytes(ktl::Slice<const u8>(v.data(), v.size())); }

KTL_TEST(OsStr, ToStrAndLossy) {
  std::vector<u8> good = {'a', 0xC3, 0xA9};
  std::vector<u8> bad = {'a', 0xF0, 0x90, 0x80, 'b', 0x80, 0x80};
  EXPECT_EQ(os(good).to_str().unwrap(), ktl::str("a\u00E9"));
  EXPECT_TRUE(os(bad).to_str().is_none());
  auto e = os(bad).try_to_str();
  ASSERT_TRUE(e.is_err());
  EXPECT_EQ(e.unwrap_err().valid_up_to(), 1u);
  EXPECT_EQ(e.unwrap_err().error_len().unwrap(), 3u);
  EXPECT_TRUE(os(bad).to_string_lossy() == ktl::str("a\uFFFDb\uFFFD\uFFFD"));
  EXPECT_TRUE(os(bad).to_string_lossy().is_owned());
  ktl::CowStr g = os(good).to_string_lossy();
  EXPECT_TRUE(g == ktl::str("a\u00E9"));
  EXPECT_TRUE(g.is_borrowed());
  EXPECT_EQ(g.as_str().as_ptr(), good.data());
  EXPECT_TRUE(OsStr().to_str().unwrap().is_empty());
}

KTL_TEST(OsString, IntoStringGivesBackOnFailure) {
  OsString ok = OsString::from(ktl::str("fine"));
  const u8* p = ok.as_os_str().as_bytes().as_ptr();
  auto s = std::move(ok).into_string();
  ASSERT_TRUE(s.is_ok());
  EXPECT_EQ(s.unwrap(), ktl::str("fine"));
  EXPECT_EQ(s.unwrap().as_ptr(), p);

  OsString bad = OsString::from_vec(ktl::Vec<u8>{'x', 0xFF, 0});
  auto r = std::move(bad).into_string();
  ASSERT_TRUE(r.is_err());
  OsString back = std::move(r).unwrap_err();
  ASSERT_EQ(back.len(), 3u);
  EXPECT_EQ(back.as_os_str().as_bytes()[1], 0xFF);
  EXPECT_EQ(back.as_os_str().as_bytes()[2], 0);  // NUL is an ordinary byte here
}

KTL_TEST(OsStr, AsciiCaseMapping) {
  std::vector<u8> in = {'A', 'z', '0', 0xC3, 0x89, 0xFF, '[', '@', '`', '{'};
  OsString lo = os(in).to_ascii_lowercase();
  OsString up = os(in).to_ascii_uppercase();
  std::vector<u8> want_lo = {'a', 'z', '0', 0xC3, 0x89, 0xFF, '[', '@', '`', '{'};
  std::vector<u8> want_up = {'A', 'Z', '0', 0xC3, 0x89, 0xFF, '[', '@', '`', '{'};
  EXPECT_TRUE(lo == os(want_lo));
  EXPECT_TRUE(up == os(want_up));
  EXPECT_EQ(lo.capacity(), in.size());
  EXPECT_TRUE(os(in).eq_ignore_ascii_case(up.as_os_str()));
  EXPECT_FALSE(os(in).is_ascii());
  EXPECT_TRUE(OsStr(ktl::str("abc")).is_ascii());
  OsString m = OsString::from(ktl::str("MiXeD"));
  m.make_ascii_lowercase();
  EXPECT_TRUE(m == ktl::str("mixed"));
  m.make_ascii_uppercase();
  EXPECT_TRUE(m == ktl::str("MIXED"));
}

KTL_TEST(OsString, BoxedRoundTrip) {
  OsString s = OsString::with_capacity(32);
  s.push(OsStr(ktl::str("abc")));
  OsStr view = s;
  const u8* before = view.as_bytes().as_ptr();
  ktl::Box<OsStr> b = std::move(s).into_boxed_os_str();
  EXPECT_EQ(b.len(), 3u);
  EXPECT_TRUE(*b == ktl::str("abc"));
  (void)before;  // the shrink may move the bytes
  const u8* boxed = (*b).as_bytes().as_ptr();
  OsString again = std::move(b).into_os_string();
  EXPECT_EQ(again.as_os_str().as_bytes().as_ptr(), boxed);  // no copy
  EXPECT_EQ(again.capacity(), 3u);
  EXPECT_EQ(b.len(), 0u);

  ktl::Box<OsStr> empty = OsString::with_capacity(10).into_boxed_os_str();
  EXPECT_EQ(empty.len(), 0u);
  EXPECT_EQ(std::move(empty).into_os_string().capacity(), 0u);
  ktl::Box<OsStr> copy = ktl::Box<OsStr>::from(OsStr(ktl::str("xy")));
  EXPECT_EQ(text(ktl::format("{:?}", copy)), "\"xy\"");
}

KTL_TEST(OsString, IsATextSink) {
  OsString s = OsString::from(ktl::str("n="));
  ASSERT_TRUE(ktl::write(s, "{}-{:>3}", 5, "x").is_ok());
  EXPECT_TRUE(s == ktl::str("n=5-  x"));
  OsString from_string = OsString::from(ktl::String::from("moved"));
  EXPECT_TRUE(from_string == ktl::str("moved"));
}

KTL_TEST(OsStr, DisplayLossyAndPadding) {
  struct Case {
    std::vector<u8> in;
    const char* spec;
    std::string out;
  } cases[] = {
      {{'a', 0xFF, 'b'}, "{}", "a\uFFFDb"},
      {{'a', 0xFF, 'b'}, "{:5}", "a\uFFFDb    "},  // only the final b is padded
      {{'a', 0xFF, 'b'}, "{:>5}", "a\uFFFD    b"},
      {{'a', 'b', 'c'}, "{:>5}", "  abc"},            // valid: the whole text
      {{'a', 'b', 'c'}, "{:.2}", "ab"},
      {{'a', 0xFF}, "{:>5}", "a\uFFFD"},              // ends invalid: no padding
      {{}, "{:*^4}", "****"},                         // empty: padded empty text
      {{0xE2, 0x82, 'x', 0xF0, 0x90}, "{}", "\uFFFDx\uFFFD"},
  };
  for (const auto& c : cases) {
    OsStr s = os(c.in);
    std::string spec = c.spec;
    std::string got;
    if (spec == "{}") got = text(ktl::format("{}", s.display()));
    else if (spec == "{:5}") got = text(ktl::format("{:5}", s.display()));
    else if (spec == "{:>5}") got = text(ktl::format("{:>5}", s.display()));
    else if (spec == "{:.2}") got = text(ktl::format("{:.2}", s.display()));
    else got = text(ktl::format("{:*^4}", s.display()));
    EXPECT_EQ(got, c.out) << spec;
    // The platform records display the same way.
    if (spec == "{}") {
      EXPECT_EQ(text(ktl::format("{}", s.as_inner())), c.out);
    }
  }
  OsString owned = os({'a', 0xFF, 'b'}).to_os_string();
  EXPECT_EQ(text(ktl::format("{:5}", owned.as_inner())), "a\uFFFDb    ");
}

KTL_TEST(OsStr, DebugIsLossyDebugForm) {
  std::vector<u8> in = {'a', '"', '\n', 0xFF, 0xC3, 0xA9, 0xE2, 0x82};
  std::string want = "\"a\\\"\\n\\xFF\u00E9\\xE2\\x82\"";
  EXPECT_EQ(text(ktl::format("{:?}", os(in))), want);
  EXPECT_EQ(text(ktl::format("{:?}", os(in).to_os_string())), want);
  EXPECT_EQ(text(ktl::format("{:?}", os(in).display())), want);
  EXPECT_EQ(text(ktl::format("{:?}", os(in).as_inner())), want);
  ktl::ffi::OsString owned = os(in).to_os_string();
  EXPECT_EQ(text(ktl::format("{:?}", owned.as_inner())), want);
}

KTL_TEST(OsString, TruncateAtBoundaries) {
  struct Case {
    std::vector<u8> in;
    usize at;
  } ok[] = {
      {{'a', 0xFF}, 1},                    // ASCII then invalid
      {{0xFF, 'a'}, 1},                    // invalid then ASCII
      {{0xC3, 0xA9, 0xC3, 0xA9}, 2},       // between two characters
      {{0xFF, 0xC3, 0xA9}, 1},             // a valid character starts here
      {{0xC3, 0xA9, 0xFF}, 2},             // a valid character ends here
      {{0xF0, 0x9F, 0x98, 0x80, 0x80}, 4}, // after a 4-byte character
      {{'a', 'b'}, 2},
      {{'a', 'b'}, 0},
  };
  for (const auto& c : ok) {
    OsString s = os(c.in).to_os_string();
    s.truncate(c.at);
    EXPECT_EQ(s.len(), c.at);
  }
}

KTL_TEST(OsStringDeathTest, TruncatePanics) {
  OsString e = os({0xC3, 0xA9}).to_os_string();
  EXPECT_DEATH(e.truncate(1), "byte index 1 is not an OsStr boundary");
  OsString ff = os({0xFF, 0xFF}).to_os_string();
  EXPECT_DEATH(ff.truncate(1), "byte index 1 is not an OsStr boundary");
  OsString four = os({'a', 0xF0, 0x9F, 0x98, 0x80}).to_os_string();
  EXPECT_DEATH(four.truncate(3), "byte index 3 is not an OsStr boundary");
  OsString shortish = os({'a', 'b'}).to_os_string();
  EXPECT_DEATH(shortish.truncate(3), "mid > len");
}

KTL_TEST(OsStr, SliceEncodedBytes) {
  std::vector<u8> in = {'a', 0xC3, 0xA9, 'b'};
  OsStr s = os(in);
  EXPECT_TRUE(s.slice_encoded_bytes(1, 3) == ktl::str("\u00E9"));
  EXPECT_TRUE(s.slice_encoded_bytes(0, 4) == s);
  EXPECT_TRUE(s.slice_encoded_bytes(4, 4).is_empty());
}

KTL_TEST(OsStrDeathTest, SliceEncodedBytesPanics) {
  std::vector<u8> in = {'a', 0xC3, 0xA9, 'b'};
  OsStr s = os(in);
  EXPECT_DEATH(s.slice_encoded_bytes(2, 4), "byte index 2 is not an OsStr boundary");
  EXPECT_DEATH(s.slice_encoded_bytes(0, 5), "mid > len");
}

KTL_TEST(OsStr, Comparisons) {
  EXPECT_TRUE(OsStr(ktl::str("abc")) < OsStr(ktl::str("abd")));
  EXPECT_TRUE(OsStr(ktl::str("ab")) < OsStr(ktl::str("abc")));
  EXPECT_TRUE(OsStr(ktl::str("x")) == ktl::str("x"));
  OsString a = OsString::from(ktl::str("q"));
  EXPECT_TRUE(a.clone() == a);
}

}  // namespace

namespace {

KTL_TEST(NulError, IntoIoError) {
  const u8 in[] = {'a', 0, 'b'};
  auto e = ktl::ffi::CString::create(ktl::Slice<const u8>(in)).unwrap_err();
  ktl::io::Error io = ktl::ffi::into_io_error(std::move(e));
  EXPECT_EQ(io.kind(), ktl::io::ErrorKind::InvalidInput);
  EXPECT_EQ(text(ktl::to_string(io)), "data provided contains a nul byte");
}

}  // namespace
