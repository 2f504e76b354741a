// The vocabulary types: Option (values and references), Result, KTL_TRY,
// Slice and Box. Panics are checked at the caller's file and line; element
// lifetimes with a counting type.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ktl/foundation/option.hpp"
#include "ktl/foundation/result.hpp"
#include "ktl/foundation/slice/slice.hpp"
#include "ktl/heap/box.hpp"
#include "ktl/heap/fmt/format.hpp"
#include "tests/support/counted.hpp"
#include "tests/support/malloc_counter.hpp"

using ktl::None;
using ktl::Option;
using ktl::Slice;
using ktl::Some;
using ktl::usize;
using ktl_test::Counted;
using ktl_test::NoLeaks;

namespace {

// Copies the text into a std::string so that gtest can compare it with a literal and print both
// sides on failure.
std::string s(const ktl::String& x) { return std::string(x.as_str().sv()); }
// Builds the regex for a panic's location line. The dot is escaped, the column may be any number,
// and the newline makes the message that a test appends start on the next line. Callers pass
// __LINE__, so the panicking call has to stay on the same source line as at().
std::string at(int line) { return "option_result_test\\.cpp:" + std::to_string(line) + ":[0-9]+:\n"; }

struct Oops {
  int code;
  friend bool operator==(Oops, Oops) = default;
};

// An error code whose 0 never occurs: Result<void, Code> is one int.
struct Code {
  int v;
};

using R = ktl::Result<int, Oops>;

// A negative input comes back as the error code and anything else is multiplied by ten: parse(2)
// is Ok(20), parse(0) is Ok(0), parse(-1) is Err(Oops{-1}).
R parse(int x) {
  if (x < 0) return ktl::Err(Oops{x});
  return ktl::Ok(x * 10);
}

}  // namespace

// The specializations sit outside the unnamed namespace because a template can be specialized only
// in a namespace that encloses it. The text made here, such as Oops(3), is also what the Result
// panic tests expect at the end of the message.
template <>
struct ktl::fmt::Debug<Oops> {
  static Result fmt(const Oops& e, Formatter& f) { return f.debug_tuple_field1_finish("Oops", e.code); }
};
template <>
struct ktl::fmt::Debug<Counted> {
  static Result fmt(const Counted& c, Formatter& f) { return f.debug_tuple_field1_finish("Counted", c.get()); }
};
// Gives Result<void, Code> a way to mark success inside the error's own storage. The two functions
// must agree: is_empty is true right after write_empty and false for every real error. Code{0}
// therefore can't be used as an error, since it would read back as success.
template <>
struct ktl::Niche<Code> {
  static constexpr bool available = true;
  static void write_empty(void* p) { static_cast<Code*>(p)->v = 0; }
  static bool is_empty(const void* p) { return static_cast<const Code*>(p)->v == 0; }
};

// ---- Option ----------------------------------------------------------------

TEST(Option, Combinators) {
  // The calls below must leave a and b as they were, because the last lines still compare a with
  // Some(3) and b with None.
  Option<int> a = Some(3);
  Option<int> b = None;
  EXPECT_TRUE(a.is_some() && b.is_none() && a && !b);
  EXPECT_EQ(a.map([](int v) { return v * 2; }), Some(6));
  EXPECT_EQ(b.map([](int v) { return v * 2; }), None);
  // Both arms of the conditional need one type, so None is wrapped as Option<int>. 8 gives
  // Some(4), while 3 is odd and gives None.
  auto half = [](int v) -> Option<int> { return v % 2 == 0 ? Some(v / 2) : Option<int>(None); };
  EXPECT_EQ(Some(8).and_then(half), Some(4));
  EXPECT_EQ(a.and_then(half), None);
  EXPECT_EQ(b.and_then(half), None);
  EXPECT_EQ(a.unwrap_or(7), 3);
  EXPECT_EQ(b.unwrap_or(7), 7);
  EXPECT_EQ(Option<int>(None).unwrap_or_else([] { return 9; }), 9);
  EXPECT_EQ(Option<int>(None).unwrap_or_default(), 0);
  EXPECT_EQ(Some(5).filter([](int v) { return v > 4; }), Some(5));
  EXPECT_EQ(Some(3).filter([](int v) { return v > 4; }), None);
  EXPECT_EQ(Option<int>(None).or_else([] { return Some(1); }), Some(1));
  EXPECT_TRUE(a.is_some_and([](int v) { return v == 3; }));
  // The predicate accepts everything, so a false result can come only from the missing value.
  EXPECT_FALSE(b.is_some_and([](int) { return true; }));
  EXPECT_EQ(s(ktl::format("{:?} {:?}", a, b)), "Some(3) None");
  EXPECT_TRUE(a == Some(3) && a != Some(4) && b == None && a != b);
}

