// Integer parsing against a reference accumulator for every width and
// radix, the error kinds and their texts, non-zero parsing, checked
// conversion and the numeric contract panics.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>

#include "ktl/foundation/num/contracts.hpp"
#include "ktl/foundation/num/from_str.hpp"
#include "ktl/heap/fmt/format.hpp"

using ktl::num::IntErrorKind;
using ktl::u128;

namespace {

#ifdef KTL_SANITIZED
// The number of random inputs for each integer type, not for the whole test; sanitized builds run
// a tenth as many.
constexpr int N_RANDOM = 3000;
#else
constexpr int N_RANDOM = 30000;
#endif

// type_identity_t keeps the format string out of template deduction, so A comes from the arguments
// alone and a plain literal can convert to FormatString. The text is copied into a std::string
// before the ktl::String goes away.
template <class... A>
std::string F(ktl::fmt::FormatString<std::type_identity_t<A>...> fs, const A&... a) {
  ktl::String s = ktl::format(fs, a...);
  return std::string(reinterpret_cast<const char*>(s.as_ptr()), s.len());
}

// Passes the bytes with an explicit length, so an empty string arrives as an empty slice and no
// terminator is involved. T cannot be deduced and must be named by the caller.
template <class T>
ktl::Result<T, ktl::num::ParseIntError> parse(const std::string& s, uint32_t radix = 10) {
  return ktl::num::from_ascii_radix<T>(
      ktl::Slice<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()), radix);
}

// The reference: a plain digit-by-digit accumulation of the magnitude,
// checking each digit before the overflow it would cause.
struct Expect {
  bool ok;
  // Only meaningful when ok is false; successful results carry Empty as a filler.
  IntErrorKind kind;
  // Held without its sign, so that even the minimum of i128, whose magnitude is 2^127, can be
  // represented.
  u128 magnitude;
  bool negative;
};

template <class T>
Expect reference(const std::string& s, uint32_t radix) {
  constexpr bool is_signed = std::numeric_limits<T>::is_signed;
  if (s.empty()) return {false, IntErrorKind::Empty, 0, false};
  // A sign with nothing after it counts as an invalid digit, not as empty input.
  if (s.size() == 1 && (s[0] == '+' || s[0] == '-')) return {false, IntErrorKind::InvalidDigit, 0, false};
  size_t i = 0;
  bool neg = false;
  // A plus is accepted for any type, a minus only for signed ones. For unsigned types the minus
  // stays in the digit loop and fails there as an invalid digit.
  if (s[0] == '+') i = 1;
  else if (is_signed && s[0] == '-') neg = true, i = 1;
  // The negative side reaches one further than the positive: for int8_t the limit is 128 with a
  // minus and 127 without. For u128 neg is never set, so the + 1 cannot wrap.
  u128 limit = neg ? u128(std::numeric_limits<T>::max()) + 1 : u128(std::numeric_limits<T>::max());
  u128 mag = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    // Larger than any radix in use, so a character that is neither digit nor letter fails the same
    // check as a digit too big for the radix.
    uint32_t d = 99;
    if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'z') d = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'Z') d = static_cast<uint32_t>(c - 'A' + 10);
    if (d >= radix) return {false, IntErrorKind::InvalidDigit, 0, false};
    // Rearranged from mag * radix + d > limit so that nothing overflows, even for u128. For
    // uint8_t in base 10 with mag 25, digit 5 gives (255 - 5) / 10 = 25 and passes, while digit 6
    // gives 24 and is an overflow. The subtraction cannot wrap, as d is at most 35 and the
    // smallest limit is 127.
    if (mag > (limit - d) / radix)
      return {false, neg ? IntErrorKind::NegOverflow : IntErrorKind::PosOverflow, 0, false};
    mag = mag * radix + d;
  }
  return {true, IntErrorKind::Empty, mag, neg};
}

