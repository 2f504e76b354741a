// The everyday text operations on str and String, each with its cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ktl/ktl.hpp"

namespace {

using ktl::str;
using V = std::vector<std::string>;

// Takes a temporary or a named iterator and copies the pieces out, so the results compare as
// std::string.
template <class It>
V collect(It&& it) {
  V out;
  for (str s : it) out.emplace_back(s.sv());
  return out;
}

// Passed as a pattern below: a function from character to bool takes the place of a needle.
bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

TEST(TextApi, Trim) {
  struct Case {
    str in, both, start, end;
  } cases[] = {
      {"  a b \n", "a b", "a b \n", "  a b"},
      {"", "", "", ""},
      {" \t\r\n", "", "", ""},
      {"x", "x", "x", "x"},
      {"\u3000é\u00a0", "é", "é\u00a0", "\u3000é"},  // ideographic and no-break spaces
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.in.trim(), c.both) << c.in.sv();
    EXPECT_EQ(c.in.trim_start(), c.start) << c.in.sv();
    EXPECT_EQ(c.in.trim_end(), c.end) << c.in.sv();
  }
}

TEST(TextApi, SplitWhitespaceAndLines) {
  // A run of whitespace counts as one separator, and leading or trailing runs leave no empty
  // pieces, unlike split(U' ').
  EXPECT_EQ(collect(str(" a  b\tc ").split_whitespace()), (V{"a", "b", "c"}));
  EXPECT_EQ(collect(str("").split_whitespace()), V{});
  EXPECT_EQ(collect(str("   ").split_whitespace()), V{});
  EXPECT_EQ(collect(str("a\u2003b").split_whitespace()), (V{"a", "b"}));
  // A newline ends a line rather than separating two, so the last one adds no empty line. \r\n
  // goes as a unit, while the lone \r in a case below stays in the text.
  EXPECT_EQ(collect(str("a\nb\r\n\nc\n").lines()), (V{"a", "b", "", "c"}));
  EXPECT_EQ(collect(str("a\nb").lines()), (V{"a", "b"}));
  EXPECT_EQ(collect(str("").lines()), V{});
  EXPECT_EQ(collect(str("\n").lines()), V{""});
  EXPECT_EQ(collect(str("a\r").lines()), V{"a"});
  // From the back.
  auto lines = str("x\ny\n").lines();
  EXPECT_EQ(lines.next_back().unwrap(), str("y"));
  auto words = str(" p q ").split_whitespace();
  EXPECT_EQ(words.next_back().unwrap(), str("q"));
}

TEST(TextApi, PredicatePatterns) {
  EXPECT_EQ(str("ab1c2").find(is_digit), ktl::Some(ktl::usize{2}));
  EXPECT_EQ(str("ab1c2").rfind(is_digit), ktl::Some(ktl::usize{4}));
  EXPECT_TRUE(str("abc").find(is_digit).is_none());
  // Offsets count bytes: the first character takes two, so the digit is at 2.
  EXPECT_EQ(str("é1").find([](char32_t c) { return c == U'1'; }), ktl::Some(ktl::usize{2}));
  // A digit is a match on its own, so 22 leaves an empty piece between its digits.
  EXPECT_EQ(collect(str("a1b22c").split(is_digit)), (V{"a", "b", "", "c"}));
  EXPECT_EQ(collect(str("a1b22c").splitn(2, is_digit)), (V{"a", "b22c"}));
  EXPECT_EQ(str("12ab3").trim_matches(is_digit), str("ab"));
  EXPECT_EQ(str("123").trim_matches(is_digit), str(""));
  // The character and text forms still choose their own searchers.
  EXPECT_EQ(str("a-b").find(U'-'), ktl::Some(ktl::usize{1}));
  EXPECT_EQ(str("a::b").find("::"), ktl::Some(ktl::usize{1}));
  EXPECT_TRUE(str("abc").starts_with("ab") && str("abc").ends_with(U'c'));
}

TEST(TextApi, NewStrings) {
  struct Case {
    str in, from, to, out;
  } cases[] = {
      {"a-b-c", "-", "+", "a+b+c"}, {"aaa", "aa", "b", "ba"}, {"abc", "x", "y", "abc"},
      {"", "a", "b", ""},           {"ab", "", "-", "-a-b-"},  {"éxé", "é", "e", "exe"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.in.replace(c.from, c.to), c.out) << c.in.sv();
  EXPECT_EQ(str("a b").replace(U' ', "_"), str("a_b"));
  EXPECT_EQ(str("a1b2").replace(is_digit, "#"), str("a#b#"));
  EXPECT_EQ(str("ab").repeat(3), str("ababab"));
  EXPECT_EQ(str("ab").repeat(0), str(""));
  EXPECT_EQ(str("x").to_string(), str("x"));
  EXPECT_DEATH((void)str("ab").repeat(~ktl::usize{0} / 2 + 1), "capacity overflow");
}

TEST(TextApi, TheSameOnString) {
  ktl::String s = ktl::String::from("  one two\nthree  ");
  EXPECT_EQ(s.trim(), str("one two\nthree"));
  EXPECT_EQ(collect(s.split_whitespace()), (V{"one", "two", "three"}));
  EXPECT_EQ(collect(s.lines()), (V{"  one two", "three  "}));
  EXPECT_EQ(s.find(U'o'), ktl::Some(ktl::usize{2}));
  EXPECT_EQ(collect(s.split(U' ')), (V{"", "", "one", "two\nthree", "", ""}));
  EXPECT_EQ(s.replace("o", "0"), str("  0ne tw0\nthree  "));
  EXPECT_TRUE(s.contains("two") && s.starts_with("  ") && s.ends_with(U' '));
}

}  // namespace