TEST(Option, TakeReplaceInsert) {
  // The content of a runs through 1, None, 2, 3, 5 and 6, and each check depends on the step
  // before it.
  Option<int> a = Some(1);
  Option<int> t = a.take();
  EXPECT_EQ(t, Some(1));
  EXPECT_EQ(a, None);
  // replace hands back what was there before: None the first time, then Some(2).
  EXPECT_EQ(a.replace(2), None);
  EXPECT_EQ(a.replace(3), Some(2));
  // insert returns a reference to the stored value, so the addition lands inside a: 4 + 1 = 5.
  a.insert(4) += 1;
  EXPECT_EQ(a, Some(5));
  Option<int> c;
  EXPECT_EQ(c.get_or_insert_with([] { return 8; }), 8);
  // The slot is already filled, so the 9 must not replace the 8.
  EXPECT_EQ(c.get_or_insert_with([] { return 9; }), 8);
  EXPECT_EQ(a.as_ref().unwrap(), 5);
  a.as_mut().unwrap() = 6;
  EXPECT_EQ(a, Some(6));
}

TEST(Option, PanicsAtTheCaller) {
  // A death assertion runs its statement in a child process, so the same empty options can be used
  // again on the following lines. Parentheses in the expected text are escaped because it is a
  // regex.
  Option<int> n = None;
  // The const reference selects the call on a const Option, which has to report the caller's line
  // just as the non-const one does.
  const Option<int>& cn = n;
  EXPECT_DEATH((void)n.unwrap(), at(__LINE__) + "called `Option::unwrap\\(\\)` on a `None` value");
  EXPECT_DEATH((void)cn.unwrap(), at(__LINE__) + "called `Option::unwrap\\(\\)` on a `None` value");
  EXPECT_DEATH((void)Option<int>().unwrap(), at(__LINE__) + "called `Option::unwrap\\(\\)` on a `None` value");
  EXPECT_DEATH((void)n.expect("the config is loaded"), at(__LINE__) + "the config is loaded\n");
  EXPECT_DEATH((void)Option<std::string>().expect("need a name"), at(__LINE__) + "need a name\n");
  Option<int&> r;
  EXPECT_DEATH((void)r.unwrap(), at(__LINE__) + "called `Option::unwrap\\(\\)` on a `None` value");
  EXPECT_DEATH((void)r.expect("no ref"), at(__LINE__) + "no ref\n");
}

