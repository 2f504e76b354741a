// The call-site description word: every compact form must build exactly the
// request the parser builds from the literal (pieces pointing at the same
// bytes, the same argument slots, the same placeholders), and strings that
// do not fit a compact form must fall back to the parser.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <type_traits>

#include "ktl/ktl.hpp"

namespace {

using ktl::u64;
using ktl::fmt::Arguments;

enum Form { PARSED = 0, SHORT = 1, ONE_SPEC = 2 };

// The lowest bit is tested first because a SHORT word may have any value in its second bit. Only
// when it is clear do the low two bits tell ONE_SPEC (2) from PARSED (0).
Form form_of(u64 desc) {
  if (desc & 1) return SHORT;
  return (desc & 3) == 2 ? ONE_SPEC : PARSED;
}

void expect_same_request(const Arguments& x, const Arguments& y, const char* what) {
  // The lengths are asserted before the loops because the loops index both requests with the
  // length of x.
  ASSERT_EQ(x.pieces().len(), y.pieces().len()) << what;
  // Pieces are compared by address as well as length, so a copy holding equal text would fail.
  for (size_t i = 0; i < x.pieces().len(); ++i) {
    EXPECT_EQ(x.pieces()[i].as_ptr(), y.pieces()[i].as_ptr()) << what << " piece " << i;
    EXPECT_EQ(x.pieces()[i].len(), y.pieces()[i].len()) << what << " piece " << i;
  }
  ASSERT_EQ(x.args().len(), y.args().len()) << what;
  EXPECT_EQ(std::memcmp(x.args().as_ptr(), y.args().as_ptr(),
                        x.args().len() * sizeof(ktl::fmt::FormatArg)),
            0)
      << what;
  ASSERT_EQ(x.has_specs(), y.has_specs()) << what;
  ASSERT_EQ(x.specs().len(), y.specs().len()) << what;
  for (size_t i = 0; i < x.specs().len(); ++i) {
    const ktl::fmt::Placeholder &a = x.specs()[i], &b = y.specs()[i];
    EXPECT_EQ(a.position, b.position) << what << " spec " << i;
    EXPECT_EQ(a.flags, b.flags) << what << " spec " << i;
    EXPECT_EQ(a.width.kind, b.width.kind) << what << " spec " << i;
    EXPECT_EQ(a.width.value, b.width.value) << what << " spec " << i;
    EXPECT_EQ(a.precision.kind, b.precision.kind) << what << " spec " << i;
    EXPECT_EQ(a.precision.value, b.precision.value) << what << " spec " << i;
  }
}

// Builds the request from the description and again by parsing the literal.
template <class... Args>
void check(Form want, const ktl::fmt::FormatString<std::type_identity_t<Args>...>& fs,
           const Args&... args) {
  const char* lit = fs.literal();
  EXPECT_EQ(form_of(fs.description()), want) << lit;
  ktl::fmt::ArgStorage<Args...> a, b;
  Arguments compact = a.build(lit, fs.description(), fs.source(), args...);
  Arguments parsed = b.build(lit, u64(std::strlen(lit)) << 2, fs.source(), args...);
  expect_same_request(compact, parsed, lit);
  EXPECT_EQ(std::string(ktl::format("{}", compact)),
            std::string(ktl::format("{}", parsed)))
      << lit;
}

}  // namespace

TEST(FmtFront, CompactFormsBuildTheParsedRequest) {
  ktl::str s = "text";
  int i = -7;
  double d = 2.5;
  unsigned long u = 255;
  const int* p = &i;
  check<>(SHORT, "");
  check<>(SHORT, "no placeholders");
  check(SHORT, "{}", i);
  check(SHORT, "{}{}", i, s);
  check(SHORT, "a {} b {:?} c {:x} d {:e}\n", i, s, u, d);
  check(SHORT, "{:X}{:o}{:b}{:E}", u, u, u, d);
  check(SHORT, "{:p}", p);
  // A first piece longer than fifteen bytes still has to be SHORT here, as this literal has only
  // two placeholders.
  check(SHORT, "a long first piece of text, longer than fifteen bytes: {} {}", i, s);
  check(ONE_SPEC, "{:>12}", u);
  check(ONE_SPEC, "[{:*^9.3}]", d);
  check(ONE_SPEC, "{:+#010x} tail", i);
  check(ONE_SPEC, "{:x?}", s);
  check(ONE_SPEC, "{:é<5}", i);
  // 255 is the largest width and precision tried in this form; the width of 256 in the next test
  // falls back to the parser.
  check(ONE_SPEC, "{:-<255.255}", d);
}

TEST(FmtFront, OtherStringsFallBackToTheParser) {
  ktl::str s = "text";
  int i = 3;
  check(PARSED, "{0}", i);
  check(PARSED, "{:}", i);
  check(PARSED, "{{}} {}", i);
  check(PARSED, "{} {0}", i);
  check(PARSED, "{1} {0}", i, s);
  // Five placeholders are too many for the short form, while four still fit in the test above. Two
  // placeholders with specs, or a count taken from an argument, fall back as well.
  check(PARSED, "{}{}{}{}{}", i, i, i, i, i);
  check(PARSED, "{:>4} {:>4}", i, s);
  check(PARSED, "{:1$}", s, i);
  check(PARSED, "{:.*}", i, s);
  check(PARSED, "{:256}", i);
  // This fill takes three bytes in UTF-8, whereas the two-byte é is accepted as ONE_SPEC above.
  check(PARSED, "{:\u4e00>5}", i);
  check(PARSED,
        "a piece of text that is longer than two hundred and fifty-five bytes, so that its length "
        "does not fit the eight bits the compact form keeps for it; it goes on for a while "
        "longer, past the limit, with nothing else to say at all, and then a little more, until here: {}",
        i);
}

