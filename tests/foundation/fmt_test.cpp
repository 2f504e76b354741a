// The formatting engine: padding, integers, exponents, pointers, text and
// the debug builders, through the compile-time format strings.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "ktl/ktl.hpp"

using ktl::format;

namespace {

std::string s(const ktl::String& x) { return std::string(x.as_str().sv()); }

// Holds a scalar and a nested list, so that the pretty form has to indent two levels deep.
struct Foo {
  int a;
  ktl::Vec<int> b;
};
struct Empty {};

// A sink that fails after `limit` bytes.
class FailingSink final : public ktl::fmt::Write {
 public:
  explicit FailingSink(size_t limit) : limit_(limit) {}
  ktl::fmt::Result write_str(ktl::str t) override {
    // A write that would pass the limit is refused as a whole and leaves out unchanged. With a
    // limit of 0 every write that is not empty fails.
    if (out.size() + t.len() > limit_) return ktl::Err(ktl::fmt::Error{});
    out.append(t.data(), t.len());
    return ktl::Ok();
  }
  std::string out;

 private:
  size_t limit_;
};

}  // namespace

// A specialization has to be declared in a namespace that encloses ktl::fmt, so it stands outside
// the unnamed namespace although Foo lives inside it. It also has to come before the first use
// that formats a Foo.
template <>
struct ktl::fmt::Debug<Foo> {
  static Result fmt(const Foo& v, Formatter& f) {
    return f.debug_struct("Foo").field("a", v.a).field("b", v.b).finish();
  }
};