TEST(Option, References) {
  // The empty state has to fit in the pointer itself, with no room for a separate flag.
  static_assert(sizeof(Option<int&>) == sizeof(int*));
  static_assert(!std::is_constructible_v<Option<const int&>, int&&>, "a temporary would dangle");
  int x = 1;
  // r refers to x and holds no copy. x goes from 1 to 2 and 3 through r, and is later set to 10
  // directly.
  Option<int&> r = x;
  r.unwrap() = 2;
  EXPECT_EQ(x, 2);
  *r += 1;
  EXPECT_EQ(x, 3);
  EXPECT_EQ(r.as_ptr(), &x);
  Option<const int&> c = r;  // adds const
  EXPECT_EQ(c.map([](const int& v) { return v + 1; }), Some(4));
  // cloned copies the int out of the reference, so copy stays at 3 when x becomes 10.
  Option<int> copy = c.cloned();
  x = 10;
  EXPECT_EQ(copy, Some(3));
  EXPECT_EQ(c, Option<const int&>(x));
  int other = 7;
  Option<int&> none;
  // Comparing addresses shows that unwrap_or returns the fallback object itself and not a copy, so
  // the fallback must outlive the result.
  EXPECT_EQ(&none.unwrap_or(other), &other);
  EXPECT_EQ(&r.unwrap_or(other), &x);
  EXPECT_EQ(r.and_then([](int& v) { return v > 5 ? Option<int>(v) : Option<int>(None); }), Some(10));
  EXPECT_TRUE(none.cloned().is_none());
  EXPECT_EQ(s(ktl::format("{:?} {:?}", r, none)), "Some(10) None");
  Option<int> owned = Some(5);
  owned.as_mut().unwrap() = 6;
  EXPECT_EQ(owned, Some(6));
}

TEST(Option, MoveOnlyValues) {
  Option<std::unique_ptr<int>> a = Some(std::make_unique<int>(4));
  Option<std::unique_ptr<int>> b = std::move(a);
  EXPECT_TRUE(a.is_none());
  ASSERT_TRUE(b.is_some());
  std::unique_ptr<int> p = std::move(b).unwrap();
  EXPECT_EQ(*p, 4);
  EXPECT_TRUE(b.is_none());
  Option<std::unique_ptr<int>> c = Some(std::make_unique<int>(5));
  auto d = std::move(c).map([](std::unique_ptr<int> q) { return *q + 1; });
  EXPECT_EQ(d, Some(6));
  Option<ktl::Box<int>> boxed = Some(ktl::make_box<int>(8));
  ktl::Box<int> taken = boxed.take().unwrap();
  EXPECT_EQ(*taken, 8);
}

TEST(Option, Lifetimes) {
  // Declared outside the inner block so that every Counted below is destroyed before the guard is.
  NoLeaks guard;
  {
    // The temporary Counted(1) is gone by the end of this statement, which leaves one live object,
    // the one inside a.
    Option<Counted> a = Some(Counted(1));
    EXPECT_EQ(guard.alive(), 1);
    Option<Counted> b = a;  // copy
    EXPECT_EQ(guard.alive(), 2);
    Option<Counted> c = std::move(a);  // the source becomes None
    EXPECT_EQ(guard.alive(), 2);
    EXPECT_TRUE(a.is_none());
    b = None;
    EXPECT_EQ(guard.alive(), 1);
    // The first assignment fills an empty b and the second meets an existing value. Both must end
    // with two live objects, one in b and one in c.
    b = c;
    b = c;  // assigning over a value destroys it
    EXPECT_EQ(guard.alive(), 2);
    c.emplace(5);  // replaces (and destroys) the old value
    EXPECT_EQ(guard.alive(), 2);
    EXPECT_EQ(c.unwrap().get(), 5);
    c.insert(Counted(6));
    EXPECT_EQ(guard.alive(), 2);
    // The value moves from c to out and c becomes None, so the two live objects are now out and
    // the one in b.
    Counted out = std::move(c).unwrap();
    EXPECT_EQ(guard.alive(), 2);
    EXPECT_TRUE(c.is_none());
    // The reference allows a self-assignment without spelling b = b, which compilers may warn
    // about. b still holds 1, copied from c before c was given 5 and 6.
    auto& same = b;
    b = same;  // self-assignment keeps the value
    EXPECT_EQ(b.unwrap().get(), 1);
    (void)b.take();
    EXPECT_EQ(guard.alive(), 1);  // only `out`
  }
}

