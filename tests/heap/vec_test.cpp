// Vec: element operations, the index panics at the caller's location,
// growth through RawVec, element lifetimes (no leak, no double destruction),
// move-only and self-referential elements, arguments that alias the vector.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ktl/heap/box.hpp"
#include "ktl/heap/fmt/format.hpp"
#include "ktl/heap/vec.hpp"
#include "ktl/testing.hpp"  // a panic fails its test, the next test runs
#include "tests/support/counted.hpp"

using ktl::usize;
using ktl::Vec;
using ktl_test::Counted;
using ktl_test::NoLeaks;

namespace {

std::string s(const ktl::String& x) { return std::string(x.as_str().sv()); }

// The panic location of a call written on line `line` of this file.
std::string at(int line) { return "vec_test\\.cpp:" + std::to_string(line) + ":[0-9]+:\n"; }

// Flattens the elements to ints, so one expected list can serve both Vec<int> and Vec<Counted>.
// The loop binds by const reference, so reading a Vec<Counted> makes no extra Counted objects.
template <class T>
std::vector<int> ints(const Vec<T>& v) {
  std::vector<int> out;
  for (const T& x : v) {
    if constexpr (std::is_same_v<T, Counted>) out.push_back(x.get());
    else if constexpr (std::is_same_v<T, std::string>) out.push_back(std::stoi(x));
    else out.push_back(static_cast<int>(x));
  }
  return out;
}

// An element of exactly N bytes with alignment 1, so that a growth check can pick the element size
// freely.
template <usize N>
struct Rec {
  unsigned char b[N];
};

}  // namespace

KTL_TEST(Vec, PushPopGetLast) {
  Vec<int> v;
  EXPECT_TRUE(v.is_empty());
  EXPECT_TRUE(v.pop().is_none());
  EXPECT_TRUE(v.last().is_none());
  for (int i = 0; i < 100; ++i) v.push(i * i);
  EXPECT_EQ(v.len(), 100u);
  EXPECT_EQ(v[7], 49);
  EXPECT_EQ(v.get(99).unwrap(), 99 * 99);
  EXPECT_TRUE(v.get(100).is_none());
  v.last().unwrap() = -5;
  EXPECT_EQ(v.pop().unwrap(), -5);
  EXPECT_EQ(v.len(), 99u);
  EXPECT_EQ(s(ktl::format("{:?}", Vec<int>{1, 2, 3})), "[1, 2, 3]");
  EXPECT_EQ(s(ktl::format("{:?}", Vec<int>{})), "[]");
}

// These overloads must stay ahead of edit_sequence. An int brings no namespace for
// argument-dependent lookup, so only overloads visible where the template is defined are found for
// it.
int ktl_get(int x) { return x; }
int ktl_get(const Counted& c) { return c.get(); }

// The same edits on ints (memmove paths) and on Counted (element-wise paths).
template <class T>
void edit_sequence() {
  // Declared outside the inner block, so every vector and its elements are gone before the guard
  // itself goes.
  NoLeaks guard;
  {
    Vec<T> v;
    for (int i = 0; i < 5; ++i) v.push(T(i));  // 0 1 2 3 4
    v.insert(0, T(10));                         // 10 0 1 2 3 4
    v.insert(6, T(11));                         // at the end
    v.insert(3, T(12));                         // 10 0 1 12 2 3 4 11
    EXPECT_EQ(ints(v), (std::vector<int>{10, 0, 1, 12, 2, 3, 4, 11}));
    EXPECT_EQ(int(ktl_get(v.remove(1))), 0);
    EXPECT_EQ(int(ktl_get(v.remove(6))), 11);   // last
    EXPECT_EQ(ints(v), (std::vector<int>{10, 1, 12, 2, 3, 4}));
    // The last element fills the hole: 10 1 12 2 3 4 becomes 4 1 12 2 3. Index 4 is then the last
    // slot, so the next call moves nothing.
    EXPECT_EQ(int(ktl_get(v.swap_remove(0))), 10);
    EXPECT_EQ(int(ktl_get(v.swap_remove(4))), 3);  // the last one itself
    EXPECT_EQ(ints(v), (std::vector<int>{4, 1, 12, 2}));
    Vec<T> tail = v.split_off(1);
    EXPECT_EQ(ints(v), (std::vector<int>{4}));
    EXPECT_EQ(ints(tail), (std::vector<int>{1, 12, 2}));
    // Splitting at the length (3) is allowed and yields an empty vector; splitting at 0 below
    // hands over every element.
    Vec<T> none = tail.split_off(3);
    EXPECT_TRUE(none.is_empty());
    Vec<T> all = tail.split_off(0);
    EXPECT_TRUE(tail.is_empty());
    EXPECT_EQ(ints(all), (std::vector<int>{1, 12, 2}));
    all.truncate(5);  // longer: nothing happens
    all.truncate(1);
    EXPECT_EQ(ints(all), (std::vector<int>{1}));
    all.resize(4, T(7));
    EXPECT_EQ(ints(all), (std::vector<int>{1, 7, 7, 7}));
    // When resize shrinks, the fill value goes unused: 1 7 7 7 is cut to 1 7 and no 9 appears.
    all.resize(2, T(9));
    EXPECT_EQ(ints(all), (std::vector<int>{1, 7}));
    Vec<T> copy = all.clone();
    EXPECT_TRUE(copy == all);
    copy.extend_from_slice(all);
    EXPECT_EQ(ints(copy), (std::vector<int>{1, 7, 1, 7}));
    EXPECT_FALSE(copy == all);
    all = std::move(copy);  // the old elements of `all` are destroyed
    EXPECT_EQ(ints(all), (std::vector<int>{1, 7, 1, 7}));
    EXPECT_TRUE(copy.is_empty());
    all.shrink_to_fit();
    EXPECT_EQ(all.capacity(), 4u);
    EXPECT_EQ(ints(all), (std::vector<int>{1, 7, 1, 7}));
    all.clear();
    EXPECT_TRUE(all.is_empty());
  }
}