TEST(FmtPad, TextWidthPrecisionAlignment) {
  // Width and precision count characters, not bytes: "héllo" is six bytes but five characters, so
  // a width of 9 adds four stars, two on each side. Precision cuts the text first and the width
  // then pads what is left. Text is aligned left by default, and text longer than the width is
  // kept whole.
  struct Case {
    std::string got, want;
  } cases[] = {
      {s(format("{:5}", "ab")), "ab   "},
      {s(format("{:>5}", "ab")), "   ab"},
      {s(format("{:^5}", "ab")), " ab  "},
      {s(format("{:.2}", "héllo")), "hé"},
      {s(format("{:5.10}", "abc")), "abc  "},
      {s(format("{:*^9}", "héllo")), "**héllo**"},
      {s(format("{:>3}", "toolong")), "toolong"},
      {s(format("{:é<4}", "x")), "xééé"},
      {s(format("{:1$}|", "a", 4)), "a   |"},
      {s(format("{:.*}|", 3, "abcdef")), "abc|"},
  };
  for (auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FmtInt, Samples) {
  // The sign and the 0x prefix count towards the width: "{:#010x}" leaves eight places for the
  // digits of 255. Negative numbers in hex show their two's complement at the width of their own
  // type, so -1 is FFFFFFFF as an int but ff as an i8. The minimum values are here because their
  // magnitude does not fit the signed type.
  struct Case {
    std::string got, want;
  } cases[] = {
      {s(format("{:6}", 42)), "    42"},
      {s(format("{:06}", 42)), "000042"},
      {s(format("{:06}", -42)), "-00042"},
      {s(format("{:#010x}", 255)), "0x000000ff"},
      {s(format("{:#08x}", 255)), "0x0000ff"},
      {s(format("{:#b}", 5)), "0b101"},
      {s(format("{:X}", -1)), "FFFFFFFF"},
      {s(format("{:x}", ktl::i8(-1))), "ff"},
      {s(format("{:*^7}", -5)), "**-5***"},
      {s(format("{:+}", 0)), "+0"},
      {s(format("{}", ~ktl::u128(0))), "340282366920938463463374607431768211455"},
      {s(format("{}", ktl::i128(1) << 127)), "-170141183460469231731687303715884105728"},
      {s(format("{}", ktl::u128(10'000'000'000'000'000ull))), "10000000000000000"},
      {s(format("{}", ktl::u128(10'000'000'000'000'000ull) * 10'000'000'000'000'000ull)),
       "100000000000000000000000000000000"},
      {s(format("{:x?}", 255)), "ff"},
      {s(format("{:#X?}", 255)), "0xFF"},
      {s(format("{:?}", 255)), "255"},
      {s(format("{:#o}", 8)), "0o10"},
      {s(format("{:<5}|", 7)), "7    |"},
      {s(format("{:+08}", 7)), "+0000007"},
      {s(format("{}", ktl::i8(-128))), "-128"},
      {s(format("{}", ktl::u8(255))), "255"},
      {s(format("{}", ktl::i64(INT64_MIN))), "-9223372036854775808"},
  };
  for (auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FmtInt, ExponentForms) {
  // Without a precision trailing zeros are dropped, so 1200 gives 1.2e3. With one, ties go to the
  // even digit: 12350 becomes 1.24e4 but 12250 becomes 1.22e4. A carry may raise the exponent, as
  // when 999 becomes 1.0e3.
  struct Case {
    std::string got, want;
  } cases[] = {
      {s(format("{:e}", 1200)), "1.2e3"},
      {s(format("{:e}", 0)), "0e0"},
      {s(format("{:.2e}", 12345)), "1.23e4"},
      {s(format("{:.2e}", 12350)), "1.24e4"},
      {s(format("{:.2e}", 12250)), "1.22e4"},
      {s(format("{:.3e}", 5)), "5.000e0"},
      {s(format("{:.1e}", 999)), "1.0e3"},
      {s(format("{:+E}", 1500)), "+1.5E3"},
      {s(format("{:e}", -10)), "-1e1"},
      {s(format("{:10.3e}|", 5)), "   5.000e0|"},
      {s(format("{:010.3e}|", -5)), "-005.000e0|"},
      {s(format("{:e}", ~ktl::u128(0))), "3.40282366920938463463374607431768211455e38"},
      {s(format("{:.0e}", 25)), "2e1"},
      {s(format("{:.0e}", 35)), "4e1"},
  };
  for (auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FmtPointer, AlternateIsEighteenChars) {
  int x = 0;
  const void* p = &x;
  ktl::String plain = format("{:p}", p);
  // The address is only printed and never read. The alternate form pads to sixteen hex digits,
  // which with "0x" makes eighteen characters.
  ktl::String alt = format("{:#p}", reinterpret_cast<const void*>(0x1234));
  EXPECT_EQ(s(alt), "0x0000000000001234");
  char want[32];
  std::snprintf(want, sizeof want, "%p", p);
  EXPECT_EQ(s(plain), want);
}

TEST(FmtText, DebugEscapesAndBraces) {
  EXPECT_EQ(s(format("{:?}", "a\"b\n\t\\é")), "\"a\\\"b\\n\\t\\\\é\"");
  // An accented letter in one code point is printed as it is, but a combining accent on its own is
  // escaped, since it would otherwise merge with the character before it.
  EXPECT_EQ(s(format("{:?}", ktl::str("e\u0301"))), "\"e\\u{301}\"");
  // Only the quote that delimits the literal is escaped: the single one in a character, the double
  // one in a string.
  EXPECT_EQ(s(format("{:?}", U'\'')), "'\\''");
  EXPECT_EQ(s(format("{:?}", U'"')), "'\"'");
  EXPECT_EQ(s(format("{:?}", ktl::str("'"))), "\"'\"");
  // A doubled brace stands for one literal brace, so "{{{}}}" is an opening brace, a placeholder
  // and a closing brace.
  EXPECT_EQ(s(format("{{}} {{{}}}", 1)), "{} {1}");
  EXPECT_EQ(s(format("{0} {0:?} {1}", "x", true)), "x \"x\" true");
  // The width of a character argument counts it as one, although é takes two bytes, so three
  // spaces precede it.
  EXPECT_EQ(s(format("{:>4}|{}", U'é', U'z')), "   é|z");
  EXPECT_EQ(s(format("{:?}", ktl::Some(5))), "Some(5)");
  ktl::Result<int, ktl::str> err = ktl::Err(ktl::str("bad"));
  EXPECT_EQ(s(format("{:?}", err)), "Err(\"bad\")");
}

TEST(FmtBuilders, OneLineAndPretty) {
  Foo foo{1, {1, 2}};
  // The pretty form indents each level by four spaces and puts a comma after every entry, the last
  // one included; the one-line form has no trailing comma.
  EXPECT_EQ(s(format("{:?}", foo)), "Foo { a: 1, b: [1, 2] }");
  EXPECT_EQ(s(format("{:#?}", foo)),
            "Foo {\n    a: 1,\n    b: [\n        1,\n        2,\n    ],\n}");
  struct T {
    // Writes through whatever formatter it is given, so the same call can be checked with an empty
    // name, with a name and in pretty mode.
    static ktl::fmt::Result tuple(ktl::str name, ktl::fmt::Formatter& f) {
      return f.debug_tuple_field1_finish(name, 5);
    }
  };
  ktl::String a, b, c;
  ktl::fmt::FormattingOptions pretty;
  pretty.flags |= ktl::fmt::FormattingOptions::ALTERNATE;
  {
    ktl::fmt::Formatter f(a);
    ASSERT_TRUE(T::tuple("", f).is_ok());
  }
  {
    ktl::fmt::Formatter f(b);
    ASSERT_TRUE(T::tuple("Some", f).is_ok());
  }
  {
    ktl::fmt::Formatter f(c, pretty);
    ASSERT_TRUE(T::tuple("Some", f).is_ok());
  }
  // A nameless tuple with one field keeps a comma, as "(5)" would look like a value in
  // parentheses. With a name there is no such doubt, and in the pretty form the comma belongs to
  // the line layout.
  EXPECT_EQ(s(a), "(5,)");
  EXPECT_EQ(s(b), "Some(5)");
  EXPECT_EQ(s(c), "Some(\n    5,\n)");
}

TEST(FmtBuilders, MapsAndEmptyForms) {
  // Runs one builder against a fresh string, with the alternate flag set only for the pretty form,
  // and returns the text. The builder's own result is checked here, so the callers compare just
  // the output.
  auto run = [](bool pretty, auto&& body) {
    ktl::String out;
    ktl::fmt::FormattingOptions o;
    if (pretty) o.flags |= ktl::fmt::FormattingOptions::ALTERNATE;
    ktl::fmt::Formatter f(out, o);
    EXPECT_TRUE(body(f).is_ok());
    return s(out);
  };
  auto map = [](ktl::fmt::Formatter& f) { return f.debug_map().entry(ktl::str("x"), 1).finish(); };
  EXPECT_EQ(run(false, map), "{\"x\": 1}");
  EXPECT_EQ(run(true, map), "{\n    \"x\": 1,\n}");
  using F = ktl::fmt::Formatter;
  // A struct or tuple without fields is only its name, while lists, sets and maps keep their
  // brackets when empty.
  EXPECT_EQ(run(false, [](F& f) { return f.debug_struct("Foo").finish(); }), "Foo");
  EXPECT_EQ(run(false, [](F& f) { return f.debug_tuple("Foo").finish(); }), "Foo");
  EXPECT_EQ(run(false, [](F& f) { return f.debug_list().finish(); }), "[]");
  EXPECT_EQ(run(false, [](F& f) { return f.debug_set().finish(); }), "{}");
  EXPECT_EQ(run(false, [](F& f) { return f.debug_map().finish(); }), "{}");
  EXPECT_EQ(run(false, [](F& f) { return f.debug_struct("Foo").finish_non_exhaustive(); }), "Foo { .. }");
  EXPECT_EQ(run(false, [](F& f) { return f.debug_tuple("Foo").finish_non_exhaustive(); }), "Foo(..)");
  EXPECT_EQ(run(false, [](F& f) { return f.debug_list().finish_non_exhaustive(); }), "[..]");
  EXPECT_EQ(run(false, [](F& f) { return f.debug_set().finish_non_exhaustive(); }), "{..}");
  EXPECT_EQ(run(false, [](F& f) { return f.debug_map().finish_non_exhaustive(); }), "{..}");
  EXPECT_EQ(run(false, [](F& f) { return f.debug_struct("Foo").field("a", 1).finish_non_exhaustive(); }),
            "Foo { a: 1, .. }");
  // In the pretty form the ".." gets a line of its own and, unlike an entry, no comma after it.
  EXPECT_EQ(run(true, [](F& f) { return f.debug_struct("Foo").field("a", 1).finish_non_exhaustive(); }),
            "Foo {\n    a: 1,\n    ..\n}");
  EXPECT_EQ(run(false, [](F& f) { return f.debug_list().entry(1).finish_non_exhaustive(); }), "[1, ..]");
  EXPECT_EQ(run(true, [](F& f) { return f.debug_set().entry(1).finish_non_exhaustive(); }),
            "{\n    1,\n    ..\n}");
  EXPECT_EQ(run(false, [](F& f) {
              return f.debug_struct_field3_finish("P", "x", 1, "y", ktl::str("s"), "z", true);
            }),
            "P { x: 1, y: \"s\", z: true }");
}

TEST(FmtBuildersDeath, MapProtocolPanics) {
  // Each lambda breaks the order key, value, key, value in its own way. EXPECT_DEATH runs it in a
  // child process and matches the message on stderr, so the panic does not end the test run.
  auto two_keys = [] {
    ktl::String out;
    ktl::fmt::Formatter f(out);
    (void)f.debug_map().key(1).key(2).finish();
  };
  EXPECT_DEATH(two_keys(), "attempted to begin a new map entry without completing the previous one");
  auto value_first = [] {
    ktl::String out;
    ktl::fmt::Formatter f(out);
    (void)f.debug_map().value(1).finish();
  };
  EXPECT_DEATH(value_first(), "attempted to format a map value before its key");
  auto partial = [] {
    ktl::String out;
    ktl::fmt::Formatter f(out);
    (void)f.debug_map().key(1).finish();
  };
  EXPECT_DEATH(partial(), "attempted to finish a map with a partial entry");
}

TEST(FmtBuilders, FailedWriteStopsMapChecks) {
  // The limit of 0 refuses the very first byte, and the stored error is what finish returns.
  FailingSink sink(0);
  ktl::fmt::Formatter f(sink);
  // The first write failed, so two keys in a row do not panic.
  EXPECT_TRUE(f.debug_map().key(1).key(2).finish().is_err());
}

TEST(FmtDriver, SinkErrorStopsAtOnce) {
  FailingSink sink(3);
  EXPECT_TRUE(ktl::write(sink, "ab{}cd", 12345).is_err());
  // "ab" fits in the three bytes, but "12345" would make seven and is refused whole, so none of
  // its digits reach the sink.
  EXPECT_EQ(sink.out, "ab");
}

TEST(FmtDriver, FormatCapacityEstimate) {
  ktl::str pieces1[] = {"hello"};
  EXPECT_EQ(ktl::fmt::Arguments::new_const(pieces1).estimated_capacity(), 5u);
  // Starts with an argument and less than 16 bytes of literal text: nothing reserved.
  EXPECT_EQ(ktl::format("{} x", 1).capacity() >= 3, true);
  int v = 1;
  ktl::fmt::FormatArg args[] = {ktl::fmt::FormatArg::of<ktl::fmt::Display>(v)};
  // The estimate adds up the literal text. With arguments present it is doubled, so the 1 + 19
  // bytes of pieces3 give 40. An empty first piece with under 16 bytes in total, as here, gives 0.
  ktl::str pieces2[] = {"", " x"};
  EXPECT_EQ(ktl::fmt::Arguments(pieces2, args).estimated_capacity(), 0u);
  ktl::str pieces3[] = {"a", " and some more text"};
  EXPECT_EQ(ktl::fmt::Arguments(pieces3, args).estimated_capacity(), 40u);
  EXPECT_EQ(s(ktl::format("lone literal")), "lone literal");
}

TEST(FmtDriverDeath, CountOutOfRange) {
  // The width is a run-time argument, so its range can only be checked while formatting; 70000 is
  // too large and panics instead of being cut down.
  EXPECT_DEATH((void)ktl::format("{:1$}", 1, 70000), "Formatting argument out of range");
}

TEST(FmtError, DisplayAndDebug) {
  // Display pads the 45-character message like any text, which leaves five spaces in front. Debug
  // writes its name directly and ignores the width.
  EXPECT_EQ(s(format("{:>50}", ktl::fmt::Error{})),
            "     an error occurred when formatting an argument");
  EXPECT_EQ(s(format("{:>10?}", ktl::fmt::Error{})), "Error");
}

// Integers against a plain reference formatter (snprintf) with widths and flags.
TEST(FmtInt, DifferentialAgainstPrintf) {
  std::mt19937_64 rng(42);
  // An ASSERT in this lambda leaves only the lambda, so the loop goes on after a mismatch and can
  // report further ones.
  auto check = [](const ktl::String& got, const char* want) { ASSERT_EQ(s(got), want); };
  char want[160];
  for (int i = 0; i < 20000; ++i) {
    uint64_t raw = rng();
    // Shifting by 0 to 63 bits spreads the values over all lengths; unshifted 64-bit numbers would
    // nearly all have 18 to 20 digits. The signed shift keeps the sign, so v covers small negative
    // numbers too.
    int shift = static_cast<int>(rng() % 64);
    uint64_t u = raw >> shift;
    int64_t v = static_cast<int64_t>(raw) >> shift;
    // An i64 takes at most 20 characters, so widths from 0 to 29 cover both padding and numbers
    // longer than the width.
    int w = static_cast<int>(rng() % 30);
    std::snprintf(want, sizeof want, "%llu", (unsigned long long)u);
    check(format("{}", u), want);
    std::snprintf(want, sizeof want, "%*lld", w, (long long)v);
    check(format("{:1$}", v, w), want);
    std::snprintf(want, sizeof want, "%-*lld|", w, (long long)v);
    check(format("{:<1$}|", v, w), want);
    std::snprintf(want, sizeof want, "%0*lld", w, (long long)v);
    check(format("{:01$}", v, w), want);
    std::snprintf(want, sizeof want, "%+lld", (long long)v);
    check(format("{:+}", v), want);
    std::snprintf(want, sizeof want, "%llx", (unsigned long long)u);
    check(format("{:x}", u), want);
    std::snprintf(want, sizeof want, "0x%llX", (unsigned long long)u);
    check(format("{:#X}", u), want);
    std::snprintf(want, sizeof want, "%llo", (unsigned long long)u);
    check(format("{:o}", u), want);
    std::snprintf(want, sizeof want, "%d", static_cast<int32_t>(v));
    check(format("{}", static_cast<int32_t>(v)), want);
    std::snprintf(want, sizeof want, "%hhd", static_cast<signed char>(v));
    check(format("{}", static_cast<ktl::i8>(v)), want);
    std::snprintf(want, sizeof want, "%hu", static_cast<uint16_t>(u));
    check(format("{}", static_cast<uint16_t>(u)), want);
    // binary has no printf form: compare with a bit loop
    std::string bits;
    uint64_t t = u;
    // The body runs once even for zero, so the reference is "0" and not an empty string.
    do {
      bits.insert(bits.begin(), char('0' + (t & 1)));
      t >>= 1;
    } while (t);
    check(format("{:b}", u), bits.c_str());
    // 128-bit: compare the decimal of hi*2^64+lo against a digit-by-digit reference
    ktl::u128 big = (ktl::u128(rng()) << (rng() % 64)) * rng() + rng();
    std::string ref;
    ktl::u128 b = big;
    do {
      ref.insert(ref.begin(), char('0' + int(b % 10)));
      b /= 10;
    } while (b);
    check(format("{}", big), ref.c_str());
    ktl::fmt::DigitBuffer db;
    // The text is copied into a std::string before db is used again for v on the next line.
    ASSERT_EQ(std::string(ktl::fmt::format_into(big, db).sv()), ref);
    ASSERT_EQ(std::string(ktl::fmt::format_into(v, db).sv()),
              std::to_string(static_cast<long long>(v)));
  }
}

TEST(FmtText, CTextReplacesEachBrokenByte) {
  // The literal is split because a hex escape takes in all hex digits that follow it: unsplit, 'A'
  // and 'b' would become part of \x82. The two bytes begin a three-byte character that never ends,
  // and each one is replaced separately.
  const char broken[] = "a\xE2\x82" "Ab";
  EXPECT_EQ(s(format("{}", broken)), "a\uFFFD\uFFFDAb");
  EXPECT_EQ(s(format("{:?}", broken)), "\"a\uFFFD\uFFFDAb\"");
  const char* tail = "x\n\xFF";
  EXPECT_EQ(s(format("{}|", tail)), "x\n\uFFFD|");
  // The same bytes as tail, but as an array and not a pointer. Debug escapes the newline, while
  // the replacement character is printed as it is.
  const char nl[] = "x\n\xFF";
  EXPECT_EQ(s(format("{:?}", nl)), "\"x\\n\uFFFD\"");
  EXPECT_EQ(s(format("{:>4}", "ab")), "  ab");  // valid C text is padded like str
}