// ---- Result ----------------------------------------------------------------

TEST(Result, Combinators) {
  EXPECT_EQ(parse(2).unwrap(), 20);
  EXPECT_EQ(parse(-1).unwrap_err(), Oops{-1});
  EXPECT_EQ(parse(-1).unwrap_or(5), 5);
  EXPECT_EQ(parse(3).unwrap_or(5), 30);
  EXPECT_EQ(parse(-4).unwrap_or_else([](Oops e) { return e.code * 2; }), -8);
  EXPECT_EQ(parse(-4).unwrap_or_default(), 0);
  EXPECT_EQ(parse(1).ok(), Some(10));
  EXPECT_EQ(parse(-1).ok(), None);
  EXPECT_EQ(parse(-2).err(), Some(Oops{-2}));
  EXPECT_EQ(parse(2).err(), None);
  EXPECT_EQ(parse(1).map([](int v) { return v + 1; }).unwrap(), 11);
  EXPECT_EQ(parse(-3).map([](int v) { return v + 1; }).unwrap_err(), Oops{-3});
  EXPECT_EQ(parse(-3).map_err([](Oops e) { return e.code; }).unwrap_err(), -3);
  // The first step succeeds with 10, then parse(10 - 20) fails, so the error comes from the second
  // step and carries -10.
  EXPECT_EQ(parse(1).and_then([](int v) { return parse(v - 20); }).unwrap_err(), Oops{-10});
  EXPECT_EQ(parse(2).and_then([](int v) { return parse(v); }).unwrap(), 200);
  EXPECT_EQ(parse(-2).and_then([](int v) { return parse(v); }).unwrap_err(), Oops{-2});
  EXPECT_EQ(parse(-2).or_else([](Oops) { return parse(7); }).unwrap(), 70);
  // An Ok value passes through or_else untouched: the result is 10, not the 70 that the callable
  // would give.
  EXPECT_EQ(parse(1).or_else([](Oops) { return parse(7); }).unwrap(), 10);
  EXPECT_TRUE(parse(1).is_ok_and([](int v) { return v == 10; }));
  EXPECT_TRUE(parse(-1).is_err_and([](Oops e) { return e.code == -1; }));
  EXPECT_TRUE(parse(1) == parse(1) && !(parse(1) == parse(-1)) && parse(-1) == parse(-1));
  EXPECT_EQ(s(ktl::format("{:?} {:?}", parse(4), parse(-4))), "Ok(40) Err(Oops(-4))");
  ktl::Result<void, Oops> v = ktl::Ok();
  EXPECT_TRUE(v.is_ok());
  // A void success has no value to pass on, so the callable takes no argument.
  EXPECT_EQ(std::move(v).map([] { return 3; }).unwrap(), 3);
}

TEST(Result, PanicsAtTheCaller) {
  R e = ktl::Err(Oops{3});
  R ok = ktl::Ok(5);
  EXPECT_DEATH((void)e.unwrap(), at(__LINE__) + "called `Result::unwrap\\(\\)` on an `Err` value: Oops\\(3\\)");
  EXPECT_DEATH((void)parse(-9).unwrap(), at(__LINE__) + "called `Result::unwrap\\(\\)` on an `Err` value: Oops\\(-9\\)");
  // The text given to expect replaces the standard sentence, but the error's debug text still
  // follows it. Option::expect has no error to add and ends right after the message.
  EXPECT_DEATH((void)e.expect("reading the header"), at(__LINE__) + "reading the header: Oops\\(3\\)");
  EXPECT_DEATH((void)ok.unwrap_err(), at(__LINE__) + "called `Result::unwrap_err\\(\\)` on an `Ok` value: 5");
  EXPECT_DEATH((void)parse(1).unwrap_err(), at(__LINE__) + "called `Result::unwrap_err\\(\\)` on an `Ok` value: 10");
  ktl::Result<void, Oops> v = ktl::Ok();
  // A void success has no value to print, so the message shows it as (), escaped here for the
  // regex.
  EXPECT_DEATH((void)std::move(v).unwrap_err(), at(__LINE__) + "called `Result::unwrap_err\\(\\)` on an `Ok` value: \\(\\)");
}