// Past eight arguments the call brings its own room for the request.
TEST(FmtFront, ManyArgumentsBringTheirRoom) {
  ktl::str s = "x";
  // The width "1$" reads argument 1, which is 5, without moving the implicit position, so the
  // value is still the tenth argument, "x". Then ".*" takes two arguments in turn, the precision 2
  // and the value 1.2345, giving 1.23.
  ktl::String got = ktl::format("{} {} {} {} {} {} {} {} {} {:>1$} {:.*} {:?}", 1, 5, 3, 4, 5, 6, 7,
                                8, 9, s, 2, 1.2345, s);
  EXPECT_EQ(std::string(got.as_str().sv()), "1 5 3 4 5 6 7 8 9     x 1.23 \"x\"");
  ktl::String many = ktl::format("{}{}{}{}{}{}{}{}{}{}{}{}", 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11);
  EXPECT_EQ(std::string(many.as_str().sv()), "01234567891011");
}

namespace {

// Records the calls a sink receives, write_str and write_char apart.
class CallLog final : public ktl::fmt::Write {
 public:
  ktl::fmt::Result write_str(ktl::str t) override {
    log += "s:" + std::string(t.sv()) + "|";
    return ktl::Ok();
  }
  ktl::fmt::Result write_char(char32_t c) override {
    log += "c:" + std::to_string(unsigned(c)) + "|";
    return ktl::Ok();
  }
  std::string log;
};

// A Display that shows what it was handed: the Formatter's options and
// sink, then several writes (so that a String grows more than once).
struct Probe {
  int n;
};
const ktl::fmt::Write* probe_sink = nullptr;

// A Display that fails.
struct Failing {};

}  // namespace

template <>
struct ktl::fmt::Display<Probe> {
  static Result fmt(const Probe& p, Formatter& f) {
    probe_sink = &f.sink();
    KTL_TRY(f.write_str(ktl::str::from_utf8_unchecked(std::to_string(f.options().flags))));
    KTL_TRY(f.write_char(U'é'));
    for (int i = 0; i < p.n; ++i) KTL_TRY(f.write_str("abc"));
    return f.write_str(ktl::str::from_utf8_unchecked(std::to_string(f.options().width)));
  }
};
template <>
struct ktl::fmt::Display<Failing> {
  static Result fmt(const Failing&, Formatter&) { return Err(Error{}); }
};

namespace {

// A lone "{}" skips building the request: write and format must give what
// the driver gives for the parsed request (the same calls, the same text
// and String capacity, the same sink handed to the Display).
template <class T>
void check_lone(const T& v) {
  const ktl::fmt::FormatString<T> fs("{}");
  ASSERT_EQ(fs.description(), ktl::fmt::detail::LONE_DISPLAY);
  ktl::fmt::ArgStorage<T> st;
  Arguments parsed = st.build(fs.literal(), u64(2) << 2, fs.source(), v);
  ASSERT_FALSE(parsed.has_specs());
  CallLog fast, slow;
  ASSERT_TRUE(ktl::write(fast, fs, v).is_ok());
  const ktl::fmt::Write* fast_sink = probe_sink;
  ASSERT_TRUE(ktl::fmt::write(slow, parsed).is_ok());
  EXPECT_EQ(fast.log, slow.log);
  if constexpr (std::is_same_v<T, Probe>) {
    EXPECT_EQ(fast_sink, &fast);
    EXPECT_EQ(probe_sink, &slow);
  }
  ktl::String got = ktl::format(fs, v);
  ktl::String want = ktl::fmt::format(parsed);
  EXPECT_EQ(std::string(got.as_str().sv()), std::string(want.as_str().sv())) << slow.log;
  EXPECT_EQ(got.capacity(), want.capacity()) << slow.log;
}

}  // namespace

TEST(FmtFront, LoneDisplayIsTheDriversOutput) {
  std::mt19937_64 rng(29);
  for (int i = 0; i < 2000; ++i) {
    u64 bits = rng() >> (rng() % 64);
    check_lone(bits);
    check_lone(static_cast<ktl::i64>(rng()) >> (rng() % 64));
    check_lone(static_cast<ktl::i32>(bits));
    check_lone(static_cast<ktl::u8>(bits));
    check_lone(static_cast<ktl::i8>(bits));
    check_lone(static_cast<ktl::i16>(bits));
    check_lone(static_cast<long long>(bits) - (1ll << 40));
    check_lone(static_cast<unsigned long long>(bits));
    check_lone(static_cast<ktl::u128>(bits) * bits);
    double d;
    u64 raw = rng();
    std::memcpy(&d, &raw, 8);
    check_lone(d);
    check_lone(static_cast<float>(d));
  }
  for (u64 v : {u64(0), u64(9), u64(99999999), u64(100000000), ~u64(0)}) check_lone(v);
  check_lone(ktl::i64(INT64_MIN));
  check_lone(ktl::i8(-128));
  check_lone(true);
  check_lone(U'ß');
  check_lone(ktl::str("text"));
  for (int n : {0, 1, 2, 5, 40}) check_lone(Probe{n});
}

TEST(FmtFront, LoneDisplayFailureStillPanics) {
  CallLog sink;
  EXPECT_TRUE(ktl::write(sink, "{}", Failing{}).is_err());
  EXPECT_DEATH((void)ktl::format("{}", Failing{}),
               "a formatting trait implementation returned an error when the underlying stream did not");
}
