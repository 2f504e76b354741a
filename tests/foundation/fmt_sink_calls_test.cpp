// What a sink sees of the engine's output, call by call: integers, floats
// and numbers built from parts keep the exact write_str/write_char sequence
// of their padding operations, and `format` keeps the String growth that
// sequence implies. The fast paths inside the engine must not change any of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ktl/ktl.hpp"

namespace {

// Records every call: "s:<text>" for write_str, "c:<char>" for write_char.
class RecordingSink final : public ktl::fmt::Write {
 public:
  ktl::fmt::Result write_str(ktl::str t) override {
    calls.push_back("s:" + std::string(t.sv()));
    return ktl::Ok();
  }
  ktl::fmt::Result write_char(char32_t c) override {
    ktl::u8 buf[4];
    ktl::usize n = ktl::char_::encode_utf8_raw(c, buf);
    calls.push_back("c:" + std::string(reinterpret_cast<const char*>(buf), n));
    return ktl::Ok();
  }
  std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

template <class... Args>
Calls record(const ktl::fmt::FormatString<std::type_identity_t<Args>...>& fs, const Args&... args) {
  RecordingSink sink;
  EXPECT_TRUE(ktl::write(sink, fs, args...).is_ok());
  return sink.calls;
}

}  // namespace

TEST(FmtSinkCalls, Integers) {
  EXPECT_EQ(record("{}", ktl::u64(42)), (Calls{"s:42"}));
  EXPECT_EQ(record("{}", ktl::u64(18446744073709551615ull)), (Calls{"s:18446744073709551615"}));
  EXPECT_EQ(record("{}", -42), (Calls{"c:-", "s:42"}));
  EXPECT_EQ(record("{:+}", 42), (Calls{"c:+", "s:42"}));
  // The alternate flag writes the (empty) decimal prefix.
  EXPECT_EQ(record("{:#}", 42), (Calls{"s:", "s:42"}));
  EXPECT_EQ(record("{:4}", 42), (Calls{"c: ", "c: ", "s:42"}));
  EXPECT_EQ(record("{:04}", -4), (Calls{"c:-", "c:0", "c:0", "s:4"}));
  EXPECT_EQ(record("{:2}", 1234), (Calls{"s:1234"}));
  EXPECT_EQ(record("{}", ktl::u128(0)), (Calls{"s:0"}));
  EXPECT_EQ(record("{}", ktl::i8(-128)), (Calls{"c:-", "s:128"}));
  EXPECT_EQ(record("a{}b", 7), (Calls{"s:a", "s:7", "s:b"}));
}

TEST(FmtSinkCalls, FloatsWritePartByPart) {
  EXPECT_EQ(record("{}", 1.5), (Calls{"s:1", "s:.", "s:5"}));
  EXPECT_EQ(record("{}", -0.25), (Calls{"s:-", "s:0.", "s:25"}));
  EXPECT_EQ(record("{}", 0.001), (Calls{"s:0.", "s:00", "s:1"}));
  EXPECT_EQ(record("{}", 1e3), (Calls{"s:1", "s:000"}));
  EXPECT_EQ(record("{:?}", 2.0), (Calls{"s:2", "s:.", "s:0"}));
  EXPECT_EQ(record("{:e}", 1e-7), (Calls{"s:1", "s:e-", "s:7"}));
  EXPECT_EQ(record("{:e}", 1234.5), (Calls{"s:1", "s:.", "s:2345", "s:e", "s:3"}));
  EXPECT_EQ(record("{:E}", 1e300), (Calls{"s:1", "s:E", "s:300"}));
  EXPECT_EQ(record("{:e}", 0.0), (Calls{"s:0e0"}));
  EXPECT_EQ(record("{:.1}", 0.25), (Calls{"s:0.", "s:2"}));
  // With a width the fill goes around the parts.
  EXPECT_EQ(record("{:>5}", 1.5), (Calls{"c: ", "c: ", "s:1", "s:.", "s:5"}));
  EXPECT_EQ(record("{:05}", -1.5), (Calls{"s:-", "c:0", "s:1", "s:.", "s:5"}));
}

TEST(FmtSinkCalls, NumberPartsAndZeroRuns) {
  struct Case {
    ktl::u16 num;
    const char* text;
  } cases[] = {{0, "0"}, {7, "7"}, {10, "10"}, {99, "99"}, {100, "100"}, {4096, "4096"},
               {65535, "65535"}};
  for (const Case& c : cases) {
    RecordingSink sink;
    ktl::fmt::Formatter f(sink);
    ktl::fmt::Part parts[] = {ktl::fmt::Part::number(c.num)};
    ASSERT_TRUE(f.write_formatted_parts(ktl::fmt::Formatted{"", parts}).is_ok());
    EXPECT_EQ(sink.calls, (Calls{std::string("s:") + c.text})) << c.num;
  }
  RecordingSink sink;
  ktl::fmt::Formatter f(sink);
  ktl::fmt::Part parts[] = {ktl::fmt::Part::zero(0), ktl::fmt::Part::zero(130),
                            ktl::fmt::Part::copy("x")};
  ASSERT_TRUE(f.write_formatted_parts(ktl::fmt::Formatted{"+", parts}).is_ok());
  EXPECT_EQ(sink.calls, (Calls{"s:+", "s:" + std::string(64, '0'), "s:" + std::string(64, '0'),
                               "s:00", "s:x"}));
}

// The capacity a formatted String ends with follows from the estimate and
// the sequence of writes (growth doubles, from at least 8 bytes).
TEST(FmtSinkCalls, FormatCapacityFollowsTheWrites) {
  EXPECT_EQ(ktl::format("{}", 5).capacity(), 8u);
  EXPECT_EQ(ktl::format("{}", ktl::u64(12345678901234567890ull)).capacity(), 20u);
  // "123456", "." and "789012": the third write outgrows the first 8 bytes.
  ktl::String f = ktl::format("{}", 123456.789012);
  EXPECT_EQ(std::string(f.as_str().sv()), "123456.789012");
  EXPECT_EQ(f.capacity(), 16u);
  // Ten fill characters one by one (8, then 16), then the digits.
  EXPECT_EQ(ktl::format("{:>12}", 42).capacity(), 16u);
  // A first piece of text: twice the literal length is reserved up front.
  EXPECT_EQ(ktl::format("ab{}", 1).capacity(), 4u);
}