TEST(Result, NicheLayout) {
  using RV = ktl::Result<void, Code>;
  static_assert(sizeof(RV) == sizeof(int));
  RV ok = ktl::Ok();
  RV err = ktl::Err(Code{4});
  EXPECT_TRUE(ok.is_ok());
  EXPECT_TRUE(err.is_err());
  EXPECT_EQ(err.err_ref().v, 4);
  int raw;
  // memcpy reads the object's bytes without an aliasing violation. The 0 it finds is what
  // Niche<Code>::write_empty stores.
  std::memcpy(&raw, &ok, sizeof raw);
  EXPECT_EQ(raw, 0);  // success is the all-zero word
  RV moved = std::move(err);
  EXPECT_EQ(std::move(moved).unwrap_err().v, 4);
}

namespace {
// Counts how many KTL_TRY lines of twice_parsed were passed. It is global, so a test has to reset
// it or account for what the previous call left.
int g_steps = 0;
// KTL_TRY yields the value of an Ok and otherwise returns the error from the enclosing function.
// For 3 the path is 30, then 30 - 25 = 5, then 50.
ktl::Result<int, Oops> twice_parsed(int x) {
  int a = KTL_TRY(parse(x));
  ++g_steps;
  int b = KTL_TRY(parse(a - 25));
  ++g_steps;
  return ktl::Ok(b);
}
ktl::Result<void, Oops> check_all(std::initializer_list<int> xs) {
  // The value is dropped and just a failure matters. The success types differ, int inside and void
  // outside, because the early return carries the error alone.
  for (int x : xs) KTL_TRY(parse(x));
  return ktl::Ok();
}
// A different error type: KTL_TRY converts through the constructor.
struct Wide {
  Oops inner;
  Wide(Oops o) : inner(o) {}
};
// KTL_TRY works in the middle of an expression: on failure the function returns before the
// addition and the Ok. For 1 the result is 10 + 1 = 11.
ktl::Result<int, Wide> widened(int x) { return ktl::Ok(KTL_TRY(parse(x)) + 1); }
Option<int> first_even_half(Option<int> x) {
  int v = KTL_TRY(x);
  // Nonzero for negative odd numbers too, since -3 % 2 is -1 in C++.
  if (v % 2) return None;
  return v / 2;
}
ktl::Result<std::unique_ptr<int>, Oops> boxed(int x) {
  // The comma between the template arguments splits this into two macro arguments, so KTL_TRY has
  // to be variadic. The value can't be copied, so the macro must also move it out of the Result.
  std::unique_ptr<int> p = KTL_TRY(ktl::Result<std::unique_ptr<int>, Oops>(
      x < 0 ? ktl::Result<std::unique_ptr<int>, Oops>(ktl::Err(Oops{x}))
            : ktl::Result<std::unique_ptr<int>, Oops>(ktl::Ok(std::make_unique<int>(x)))));
  *p += 1;
  // p is an argument to Ok and not the returned object itself, so it isn't moved implicitly and
  // needs std::move.
  return ktl::Ok(std::move(p));
}
}  // namespace