KTL_TEST(Vec, EditsOnTrivialElements) { edit_sequence<int>(); }
KTL_TEST(Vec, EditsOnCountedElements) { edit_sequence<Counted>(); }

KTL_TEST(Vec, ElementLifetimes) {
  NoLeaks guard;
  {
    Vec<Counted> v;
    for (int i = 0; i < 37; ++i) v.emplace(i);  // several relocating growths
    EXPECT_EQ(guard.alive(), 37);
    {
      auto x = v.pop();
      EXPECT_EQ(guard.alive(), 37);  // moved into the option
    }
    EXPECT_EQ(guard.alive(), 36);
    (void)v.remove(0);
    (void)v.swap_remove(3);
    EXPECT_EQ(guard.alive(), 34);
    Vec<Counted> w = std::move(v);
    EXPECT_EQ(guard.alive(), 34);
    w.truncate(10);
    EXPECT_EQ(guard.alive(), 10);
    auto t = Vec<Counted>::with_capacity(3);
    EXPECT_EQ(guard.alive(), 10);  // capacity is not elements
  }
  EXPECT_EQ(guard.alive(), 0);
}

KTL_TEST(Vec, IndexPanicsAtTheCaller) {
  Vec<int> v{1, 2};
  const Vec<int>& cv = v;
  EXPECT_DEATH(v.insert(5, 0), at(__LINE__) + "insertion index \\(is 5\\) should be <= len \\(is 2\\)");
  EXPECT_DEATH(v.remove(2), at(__LINE__) + "removal index \\(is 2\\) should be < len \\(is 2\\)");
  EXPECT_DEATH(v.swap_remove(9), at(__LINE__) + "swap_remove index \\(is 9\\) should be < len \\(is 2\\)");
  EXPECT_DEATH(v.split_off(3), at(__LINE__) + "`at` split index \\(is 3\\) should be <= len \\(is 2\\)");
  EXPECT_DEATH(v[2] = 0, at(__LINE__) + "index out of bounds: the len is 2 but the index is 2");
  EXPECT_DEATH((void)cv[7], at(__LINE__) + "index out of bounds: the len is 2 but the index is 7");
  int three[3] = {0, 0, 0};
  EXPECT_DEATH(v.as_slice().copy_from_slice(ktl::Slice<const int>(three)), at(__LINE__) + "copy_from_slice: source slice length \\(3\\) does not match destination slice length \\(2\\)");
  Vec<int> empty;
  EXPECT_DEATH(empty.remove(0), at(__LINE__) + "removal index \\(is 0\\) should be < len \\(is 0\\)");
}

KTL_TEST(Vec, GrowthFollowsRawVec) {
  auto caps = [](auto v, int pushes) {
    std::vector<usize> out{v.capacity()};
    for (int i = 0; i < pushes; ++i) {
      v.push({});
      if (v.capacity() != out.back()) out.push_back(v.capacity());
    }
    return out;
  };
  EXPECT_EQ(caps(Vec<ktl::u8>{}, 33), (std::vector<usize>{0, 8, 16, 32, 64}));
  EXPECT_EQ(caps(Vec<Rec<56>>{}, 9), (std::vector<usize>{0, 4, 8, 16}));
  EXPECT_EQ(caps(Vec<Rec<2000>>{}, 3), (std::vector<usize>{0, 1, 2, 4}));
  Vec<ktl::u8> v;
  v.reserve(3);
  EXPECT_EQ(v.capacity(), 8u);
  v.reserve_exact(20);
  EXPECT_EQ(v.capacity(), 20u);
  auto r = v.try_reserve(~usize(0));
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(s(ktl::format("{}", r.err_ref())),
            "memory allocation failed because the computed capacity exceeded the collection's maximum");
  EXPECT_EQ(v.capacity(), 20u);
  EXPECT_TRUE(Vec<ktl::u64>::try_with_capacity(usize(1) << 61).is_err());
  EXPECT_DEATH(v.reserve(~usize(0)), "capacity overflow");
}