template <class T>
std::string text_of(T v, uint32_t radix) {
  // Digits of a known-good value, for building near-limit inputs.
  bool neg = v < 0;
  // Negating in u128 avoids signed overflow at the minimum: int8_t -128 converts to 2^128 - 128,
  // and subtracting that from zero leaves 128.
  u128 m = neg ? u128(0) - static_cast<u128>(v) : static_cast<u128>(v);
  std::string s;
  // The body runs at least once, so zero, the minimum of the unsigned types, becomes "0" and not
  // an empty string.
  do {
    uint32_t d = static_cast<uint32_t>(m % radix);
    s.insert(s.begin(), static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10));
    m /= radix;
  } while (m);
  return neg ? "-" + s : s;
}

template <class T>
void random_against_reference(std::mt19937_64& rng) {
  // Besides the valid digits it holds the characters just outside each range, such as / and :
  // around 0-9, @ and [ around A-Z, and ` and { around a-z, where a wrong range comparison would
  // show.
  static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+-/:@[`{ ";
  for (int i = 0; i < N_RANDOM; ++i) {
    uint32_t radix = 2 + static_cast<uint32_t>(rng() % 35);
    std::string s;
    // Kind 0 works near the type's limits, 1 makes up to 7 digits, 2 and 3 up to 44, and 3 also
    // overwrites one character. Lengths may be zero, which yields empty strings and lone signs.
    int kind = static_cast<int>(rng() % 4);
    if (kind == 0) {
      // Near the type's limits: max, min, and one past them.
      T edge = (rng() & 1) ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
      s = text_of<T>(edge, radix);
      if (rng() & 1) {
        char& last = s.back();
        // Usually one past the limit, so int8_t 127 becomes "128". If the last digit is already
        // the largest of the radix, the result is an invalid digit instead, as when binary 1111111
        // ends in 2. Either way the reference decides what is expected.
        last = last == '9' ? 'a' : last == 'z' ? '0' : static_cast<char>(last + 1);
      }
    } else {
      size_t len = rng() % (kind == 1 ? 8 : 45);
      if (rng() % 3 == 0) s.push_back("+-"[rng() & 1]);
      for (size_t j = 0; j < len; ++j) {
        uint32_t d = static_cast<uint32_t>(rng() % radix);
        s.push_back(static_cast<char>(d < 10 ? '0' + d : ((rng() & 1) ? 'a' : 'A') + d - 10));
      }
      // The - 1 leaves out the terminating NUL of the alphabet.
      if (kind == 3 && !s.empty()) s[rng() % s.size()] = alphabet[rng() % (sizeof alphabet - 1)];
    }
    Expect e = reference<T>(s, radix);
    auto r = parse<T>(s, radix);
    // A fatal assertion returns from this helper only, so the calling test still goes on to the
    // next type.
    ASSERT_EQ(r.is_ok(), e.ok) << s << " radix " << radix;
    if (e.ok) {
      // Negation is done in u128 and then narrowed, so a magnitude of 128 becomes int8_t -128
      // without passing through an unrepresentable +128.
      T want = e.negative ? static_cast<T>(u128(0) - e.magnitude) : static_cast<T>(e.magnitude);
      ASSERT_TRUE(r.unwrap() == want) << s << " radix " << radix;
    } else {
      ASSERT_EQ(r.unwrap_err().kind(), e.kind) << s << " radix " << radix;
    }
  }
}

}  // namespace

TEST(IntParse, AllWidthsAndRadixesMatchReference) {
  // One engine with a fixed seed serves the whole list, so runs repeat exactly, but adding or
  // reordering types changes the inputs of those that follow.
  std::mt19937_64 rng(42);
  random_against_reference<int8_t>(rng);
  random_against_reference<uint8_t>(rng);
  random_against_reference<int16_t>(rng);
  random_against_reference<uint16_t>(rng);
  random_against_reference<int32_t>(rng);
  random_against_reference<uint32_t>(rng);
  random_against_reference<int64_t>(rng);
  random_against_reference<uint64_t>(rng);
  // long long and int64_t may be distinct types of equal width, so both need to be instantiated.
  random_against_reference<long long>(rng);
  random_against_reference<unsigned long long>(rng);
  random_against_reference<ktl::isize>(rng);
  random_against_reference<ktl::usize>(rng);
  random_against_reference<ktl::i128>(rng);
  random_against_reference<ktl::u128>(rng);
}

TEST(IntParse, Samples) {
  EXPECT_EQ(parse<int32_t>("").unwrap_err().kind(), IntErrorKind::Empty);
  EXPECT_EQ(parse<int32_t>("+").unwrap_err().kind(), IntErrorKind::InvalidDigit);
  EXPECT_EQ(parse<int32_t>("-").unwrap_err().kind(), IntErrorKind::InvalidDigit);
  EXPECT_EQ(parse<uint32_t>("-").unwrap_err().kind(), IntErrorKind::InvalidDigit);
  // Even a negative zero is refused for an unsigned type, because the minus itself is not
  // accepted; int32_t below takes the same text.
  EXPECT_EQ(parse<uint32_t>("-0").unwrap_err().kind(), IntErrorKind::InvalidDigit);
  EXPECT_EQ(parse<int32_t>("+7").unwrap(), 7);
  EXPECT_EQ(parse<int32_t>("-0").unwrap(), 0);
  EXPECT_EQ(parse<int8_t>("128").unwrap_err().kind(), IntErrorKind::PosOverflow);
  EXPECT_EQ(parse<int8_t>("-129").unwrap_err().kind(), IntErrorKind::NegOverflow);
  EXPECT_EQ(parse<int8_t>("-128").unwrap(), -128);
  EXPECT_EQ(parse<int8_t>("127").unwrap(), 127);
  EXPECT_EQ(parse<uint8_t>("255").unwrap(), 255);
  EXPECT_EQ(parse<uint8_t>("256").unwrap_err().kind(), IntErrorKind::PosOverflow);
  EXPECT_EQ(parse<uint8_t>("99").unwrap(), 99);
  EXPECT_EQ(parse<uint8_t>("0000000000255").unwrap(), 255);  // long but small
  EXPECT_EQ(parse<int32_t>("1x0000000000").unwrap_err().kind(), IntErrorKind::InvalidDigit);
  // An invalid digit wins over an overflow at the same digit, an earlier
  // overflow over a later invalid digit.
  EXPECT_EQ(parse<uint8_t>("25x").unwrap_err().kind(), IntErrorKind::InvalidDigit);
  // The overflow happens at the 6, when 25 would become 256, so the x is never reached.
  EXPECT_EQ(parse<uint8_t>("2560x").unwrap_err().kind(), IntErrorKind::PosOverflow);
  EXPECT_EQ(parse<uint8_t>("ff", 16).unwrap(), 255);
  EXPECT_EQ(parse<uint8_t>("FF", 16).unwrap(), 255);
  EXPECT_EQ(parse<uint8_t>("Z", 36).unwrap(), 35);
  EXPECT_EQ(parse<uint8_t>("z", 36).unwrap(), 35);
  EXPECT_EQ(parse<uint8_t>("a", 10).unwrap_err().kind(), IntErrorKind::InvalidDigit);
  EXPECT_EQ(parse<uint8_t>("2", 2).unwrap_err().kind(), IntErrorKind::InvalidDigit);
  // The magnitude 2^63 does not fit a positive int64_t, so this input succeeds only if the sign is
  // taken into account before the overflow check.
  EXPECT_EQ(parse<int64_t>("-9223372036854775808").unwrap(), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(parse<int64_t>("9223372036854775808").unwrap_err().kind(), IntErrorKind::PosOverflow);
  EXPECT_TRUE(parse<u128>("340282366920938463463374607431768211455").unwrap() == ~u128(0));
  EXPECT_EQ(parse<u128>("340282366920938463463374607431768211456").unwrap_err().kind(),
            IntErrorKind::PosOverflow);
  EXPECT_TRUE(parse<ktl::i128>("-170141183460469231731687303715884105728").unwrap() ==
              std::numeric_limits<ktl::i128>::min());
  EXPECT_EQ(ktl::num::from_str<int>("-42").unwrap(), -42);
  EXPECT_EQ(ktl::num::from_str_radix<int>("-7f", 16).unwrap(), -127);
}

TEST(IntParse, ErrorTexts) {
  struct Case {
    const char* input;
    const char* display;
    const char* debug;
  } cases[] = {{"", "cannot parse integer from empty string", "ParseIntError { kind: Empty }"},
               {"x", "invalid digit found in string", "ParseIntError { kind: InvalidDigit }"},
               {"300", "number too large to fit in target type", "ParseIntError { kind: PosOverflow }"},
               {"-300", "number too small to fit in target type", "ParseIntError { kind: NegOverflow }"}};
  // Each input is parsed as int8_t, which is why 300 and -300 are already out of range.
  for (const Case& c : cases) {
    auto e = parse<int8_t>(c.input).unwrap_err();
    EXPECT_EQ(F("{}", e), c.display);
    EXPECT_EQ(F("{:?}", e), c.debug);
  }
  // The digits are valid and in range for uint32_t; only the non-zero requirement rejects them,
  // with a kind of its own.
  auto z = ktl::num::from_str<ktl::num::NonZero<uint32_t>>("0").unwrap_err();
  EXPECT_EQ(z.kind(), IntErrorKind::Zero);
  EXPECT_EQ(F("{}", z), "number would be zero for non-zero type");
  EXPECT_EQ(F("{:?}", z), "ParseIntError { kind: Zero }");
  // Precision cuts the message to six characters first, then width 10 pads it on the left with
  // four spaces.
  EXPECT_EQ(F("{:>10.6}", parse<int8_t>("x").unwrap_err()), "    invali");
  EXPECT_EQ(F("{:#?}", z), "ParseIntError {\n    kind: Zero,\n}");
}

TEST(IntParse, NonZeroAndTryFrom) {
  EXPECT_EQ(ktl::num::from_str<ktl::num::NonZero<int>>("-5").unwrap().get(), -5);
  // Errors of the underlying integer parse come through with their own kind: 200 is too large for
  // int8_t, whatever the non-zero rule says.
  EXPECT_EQ(ktl::num::from_str<ktl::num::NonZero<int8_t>>("200").unwrap_err().kind(),
            IntErrorKind::PosOverflow);
  EXPECT_EQ(ktl::num::from_str<ktl::num::NonZero<uint8_t>>("x").unwrap_err().kind(),
            IntErrorKind::InvalidDigit);
  EXPECT_TRUE(ktl::num::NonZero<int>::create(0).is_none());
  EXPECT_EQ(F("{:?}", ktl::num::NonZero<int>::create(7).unwrap()), "7");
  EXPECT_EQ(ktl::num::try_from<uint8_t>(255).unwrap(), 255);
  EXPECT_TRUE(ktl::num::try_from<uint8_t>(256).is_err());
  // The value is what counts, not the bit pattern: a plain cast would turn -1 into 255, and the
  // all-ones uint64_t below into -1.
  EXPECT_TRUE(ktl::num::try_from<uint8_t>(-1).is_err());
  EXPECT_EQ(ktl::num::try_from<int8_t>(-128).unwrap(), -128);
  EXPECT_TRUE(ktl::num::try_from<int8_t>(128u).is_err());
  EXPECT_TRUE(ktl::num::try_from<int64_t>(~uint64_t(0)).is_err());
  EXPECT_EQ(ktl::num::try_from<uint64_t>(int64_t(5)).unwrap(), 5u);
  EXPECT_TRUE(ktl::num::try_from<uint32_t>(~u128(0)).is_err());
  auto e = ktl::num::try_from<uint8_t>(1000).unwrap_err();
  EXPECT_EQ(F("{}", e), "out of range integral type conversion attempted");
  EXPECT_EQ(F("{:?}", e), "TryFromIntError(())");
}

TEST(IntParse, IsqrtIlogClamp) {
  for (int64_t v : {0, 1, 2, 3, 4, 15, 16, 17, 99, 100, 1 << 30}) {
    int64_t r = ktl::num::isqrt(v);
    // These two bounds define the floor of the square root, so no table of answers is needed. The
    // inputs stay small enough that the squares cannot overflow.
    EXPECT_LE(r * r, v);
    EXPECT_GT((r + 1) * (r + 1), v);
  }
  // Kept out of the loop because r + 1 is 2^32, whose square is 2^64 and would wrap to 0.
  EXPECT_EQ(ktl::num::isqrt(~uint64_t(0)), 0xFFFF'FFFFu);
  EXPECT_EQ(ktl::num::ilog10(999u), 2u);
  EXPECT_EQ(ktl::num::ilog10(1000u), 3u);
  EXPECT_EQ(ktl::num::ilog2(1024), 10u);
  EXPECT_EQ(ktl::num::ilog(81, 3), 4u);
  EXPECT_EQ(ktl::num::clamp(5.0, 0.0, 1.0), 1.0);
  EXPECT_EQ(ktl::num::clamp(-5.0f, 0.0f, 1.0f), 0.0f);
  // NaN compares unequal even to itself, so this holds only if clamp passes a NaN value through;
  // returning either bound would make the two calls equal.
  EXPECT_NE(ktl::num::clamp(__builtin_nan(""), 0.0, 1.0), ktl::num::clamp(__builtin_nan(""), 0.0, 1.0));
  EXPECT_EQ(ktl::num::strict_add<uint8_t>(200, 55), 255);
}

TEST(IntParseDeathTest, ContractPanics) {
  // EXPECT_DEATH runs the statement in a child process and matches its stderr against a regular
  // expression, hence the escaped brackets.
  EXPECT_DEATH((void)parse<int>("1", 37), "from_ascii_radix: radix must lie in the range `\\[2, 36\\]` - found 37");
  EXPECT_DEATH((void)parse<int>("1", 1), "range `\\[2, 36\\]` - found 1");
  EXPECT_DEATH((void)parse<int>("", 0), "found 0");  // the radix is checked first
  EXPECT_DEATH(ktl::num::isqrt(-1), "argument of integer square root cannot be negative");
  EXPECT_DEATH(ktl::num::ilog10(0), "argument of integer logarithm must be positive");
  EXPECT_DEATH(ktl::num::ilog2(-4), "argument of integer logarithm must be positive");
  EXPECT_DEATH(ktl::num::clamp(0.5, 2.0, 1.0), "min > max, or either was NaN. min = 2.0, max = 1.0");
  // A NaN bound panics as well, although neither bound is greater than the other.
  EXPECT_DEATH(ktl::num::clamp(0.5f, __builtin_nanf(""), 1.0f),
               "min > max, or either was NaN. min = NaN, max = 1.0");
  EXPECT_DEATH(ktl::num::strict_add<uint8_t>(200, 56), "attempt to add with overflow");
  EXPECT_DEATH(ktl::num::strict_sub<uint8_t>(0, 1), "attempt to subtract with overflow");
  EXPECT_DEATH(ktl::num::strict_mul<int8_t>(64, 2), "attempt to multiply with overflow");
  // 128 does not fit in int8_t. The remainder on the next line would be 0 mathematically, but it
  // panics too because the matching division overflows.
  EXPECT_DEATH(ktl::num::strict_div<int8_t>(-128, -1), "attempt to divide with overflow");
  EXPECT_DEATH(ktl::num::strict_rem<int8_t>(-128, -1), "attempt to calculate the remainder with overflow");
  EXPECT_DEATH(ktl::num::strict_neg<int8_t>(-128), "attempt to negate with overflow");
  // For shifts, overflow means a count that reaches the bit width, here 32 and then 8, whatever
  // bits would be lost.
  EXPECT_DEATH(ktl::num::strict_shl<int32_t>(1, 32), "attempt to shift left with overflow");
  EXPECT_DEATH(ktl::num::strict_shr<uint8_t>(1, 8), "attempt to shift right with overflow");
  EXPECT_DEATH(ktl::num::strict_div<int>(1, 0), "attempt to divide by zero");
}