TEST(Result, Try) {
  g_steps = 0;
  EXPECT_EQ(twice_parsed(3).unwrap(), 50);
  EXPECT_EQ(g_steps, 2);
  g_steps = 0;
  EXPECT_EQ(twice_parsed(-7).unwrap_err(), Oops{-7});
  EXPECT_EQ(g_steps, 0);  // returned at the first KTL_TRY
  // parse(2) gives 20, and 20 - 25 = -5 fails in the second parse. The counter was still 0 after
  // the previous call, so it ends at 1.
  EXPECT_EQ(twice_parsed(2).unwrap_err(), Oops{-5});
  EXPECT_EQ(g_steps, 1);
  EXPECT_TRUE(check_all({1, 2, 3}).is_ok());
  // The loop returns at the first failure, so -3 is not reached.
  EXPECT_EQ(check_all({1, -2, -3}).unwrap_err(), Oops{-2});
  EXPECT_EQ(widened(1).unwrap_or(0), 11);
  EXPECT_EQ(widened(-1).err_ref().inner, Oops{-1});
  EXPECT_EQ(first_even_half(Some(8)), Some(4));
  EXPECT_EQ(first_even_half(None), None);
  EXPECT_EQ(*boxed(4).unwrap(), 5);
  EXPECT_EQ(boxed(-4).err(), Some(Oops{-4}));
}

TEST(Result, MoveOnlyAndLifetimes) {
  NoLeaks guard;
  {
    // Value and error share one type here, so the Ok and Err wrappers alone decide which side is
    // built.
    ktl::Result<Counted, Counted> a = ktl::Ok(Counted(1));
    ktl::Result<Counted, Counted> b = ktl::Err(Counted(2));
    EXPECT_EQ(guard.alive(), 2);
    auto c = a;  // copy
    EXPECT_EQ(guard.alive(), 3);
    // c changes sides from value to error. The count stays at 3: one object each in a, b and c.
    c = b;  // destroys the Ok value, copies the error
    EXPECT_EQ(guard.alive(), 3);
    EXPECT_EQ(c.unwrap_err().get(), 2);
    Counted v = std::move(a).unwrap();
    EXPECT_EQ(v.get(), 1);
    // The callable is skipped for an error, and Counted(2) moves into a Result whose success type
    // is now int.
    auto m = std::move(b).map([](Counted x) { return x.get(); });
    EXPECT_EQ(m.unwrap_err().get(), 2);
    auto o = std::move(c).ok();
    EXPECT_TRUE(o.is_none());
  }
  ktl::Result<std::unique_ptr<int>, Oops> r = ktl::Ok(std::make_unique<int>(3));
  auto moved = std::move(r);
  EXPECT_EQ(*std::move(moved).unwrap(), 3);
}

// ---- Slice -----------------------------------------------------------------

TEST(Slice, AccessAndRanges) {
  int xs[] = {1, 2, 3, 4, 5};
  Slice<int> sl(xs);
  EXPECT_EQ(sl.len(), 5u);
  sl[1] = 20;
  EXPECT_EQ(xs[1], 20);
  EXPECT_EQ(sl.first().unwrap(), 1);
  EXPECT_EQ(sl.last().unwrap(), 5);
  // One past the end gives None here, whereas indexing with [] panics.
  EXPECT_TRUE(sl.get(5).is_none());
  // The end is exclusive, so indices 1, 2 and 3 are taken: 20, 3 and 4.
  Slice<int> mid = sl.slice(1, 4);
  EXPECT_EQ(mid.len(), 3u);
  EXPECT_EQ(mid[0], 20);
  // A start equal to the length is accepted and gives an empty slice.
  EXPECT_TRUE(sl.slice(5, 5).is_empty());
  EXPECT_EQ(sl.slice_from(3).len(), 2u);
  EXPECT_EQ(sl.slice_to(2).len(), 2u);
  Slice<const int> ro = sl;
  int ys[] = {1, 20, 3, 4, 5};
  // ys is a separate array, so equality has to come from the elements and not from the address.
  EXPECT_TRUE(ro == Slice<const int>(ys));
  ys[4] = 6;
  EXPECT_FALSE(ro == Slice<const int>(ys));
  Slice<const double> empty;
  EXPECT_TRUE(empty.is_empty());
  // An empty slice uses the element's alignment as its address, which is aligned and not null but
  // must not be dereferenced. The next line expects a null pointer with length 0 to be replaced in
  // the same way.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(empty.as_ptr()), alignof(double));  // never null
  EXPECT_EQ(reinterpret_cast<uintptr_t>(Slice<int>(nullptr, 0).as_ptr()), alignof(int));
  EXPECT_TRUE(empty.first().is_none() && empty.last().is_none());
  EXPECT_EQ(s(ktl::format("{:?}", mid)), "[20, 3, 4]");
}