KTL_TEST(Vec, MoveOnlyElements) {
  Vec<std::unique_ptr<int>> v;
  for (int i = 0; i < 20; ++i) v.push(std::make_unique<int>(i));
  v.insert(0, std::make_unique<int>(-1));
  std::unique_ptr<int> r = v.remove(5);
  EXPECT_EQ(*r, 4);
  EXPECT_EQ(*v.swap_remove(0), -1);
  EXPECT_EQ(*v[0], 19);
  auto last = v.pop();
  ASSERT_TRUE(last.is_some());
  EXPECT_EQ(*last.unwrap(), 18);
  Vec<std::unique_ptr<int>> w = std::move(v);
  EXPECT_EQ(w.len(), 18u);

  Vec<ktl::Box<int>> boxes;
  for (int i = 0; i < 9; ++i) boxes.push(ktl::make_box<int>(i));
  static_assert(ktl::is_trivially_relocatable_v<ktl::Box<int>>);
  int sum = 0;
  for (auto& b : boxes) sum += *b;
  EXPECT_EQ(sum, 36);
}

KTL_TEST(Vec, ElementsThatPointIntoThemselves) {
  // libstdc++'s short strings point into their own object, so moving them
  // byte-wise (realloc) would leave them pointing at freed memory.
  static_assert(!ktl::is_trivially_relocatable_v<std::string>);
  Vec<std::string> v;
  for (int i = 0; i < 300; ++i) v.push(std::to_string(i));
  for (int i = 0; i < 300; ++i) ASSERT_EQ(v[i], std::to_string(i));
  v.shrink_to_fit();
  v.insert(1, "x");
  EXPECT_EQ(v[0], "0");
  EXPECT_EQ(v[1], "x");
  EXPECT_EQ(v[2], "1");
  EXPECT_EQ(v[300], "299");

  Vec<Vec<int>> nested;
  for (int i = 0; i < 50; ++i) nested.push(Vec<int>{i, i + 1});
  EXPECT_EQ(nested[49][1], 50);
}

KTL_TEST(Vec, ArgumentsMayAliasTheVector) {
  NoLeaks guard;
  {
    Vec<std::string> v;
    v.push(std::string(40, 'a'));  // capacity 4
    v.push("b");
    v.push("c");
    v.push("d");
    ASSERT_EQ(v.len(), v.capacity());
    v.push(v[0]);  // growth moves v[0] before the copy is made
    EXPECT_EQ(v[4], std::string(40, 'a'));
    while (v.len() < v.capacity()) v.push("e");
    v.emplace(v[1]);
    EXPECT_EQ(v.last().unwrap(), "b");

    Vec<Counted> c;
    for (int i = 0; i < 4; ++i) c.push(Counted(i));
    ASSERT_EQ(c.len(), c.capacity());
    c.extend_from_slice(c.as_slice());
    EXPECT_EQ(ints(c), (std::vector<int>{0, 1, 2, 3, 0, 1, 2, 3}));
    c.resize(40, c[2]);
    EXPECT_EQ(c.len(), 40u);
    EXPECT_EQ(c[39].get(), 2);
    EXPECT_EQ(c[8].get(), 2);

    Vec<int> n{5, 6, 7, 8};
    ASSERT_EQ(n.len(), n.capacity());
    n.extend_from_slice(n.as_slice().slice(1, 3));
    EXPECT_EQ(ints(n), (std::vector<int>{5, 6, 7, 8, 6, 7}));
  }
}

KTL_TEST(Vec, Construction) {
  int raw[] = {3, 1, 4};
  Vec<int> a = Vec<int>::from_slice(ktl::Slice<const int>(raw));
  Vec<int> b{3, 1, 4};
  EXPECT_TRUE(a == b);
  EXPECT_EQ(a.capacity(), 3u);
  auto c = Vec<int>::with_capacity(10);
  EXPECT_EQ(c.capacity(), 10u);
  EXPECT_EQ(c.len(), 0u);
  c.spare_ptr()[0] = 9;
  c.set_len(1);
  EXPECT_EQ(c[0], 9);
  EXPECT_EQ(c.spare_capacity(), 9u);
}
