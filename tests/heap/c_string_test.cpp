#include "ktl/heap/ffi/c_string.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ktl/heap/fmt/format.hpp"
#include "ktl/testing.hpp"  // a panic fails its test, the next test runs

using ktl::u8;
using ktl::usize;
using ktl::Vec;
using ktl::ffi::CStr;
using ktl::ffi::CString;
using ktl::ffi::FromVecWithNulError;

namespace {

// Copies the characters into a std::string, so the result stays valid after the temporary
// ktl::String passed in by most callers is destroyed.
std::string text(const ktl::String& s) { return std::string(s.as_str().sv()); }

Vec<u8> vec_of(std::initializer_list<u8> b) { return Vec<u8>(b); }

KTL_TEST(CString, CreateEmptyIsOneZeroByte) {
  u8 none[1];
  CString c = CString::create(ktl::Slice<const u8>(none, 0)).unwrap();
  EXPECT_EQ(c.count_bytes(), 0u);
  EXPECT_EQ(c.as_bytes_with_nul().len(), 1u);
  EXPECT_EQ(c.as_ptr()[0], 0);
  Vec<u8> raw = std::move(c).into_bytes_with_nul();
  EXPECT_EQ(raw.len(), 1u);
  EXPECT_EQ(raw.capacity(), 1u);

  CString d;
  EXPECT_EQ(d.as_bytes_with_nul().len(), 1u);
  EXPECT_EQ(d.as_ptr()[0], 0);
}

KTL_TEST(CString, CreateCopiesOnceAndTerminates) {
  CString c = CString::create(ktl::str("hello")).unwrap();
  EXPECT_STREQ(c.as_ptr(), "hello");
  EXPECT_EQ(c.count_bytes(), 5u);
  Vec<u8> with = std::move(c).into_bytes_with_nul();
  EXPECT_EQ(with.len(), 6u);
  EXPECT_EQ(with.capacity(), 6u);  // exactly n+1: no growth for the terminator
  EXPECT_EQ(with[5], 0);
}

KTL_TEST(CString, CreateInteriorNul) {
  struct Case {
    std::vector<u8> in;
    usize pos;
  } cases[] = {
      {{'a', 0, 'b'}, 1},
      {{0}, 0},
      {std::vector<u8>(40, 'x'), 99},  // no NUL, long input
  };
  cases[2].in[33] = 0;
  cases[2].pos = 33;
  for (const auto& c : cases) {
    auto r = CString::create(ktl::Slice<const u8>(c.in.data(), c.in.size()));
    ASSERT_TRUE(r.is_err());
    auto e = std::move(r).unwrap_err();
    EXPECT_EQ(e.nul_position(), c.pos);
    EXPECT_EQ(text(ktl::to_string(e)),
              "nul byte found in provided data at position: " + std::to_string(c.pos));
    Vec<u8> back = std::move(e).into_vec();
    ASSERT_EQ(back.len(), c.in.size());
    EXPECT_EQ(back.capacity(), c.in.size() + 1);
    for (usize i = 0; i < back.len(); ++i) EXPECT_EQ(back[i], c.in[i]);
  }
}

KTL_TEST(CString, NulErrorDebugIsTupleOfPositionAndBytes) {
  const u8 in[] = {'a', 0, 'b'};
  auto e = CString::create(ktl::Slice<const u8>(in)).unwrap_err();
  EXPECT_EQ(text(ktl::format("{:?}", e)), "NulError(1, [97, 0, 98])");
  EXPECT_EQ(text(ktl::format("{:#?}", e)), "NulError(\n    1,\n    [\n        97,\n        0,\n        98,\n    ],\n)");
}

KTL_TEST(CString, FromVecWithNul) {
  {
    Vec<u8> v = vec_of({'a', 'b', 0});
    v.reserve(20);
    CString c = CString::from_vec_with_nul(std::move(v)).unwrap();
    EXPECT_STREQ(c.as_ptr(), "ab");
    Vec<u8> back = std::move(c).into_bytes_with_nul();
    EXPECT_EQ(back.capacity(), 3u);  // shrunk to its length
  }
  {
    auto e = CString::from_vec_with_nul(vec_of({'a', 'b'})).unwrap_err();
    EXPECT_EQ(e.kind(), FromVecWithNulError::Kind::NotNulTerminated);
    EXPECT_TRUE(e.position().is_none());
    EXPECT_EQ(e.as_bytes().len(), 2u);
    EXPECT_EQ(text(ktl::to_string(e)), "data provided is not nul terminated");
    EXPECT_EQ(text(ktl::format("{:?}", e)),
              "FromVecWithNulError { error_kind: NotNulTerminated, bytes: [97, 98] }");
  }
  {
    auto e = CString::from_vec_with_nul(vec_of({'a', 0, 'b', 0})).unwrap_err();
    EXPECT_EQ(e.kind(), FromVecWithNulError::Kind::InteriorNul);
    EXPECT_EQ(e.position().unwrap(), 1u);
    EXPECT_EQ(text(ktl::to_string(e)), "data provided contains an interior nul byte at pos 1");
    EXPECT_EQ(text(ktl::format("{:?}", e)),
              "FromVecWithNulError { error_kind: InteriorNul(1), bytes: [97, 0, 98, 0] }");
    Vec<u8> back = std::move(e).into_bytes();
    EXPECT_EQ(back.len(), 4u);
  }
}

KTL_TEST(CString, FromVecUncheckedGrowsByOneAndShrinks) {
  Vec<u8> full = Vec<u8>::with_capacity(3);
  full.extend_from_slice(ktl::Slice<const u8>(reinterpret_cast<const u8*>("abc"), 3));
  CString c = CString::from_vec_unchecked(std::move(full));
  EXPECT_STREQ(c.as_ptr(), "abc");
  EXPECT_EQ(std::move(c).into_bytes_with_nul().capacity(), 4u);

  Vec<u8> roomy = Vec<u8>::with_capacity(50);
  roomy.push('z');
  CString d = CString::from_vec_unchecked(std::move(roomy));
  EXPECT_EQ(std::move(d).into_bytes_with_nul().capacity(), 2u);

  Vec<u8> w = vec_of({'q', 0});
  w.reserve(10);
  CString e = CString::from_vec_with_nul_unchecked(std::move(w));
  EXPECT_STREQ(e.as_ptr(), "q");
  EXPECT_EQ(std::move(e).into_bytes_with_nul().capacity(), 2u);
}

KTL_TEST(CString, IntoBytesKeepsAllocation) {
  CString c = CString::create(ktl::str("xyz")).unwrap();
  const u8* p = reinterpret_cast<const u8*>(c.as_ptr());
  Vec<u8> b = std::move(c).into_bytes();
  EXPECT_EQ(b.len(), 3u);
  EXPECT_EQ(b.capacity(), 4u);
  EXPECT_EQ(b.as_ptr(), p);
}

KTL_TEST(CString, RawRoundTrip) {
  CString c = CString::create(ktl::str("round trip")).unwrap();
  char* raw = std::move(c).into_raw();
  EXPECT_STREQ(raw, "round trip");
  CString back = CString::from_raw(raw);
  EXPECT_EQ(back.count_bytes(), 10u);
  EXPECT_EQ(back.as_ptr(), raw);
}

KTL_TEST(CString, CopiesAndCloneInto) {
  CString a = CString::create(ktl::str("alpha")).unwrap();
  CString b = a.clone();
  EXPECT_TRUE(a == b);
  EXPECT_NE(a.as_ptr(), b.as_ptr());
  CString from_view = ktl::ffi::to_owned(CStr::from_ptr("view"));
  EXPECT_STREQ(from_view.as_ptr(), "view");

  CString target = CString::create(ktl::str("a much longer target")).unwrap();
  a.clone_into(target);
  EXPECT_STREQ(target.as_ptr(), "alpha");
  EXPECT_EQ(std::move(target).into_bytes_with_nul().capacity(), 6u);
  CString small;
  b.clone_into(small);
  EXPECT_STREQ(small.as_ptr(), "alpha");
  EXPECT_TRUE(CString::create(ktl::str("b")).unwrap() > a);
}

KTL_TEST(CString, MoveAssignClearsOldValue) {
  CString a = CString::create(ktl::str("one")).unwrap();
  CString b = CString::create(ktl::str("two")).unwrap();
  a = std::move(b);
  EXPECT_STREQ(a.as_ptr(), "two");
}

KTL_TEST(CString, Debug) {
  const u8 in[] = {'a', 0xFF, '\n'};
  CString c = CString::create(ktl::Slice<const u8>(in)).unwrap();
  EXPECT_EQ(text(ktl::format("{:?}", c)), "\"a\\xff\\n\"");
}

}  // namespace

