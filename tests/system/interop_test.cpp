// ktl meets the standard library: conversions, formatting of std types,
// slices of std containers, and ktl iterators in std::ranges and views.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ktl/std.hpp"
#include "tests/support/child.hpp"

namespace {

using ktl::str;

// Copies through the string_view conversion, so the result owns its text and gtest can compare and
// print it.
std::string fmt_s(const ktl::String& s) { return std::string(std::string_view(s)); }

TEST(Interop, StringViewConversions) {
  str s = "héllo";
  std::string_view sv = s;  // free
  EXPECT_EQ(sv, "héllo");
  ktl::String owned = ktl::String::from("abc");
  std::string_view osv = owned;
  EXPECT_EQ(osv, "abc");
  // From std::string_view after the UTF-8 check.
  EXPECT_EQ(str::from_utf8(std::string_view("ok")).unwrap(), str("ok"));
  // 0xFF is invalid anywhere in UTF-8, so the valid prefix is the single byte before it.
  auto bad = str::from_utf8(std::string_view("a\xff", 2));
  ASSERT_TRUE(bad.is_err());
  EXPECT_EQ(bad.err_ref().valid_up_to(), 1u);
  // Ordering of String and str.
  EXPECT_TRUE(ktl::String::from("a") < ktl::String::from("b"));
  EXPECT_TRUE(owned == str("abc"));
  std::vector<ktl::String> names;
  names.push_back(ktl::String::from("b"));
  names.push_back(ktl::String::from("a"));
  // std::ranges::sort requires String to be movable and totally ordered, so this line also checks
  // those properties at compile time.
  std::ranges::sort(names);
  EXPECT_EQ(names[0].as_str(), str("a"));
}

TEST(Interop, StdTypesFormat) {
  // The formatting runs while the table is initialised; the loop only compares. An invalid byte in
  // a std::string_view is expected as EF BF BD, the UTF-8 form of U+FFFD, not as an error.
  struct Case {
    ktl::String got;
    const char* want;
  } cases[] = {
      {ktl::format("{} {:?}", std::string_view("a\"b"), std::string_view("a\"b")), "a\"b \"a\\\"b\""},
      {ktl::format("{:>4}|{:?}", std::string("ab"), std::string("é")), "  ab|\"é\""},
      {ktl::format("{}", std::string_view("a\xff", 2)), "a\xef\xbf\xbd"},
      {ktl::format("{} {:?} {:?}", 'x', 'y', '\n'), "x 'y' '\\n'"},
      {ktl::format("{:?}", std::pair(1, std::string_view("a"))), "(1, \"a\")"},
      {ktl::format("{:?}", std::tuple(1, 'c', std::string("s"))), "(1, 'c', \"s\")"},
      {ktl::format("{:?}", std::vector<int>{1, 2, 3}), "[1, 2, 3]"},
      {ktl::format("{:#?}", std::vector<int>{1}), "[\n    1,\n]"},
      {ktl::format("{:?}", std::span<const int>()), "[]"},
      {ktl::format("{:?} {:?}", std::optional<int>(4), std::optional<int>()), "Some(4) None"},
  };
  for (const Case& c : cases) EXPECT_EQ(fmt_s(c.got), c.want);
}

TEST(Interop, SlicesOfStdContainers) {
  std::vector<int> v{1, 2, 3};
  ktl::Slice<int> s(v);
  // The slice refers to the vector's own storage, so the write shows in v. The same change
  // explains the 10 in the last check of this test.
  s[0] = 10;
  EXPECT_EQ(v[0], 10);
  ktl::Slice<const int> c(v);
  EXPECT_EQ(c.len(), 3u);
  std::array<ktl::u8, 2> a{7, 8};
  EXPECT_EQ(ktl::Slice<const ktl::u8>(a)[1], 8);
  std::span<const int> sp(v);
  EXPECT_EQ(ktl::Slice<const int>(sp).len(), 3u);
  std::string text = "xyz";
  EXPECT_EQ(ktl::Slice<const char>(text).len(), 3u);
  EXPECT_EQ(fmt_s(ktl::format("{:?}", ktl::Slice<const int>(v))), "[10, 2, 3]");
}

TEST(Interop, IteratorsInRangesAndViews) {
  // These checks run at compile time. The range concepts are what let the pipelines below accept
  // ktl iterators directly.
  static_assert(std::input_iterator<decltype(str("").split(U',').begin())>);
  static_assert(std::ranges::input_range<ktl::Split<char32_t>>);
  static_assert(std::ranges::view<ktl::Split<char32_t>>);
  static_assert(std::ranges::view<ktl::Lines>);
  // Views over a prvalue iterator.
  std::vector<std::size_t> lens;
  // The two adjacent commas enclose an empty piece, which split keeps: lengths 1, 2, 0, 3.
  for (std::size_t n : str("a,bb,,ccc").split(U',') | std::views::transform([](str p) { return p.len(); }))
    lens.push_back(n);
  EXPECT_EQ(lens, (std::vector<std::size_t>{1, 2, 0, 3}));
  // Whitespace splitting yields x, yy and zzz, two of which are longer than one byte.
  auto words = str("x yy zzz").split_whitespace();
  EXPECT_EQ(std::ranges::count_if(words, [](str w) { return w.len() > 1; }), 2);
  std::vector<char32_t> cs;
  // take(2) counts characters, not bytes: the second one occupies two bytes in UTF-8 but is one
  // char32_t here.
  std::ranges::copy(str("hé!").chars() | std::views::take(2), std::back_inserter(cs));
  EXPECT_EQ(cs, (std::vector<char32_t>{U'h', U'é'}));
}

TEST(Interop, ReaderLinesWithRangeFor) {
  // The length 14 is 4 + 5 + 5 bytes, which leaves out the literal's closing NUL.
  ktl::io::Cursor<ktl::Slice<const ktl::u8>> cur(ktl::Slice<const ktl::u8>(
      reinterpret_cast<const ktl::u8*>("one\ntwo\r\nthree"), 14));
  std::vector<std::string> got;
  // Each item is a Result, because any read may fail; unwrap needs an rvalue here, hence the move.
  // Both line endings are stripped.
  for (ktl::io::Result<ktl::String> line : cur.lines()) got.push_back(fmt_s(std::move(line).unwrap()));
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "three"}));
}

TEST(Interop, StandardInputLinesWithRangeFor) {
  // The empty third line still gets a number, and the last one counts although no newline ends it.
  auto r = ktl_test::run_program("stdin_lines", {}, {}, "alpha\nbeta gamma\n\nlast");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "1: alpha (1 words)\n2: beta gamma (2 words)\n3:  (0 words)\n4: last (1 words)\n");
}

}  // namespace