TEST(Slice, CopyFromSlice) {
  int dst[4] = {0, 0, 0, 0};
  const int src[4] = {9, 8, 7, 6};
  Slice<int>(dst).copy_from_slice(Slice<const int>(src));
  EXPECT_TRUE(Slice<const int>(dst) == Slice<const int>(src));
  // Overlapping views of one array behave as a move of the bytes.
  int buf[6] = {1, 2, 3, 4, 5, 6};
  Slice<int> all(buf);
  // Source and destination share three elements. A plain front-to-back copy would read values
  // already overwritten and give 1 1 1 1 1 6.
  all.slice(1, 5).copy_from_slice(all.slice(0, 4));
  int want[6] = {1, 1, 2, 3, 4, 6};
  EXPECT_TRUE(Slice<const int>(buf) == Slice<const int>(want));
  std::string sd[2], ss[2] = {"a", "b"};
  Slice<std::string>(sd).copy_from_slice(Slice<const std::string>(ss));
  EXPECT_EQ(sd[1], "b");
  // The element-wise path overlaps the same way in both directions.
  std::string w[5] = {"0", "1", "2", "3", "4"};
  Slice<std::string> ws(w);
  // The destination lies after the source, so copying has to run from the back. w becomes 0, 0, 1,
  // 2, 3.
  ws.slice(1, 5).copy_from_slice(ws.slice(0, 4));
  EXPECT_EQ(w[1] + w[2] + w[3] + w[4], "0123");
  // Now the destination lies before the source and copying has to run from the front: 1, 2, 3 move
  // to indices 0 to 2.
  ws.slice(0, 3).copy_from_slice(ws.slice(2, 5));
  EXPECT_EQ(w[0] + w[1] + w[2], "123");
}

TEST(Slice, PanicsAtTheCaller) {
  int xs[] = {1, 2, 3};
  Slice<int> sl(xs);
  int two[2] = {0, 0};
  EXPECT_DEATH((void)sl[3], at(__LINE__) + "index out of bounds: the len is 3 but the index is 3");
  EXPECT_DEATH((void)sl.slice(2, 4), at(__LINE__) + "range end index 4 out of range for slice of length 3");
  // Both bounds are too large here, and the start is the one reported, so it has to be checked
  // before the end.
  EXPECT_DEATH((void)sl.slice(4, 4), at(__LINE__) + "range start index 4 out of range for slice of length 3");
  EXPECT_DEATH((void)sl.slice(2, 1), at(__LINE__) + "slice index starts at 2 but ends at 1");
  EXPECT_DEATH(sl.copy_from_slice(Slice<const int>(two)), at(__LINE__) + "copy_from_slice: source slice length \\(2\\) does not match destination slice length \\(3\\)");
}

// ---- Box -------------------------------------------------------------------

namespace {
int g_base_dtors = 0, g_derived_dtors = 0;
struct Base {
  virtual ~Base() { ++g_base_dtors; }
  virtual int id() const { return 1; }
};
// As the first base of Derived, with a virtual function and data of its own, it pushes the Base
// part away from the start of the object.
struct Other {
  virtual ~Other() = default;
  long pad[3] = {1, 2, 3};
};
// Larger than Base, and Base is not its first subobject's only part.
struct Derived : Other, Base {
  // Lets the NoLeaks guard see whether the members of a Derived were really destroyed.
  Counted payload{42};
  char big[200] = {};
  // The Base destructor runs after this one, so each destroyed Derived raises both counters.
  ~Derived() override { ++g_derived_dtors; }
  int id() const override { return 2; }
};
struct alignas(64) Aligned {
  int v = 3;
};
}  // namespace