namespace {

KTL_TEST(CString, IntoStringReusesAllocation) {
  CString c = CString::create(ktl::str("caf\u00E9")).unwrap();
  const u8* p = reinterpret_cast<const u8*>(c.as_ptr());
  auto s = std::move(c).into_string();
  ASSERT_TRUE(s.is_ok());
  ktl::String str = std::move(s).unwrap();
  EXPECT_EQ(str, ktl::str("caf\u00E9"));
  EXPECT_EQ(str.as_ptr(), p);
}

KTL_TEST(CString, IntoStringFailureGivesBackTheCString) {
  const u8 in[] = {0xFF};
  CString c = CString::create(ktl::Slice<const u8>(in)).unwrap();
  const char* p = c.as_ptr();
  auto r = std::move(c).into_string();
  ASSERT_TRUE(r.is_err());
  auto e = std::move(r).unwrap_err();
  EXPECT_EQ(e.utf8_error().valid_up_to(), 0u);
  EXPECT_EQ(e.utf8_error().error_len().unwrap(), 1u);
  EXPECT_EQ(text(ktl::to_string(e)), "C string contained non-utf8 bytes");
  EXPECT_EQ(text(ktl::format("{:?}", e)),
            "IntoStringError { inner: \"\\xff\", error: Utf8Error { valid_up_to: 0, error_len: Some(1) } }");
  CString back = std::move(e).into_cstring();
  EXPECT_EQ(back.as_ptr(), p);
  EXPECT_EQ(back.as_bytes_with_nul().len(), 2u);
  EXPECT_EQ(back.as_bytes()[0], 0xFF);
}

KTL_TEST(CString, ToStrAndLossy) {
  const u8 in[] = {'a', 0xF0, 0x90, 0x80, 'b', 0x80, 0x80};
  CString c = CString::create(ktl::Slice<const u8>(in)).unwrap();
  EXPECT_TRUE(c.to_str().is_err());
  EXPECT_TRUE(c.to_string_lossy() == ktl::str("a\uFFFDb\uFFFD\uFFFD"));
  EXPECT_TRUE(c.to_string_lossy().is_owned());
  EXPECT_TRUE(ktl::ffi::to_string_lossy(c.as_c_str()) == ktl::str("a\uFFFDb\uFFFD\uFFFD"));
  CString ok = CString::create(ktl::str("fine")).unwrap();
  EXPECT_EQ(ok.to_str().unwrap(), ktl::str("fine"));
  ktl::CowStr borrowed = ok.to_string_lossy();
  EXPECT_TRUE(borrowed.is_borrowed());
  EXPECT_EQ(borrowed.as_str().as_ptr(), reinterpret_cast<const u8*>(ok.as_ptr()));
  EXPECT_TRUE(borrowed == ktl::str("fine"));
}

}  // namespace

namespace {

KTL_TEST(BoxedCStr, RoundTripsWithoutCopy) {
  ktl::Box<CStr> empty;
  EXPECT_EQ((*empty).count_bytes(), 0u);
  EXPECT_EQ((*empty).as_ptr()[0], 0);

  CString c = CString::create(ktl::str("boxed")).unwrap();
  const char* p = c.as_ptr();
  ktl::Box<CStr> b = std::move(c).into_boxed_c_str();
  EXPECT_EQ(b.as_c_str().as_ptr(), p);
  EXPECT_EQ(text(ktl::format("{:?}", b)), "\"boxed\"");
  CString back = std::move(b).into_c_string();
  EXPECT_EQ(back.as_ptr(), p);
  EXPECT_STREQ(back.as_ptr(), "boxed");

  ktl::Box<CStr> copy = ktl::ffi::to_boxed(CStr::from_ptr("copy"));
  EXPECT_STREQ(copy.as_c_str().as_ptr(), "copy");
  ktl::Box<CStr> other = copy.clone();
  EXPECT_NE(other.as_c_str().as_ptr(), copy.as_c_str().as_ptr());
  other = std::move(copy);
  EXPECT_STREQ(other.as_c_str().as_ptr(), "copy");
}

}  // namespace
