// RandomState, DefaultHasher, the Hasher interface and the kernel's random
// bytes, in this process and in child processes.
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

#include "ktl/ktl.hpp"
#include "tests/support/child.hpp"

namespace {

using ktl::hash::DefaultHasher;

// Feeds the bytes raw, with no length and no terminator, so a typed write can be compared with
// exactly the bytes it should have produced.
ktl::u64 hash_bytes(std::initializer_list<ktl::u8> bytes) {
  DefaultHasher h;
  h.write(ktl::Slice<const ktl::u8>(bytes.begin(), bytes.size()));
  return h.finish();
}

TEST(DefaultHasher, WriteStrEndsTheTextWithFF) {
  DefaultHasher h;
  h.write_str("a");
  // The letter is 0x61. The closing 0xFF cannot occur in valid UTF-8, so no text can contain the
  // terminator.
  EXPECT_EQ(h.finish(), hash_bytes({0x61, 0xFF}));
  // So consecutive texts do not run into each other.
  DefaultHasher ab_c, a_bc;
  // Without the terminator both hashers would see 61 62 63. With it one sees 61 62 FF 63 FF and
  // the other 61 FF 62 63 FF.
  ab_c.write_str("ab");
  ab_c.write_str("c");
  a_bc.write_str("a");
  a_bc.write_str("bc");
  EXPECT_NE(ab_c.finish(), a_bc.finish());
}

TEST(DefaultHasher, IntegersAreTheirNativeBytes) {
  DefaultHasher a, b;
  // On a little-endian machine this value lies in memory as 01 02 03 04, and the u16 below
  // supplies the last two. The equality also shows that splitting the same bytes over several
  // writes does not change the hash.
  a.write_u32(0x04030201);
  b.write_u8(1);
  b.write_u8(2);
  b.write_u16(0x0403);
  EXPECT_EQ(a.finish(), b.finish());
  EXPECT_EQ(a.finish(), hash_bytes({1, 2, 3, 4}));
}

struct Point {
  int x, y;
  // The map in KeysAStdContainer needs equality besides a hash.
  bool operator==(const Point&) const = default;
};

}  // namespace

// A specialisation cannot be declared inside the unnamed namespace, which is therefore closed
// above and reopened below.
template <>
struct ktl::hash::Hash<Point> {
  // Both fields that equality compares are fed in a fixed order, so equal points hash alike.
  static void hash(const Point& p, Hasher& h) {
    h.write_i32(p.x);
    h.write_i32(p.y);
  }
};

namespace {

TEST(Hash, OwnTypesThroughTheSpecialisationPoint) {
  DefaultHasher a, b;
  ktl::hash::hash(Point{1, 2}, a);
  b.write_i32(1);
  b.write_i32(2);
  EXPECT_EQ(a.finish(), b.finish());
  // String hashes as its text; Vec as its length and elements.
  DefaultHasher s1, s2;
  ktl::hash::hash(ktl::String::from("key"), s1);
  ktl::hash::hash(ktl::str("key"), s2);
  EXPECT_EQ(s1.finish(), s2.finish());
  ktl::Vec<ktl::u16> v;
  v.push(7);
  DefaultHasher v1, v2;
  ktl::hash::hash(v, v1);
  v2.write_usize(1);
  v2.write_u16(7);
  EXPECT_EQ(v1.finish(), v2.finish());
}

TEST(RandomState, StatesOfOneThreadAdvanceTheFirstKeyByOne) {
  // Declaration order matters: b is built after a, so b holds the larger k0.
  ktl::hash::RandomState a, b;
  auto ka = ktl::hash::detail::keys_of(a), kb = ktl::hash::detail::keys_of(b);
  EXPECT_EQ(kb.k0, ka.k0 + 1);
  EXPECT_EQ(kb.k1, ka.k1);
  EXPECT_EQ(a.hash_one(ktl::str("x")), a.hash_one(ktl::str("x")));
  EXPECT_NE(a.hash_one(ktl::str("x")), b.hash_one(ktl::str("x")));
}

TEST(RandomState, KeysAStdContainer) {
  std::unordered_map<Point, int, ktl::hash::RandomHash<Point>> m;
  for (int i = 0; i < 100; ++i) m[Point{i, -i}] = i;
  EXPECT_EQ(m.size(), 100u);
  EXPECT_EQ(m.at(Point{42, -42}), 42);
}

TEST(RandomState, DebugFormsShowNoKeys) {
  ktl::hash::RandomState s;
  EXPECT_EQ(std::string(ktl::format("{:?}", s)), "RandomState { .. }");
  EXPECT_EQ(std::string(ktl::format("{:?}", DefaultHasher())), "DefaultHasher { .. }");
  EXPECT_EQ(std::string(ktl::format("{:?}", ktl::random::DefaultRandomSource())),
            "DefaultRandomSource");
}

TEST(Random, FillBytesFillsEverything) {
  ktl::random::DefaultRandomSource src;
  unsigned char buf[4096] = {};
  // Bytes left unwritten stay zero, so a gap of 64 bytes already fails the limit below.
  src.fill_bytes(ktl::Slice<ktl::u8>(buf, sizeof buf));
  int zero = 0;
  for (unsigned char c : buf) zero += c == 0;
  EXPECT_LT(zero, 64);  // about 16 expected; all-zero would mean nothing was written
}

// The child prints DefaultHasher's and a RandomState's hash of one text.
TEST(Random, FixedKeysAgreeAcrossProcessesRandomKeysDiffer) {
  auto a = ktl_test::run_program("random_probe", {"hashes"});
  auto b = ktl_test::run_program("random_probe", {"hashes"});
  ASSERT_EQ(a.exit_code, 0) << a.err;
  ASSERT_EQ(b.exit_code, 0) << b.err;
  // The output is cut at its first newline: the fixed-key hash before it, the random one after it.
  auto first = [](const std::string& s) { return s.substr(0, s.find('\n')); };
  auto second = [](const std::string& s) { return s.substr(s.find('\n') + 1); };
  DefaultHasher here;
  here.write_str("tova");
  // The parent computes the same hash itself, so the fixed keys must match between different
  // programs too, not just between two runs of one.
  EXPECT_EQ(first(a.out), std::to_string(here.finish()));
  EXPECT_EQ(first(a.out), first(b.out));
  EXPECT_NE(second(a.out), second(b.out));
}

// getrandom interposed in the child: fails with the given errno.
TEST(Random, GetrandomForbiddenOrMissingFallsBackToTheDevice) {
  for (const char* err : {"EPERM", "ENOSYS"}) {
    auto r = ktl_test::run_program("random_probe", {"fallback", err});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "empty: calls 0\n"
              "first: calls 1 filled 1 available 0\n"
              "later: calls 1 filled 1\n"
              "keys: calls 1 differ 1\n")
        << err;
  }
}

TEST(Random, OldKernelWithoutInsecureFlagRetriesNonBlocking) {
  auto r = ktl_test::run_program("random_probe", {"no-insecure"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The expected flags trace the attempts in order: 4 is Linux's GRND_INSECURE, 1 is GRND_NONBLOCK
  // and 0 is a plain call.
  EXPECT_EQ(r.out, "flags 4 1 0\ninsecure available 0\n");
}

}  // namespace