template <>
struct ktl::fmt::Display<Base> {
  static Result fmt(const Base& b, Formatter& f) { return ktl::write(f, "Base#{}", b.id()); }
};

TEST(Box, DerivedFreedThroughTheBase) {
  NoLeaks guard;
  g_base_dtors = g_derived_dtors = 0;
  {
    ktl::Box<Base> b = ktl::Box<Base>::make<Derived>();
    EXPECT_EQ(b->id(), 2);
    EXPECT_EQ(guard.alive(), 1);
    // dynamic_cast to void* gives the start of the whole object. The box's pointer differs from
    // it, so that pointer can't be passed to the allocator as the start of the block.
    EXPECT_NE(static_cast<void*>(b.get()), dynamic_cast<void*>(b.get()));  // an offset base
    EXPECT_EQ(s(ktl::format("{}", b)), "Base#2");
  }
  EXPECT_EQ(g_derived_dtors, 1);
  EXPECT_EQ(g_base_dtors, 1);
  {
    ktl::Box<Derived> d = ktl::make_box<Derived>();
    ktl::Box<Base> b = std::move(d);  // conversion keeps the concrete drop
    EXPECT_EQ(d.get(), nullptr);
    ktl::Box<Base> c = std::move(b);
    // b gave its object to c and is empty, so nothing is destroyed by this assignment.
    b = ktl::Box<Base>::make<Base>();  // into a moved-from box
    EXPECT_EQ(b->id(), 1);
    c = std::move(b);  // frees the Derived
    EXPECT_EQ(g_derived_dtors, 2);
  }
  // One from the first block and two from this one: the Derived freed by the assignment and the
  // plain Base that c held at the end.
  EXPECT_EQ(g_base_dtors, 3);
  EXPECT_EQ(g_derived_dtors, 2);
}

TEST(Box, ConstructorThatThrowsFreesTheBlock) {
  // Stands in for a panic unwinding out of the constructor. Counted where
  // the malloc replacements exist; the leak checker covers the sanitized build.
  struct Throws {
    long pad[4];
    // The object is never complete, so its destructor doesn't run and make_box has to free the
    // block itself.
    Throws() : pad{} { throw 1; }
  };
  bool caught = false;
  ktl_test::MallocCounts got;
  {
    ktl_test::MallocCounter counter;
    try {
      (void)ktl::make_box<Throws>();
    } catch (int) {
      caught = true;
    }
    // Read after the catch block, when the exception object has been released too, and before the
    // assertions, whose own allocations would disturb the balance.
    got = counter.counts();
  }
  EXPECT_TRUE(caught);
  if (ktl_test::malloc_counting_available()) {
    EXPECT_GE(got.malloc, 1);  // the box, and maybe the exception object
    EXPECT_EQ(got.free, got.malloc);
  }
}

TEST(Box, ValuesAlignmentAndRelease) {
  ktl::Box<Aligned> a = ktl::make_box<Aligned>();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a.get()) % 64, 0u);
  EXPECT_EQ(a->v, 3);
  ktl::Box<std::string> sb = ktl::make_box<std::string>(50, 'z');
  EXPECT_EQ(sb->size(), 50u);
  // The drop function has to be kept along with the raw pointer, because release gives up
  // ownership. Both go into a new box, which frees the string.
  auto drop = sb.drop_fn();
  std::string* raw = sb.release();
  EXPECT_EQ(sb.get(), nullptr);
  ktl::Box<std::string> again(raw, drop);
  EXPECT_EQ(*again, std::string(50, 'z'));
  ktl::Box<int> i = ktl::make_box<int>(5);
  EXPECT_EQ(s(ktl::format("{} {:?}", i, i)), "5 5");
}
