// The conversions a C++ program reaches for: C strings, character buffers,
// std::string and std::string_view to Path, OsStr and str; ranges and ktl
// iterators into Vec and String; and the owning results of view methods
// called on temporaries.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ranges>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "ktl/ktl.hpp"
#include "ktl/testing.hpp"

namespace {

using ktl::Path;
using ktl::ffi::OsStr;

std::string bytes_of(OsStr s) { return std::string(reinterpret_cast<const char*>(s.as_bytes().as_ptr()), s.len()); }

// Each form of C++ character data, with the bytes Path and OsStr must see.
struct CharData {
  const char* form;
  std::string want;
  Path path;
  OsStr os;
};

KTL_TEST(Conversions, CharacterDataToPathAndOsStr) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "/tmp/run-%d.log", 7);  // rest of the array: stale bytes
  buffer[20] = 'X';
  char unterminated[3] = {'a', 'b', 'c'};
  const char* c_string = "/etc/hosts";
  char* mutable_c_string = buffer;
  const char* null_c_string = nullptr;
  std::string std_string("dir/with\0nul", 12);
  std::string_view std_view = "a/b/c";
  const CharData cases[] = {
      {"literal", "/etc", Path("/etc"), OsStr("/etc")},
      {"literal with NUL", std::string("a\0b", 3), Path("a\0b"), OsStr::from_literal("a\0b")},
      {"snprintf buffer", "/tmp/run-7.log", Path(buffer), OsStr(buffer)},
      {"buffer without NUL", "abc", Path(unterminated), OsStr(unterminated)},
      {"const char*", "/etc/hosts", Path(c_string), OsStr(c_string)},
      {"char*", "/tmp/run-7.log", Path(mutable_c_string), OsStr(mutable_c_string)},
      {"null pointer", "", Path(null_c_string), OsStr(null_c_string)},
      {"std::string", std::string("dir/with\0nul", 12), Path(std_string), OsStr(std_string)},
      {"std::string_view", "a/b/c", Path(std_view), OsStr(std_view)},
  };
  for (const CharData& c : cases) {
    EXPECT_EQ(bytes_of(c.path.as_os_str()), c.want) << c.form;
    EXPECT_EQ(bytes_of(c.os), c.want) << c.form;
  }
}

// str needs UTF-8: every form goes through the check.
KTL_TEST(Conversions, CharacterDataToStrIsChecked) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "h\xC3\xA9-%d", 3);
  buffer[10] = '\xFF';  // after the NUL: not read
  char bad_buffer[8];
  std::snprintf(bad_buffer, sizeof bad_buffer, "ab\xFF");
  const char* c_string = "caf\xC3\xA9";
  char* bad_c_string = bad_buffer;
  std::string std_string = "text";
  std::string bad_std_string("ok\0\xC0", 4);
  using namespace std::string_view_literals;
  struct Case {
    const char* form;
    ktl::Result<ktl::str, ktl::Utf8Error> got;
    bool valid;
    std::string_view want;    // the text, when valid
    ktl::usize valid_up_to;   // where the check failed, when not
  };
  const Case cases[] = {
      {"buffer", ktl::str::from_utf8(buffer), true, "h\xC3\xA9-3", 0},
      {"bad buffer", ktl::str::from_utf8(bad_buffer), false, "", 2},
      {"const char*", ktl::str::from_utf8(c_string), true, "caf\xC3\xA9", 0},
      {"bad char*", ktl::str::from_utf8(bad_c_string), false, "", 2},
      {"null pointer", ktl::str::from_utf8(static_cast<const char*>(nullptr)), true, "", 0},
      {"std::string", ktl::str::from_utf8(std_string), true, "text", 0},
      {"bad std::string", ktl::str::from_utf8(bad_std_string), false, "", 3},
      {"std::string_view", ktl::str::from_utf8("a\0b\xE2"sv), false, "", 3},
      {"std::string_view with NUL", ktl::str::from_utf8("a\0b"sv), true, "a\0b"sv, 0},
  };
  for (const Case& c : cases) {
    if (c.valid) {
      ASSERT_TRUE(c.got.is_ok()) << c.form;
      EXPECT_EQ(std::string_view(c.got.unwrap()), c.want) << c.form;
    } else {
      ASSERT_TRUE(c.got.is_err()) << c.form;
      EXPECT_EQ(c.got.unwrap_err().valid_up_to(), c.valid_up_to) << c.form;
    }
  }
}

// A buffer filled by snprintf names the variable and the file by its text,
// not by all its bytes (which would hold the NUL and stale bytes).
KTL_TEST(Conversions, BuffersReachEnvironmentAndFiles) {
  char key[32];
  std::snprintf(key, sizeof key, "KTL_CONV_%d", static_cast<int>(::getpid()));
  char value[32];
  std::snprintf(value, sizeof value, "v%d", 42);
  ktl::env::set_var(key, value);
  EXPECT_STREQ(std::getenv(key), "v42");
  EXPECT_EQ(std::string(ktl::env::var(key).unwrap()), "v42");
  std::string std_key(key);
  EXPECT_EQ(std::string(ktl::env::var(std_key).unwrap()), "v42");
  ktl::env::remove_var(key);
  EXPECT_EQ(std::getenv(key), nullptr);

  char dir[64];
  std::snprintf(dir, sizeof dir, "/%s", "tmp");
  EXPECT_TRUE(ktl::fs::metadata(dir).unwrap().is_dir());
  EXPECT_TRUE(ktl::Path(dir).is_dir());
  auto out = ktl::process::Command(std::string("printf")).arg(value).output().unwrap();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.stdout.as_ptr()), out.stdout.len()), "v42");
}

KTL_TEST(Conversions, RangesIntoVecAndString) {
  ktl::Vec<int> listed{1, 2, 3};
  EXPECT_EQ(listed.len(), 3u);
  std::vector<int> std_vector{4, 5, 6};
  int c_array[] = {7, 8};
  std::array<long, 2> std_array{9, 10};
  auto squares = std::views::iota(1, 5) | std::views::transform([](int i) { return i * i; });
  const std::vector<int> want_vector{4, 5, 6};
  ktl::Vec<int> from_std = ktl::Vec<int>::from_iter(std_vector);
  EXPECT_EQ(std::vector<int>(from_std.begin(), from_std.end()), want_vector);
  ktl::Vec<int> a = ktl::Vec<int>::from_iter(c_array);
  ktl::Vec<long> b = ktl::Vec<long>::from_iter(std_array);
  ktl::Vec<int> c = ktl::Vec<int>::from_iter(squares);
  EXPECT_EQ(a, (ktl::Vec<int>{7, 8}));
  EXPECT_EQ(b, (ktl::Vec<long>{9, 10}));
  EXPECT_EQ(c, (ktl::Vec<int>{1, 4, 9, 16}));
  // Move-only items a view makes are moved in.
  ktl::Vec<ktl::String> moved = ktl::Vec<ktl::String>::from_iter(ktl::str("p,q").split(U',') |
                                                                  std::views::transform([](ktl::str s) { return s.to_string(); }));
  ASSERT_EQ(moved.len(), 2u);
  EXPECT_TRUE(moved[1] == ktl::str("q"));

  // ktl iterators are collected.
  ktl::str text = "a,b,,c";
  ktl::Vec<ktl::str> pieces = ktl::Vec<ktl::str>::from_iter(text.split(U','));
  ASSERT_EQ(pieces.len(), 4u);
  EXPECT_TRUE(pieces[2] == ktl::str(""));
  EXPECT_TRUE(pieces[3] == ktl::str("c"));
  ktl::String upper = ktl::String::from_iter(ktl::str("h\xC3\xA9!").chars() | std::views::transform([](char32_t ch) {
                                              return ch == U'h' ? U'H' : ch;
                                            }));
  EXPECT_TRUE(upper == ktl::str("H\xC3\xA9!"));
  ktl::String joined = ktl::String::from_iter(pieces);
  EXPECT_TRUE(joined == ktl::str("abc"));
  EXPECT_TRUE(ktl::String::from_iter(std::vector<ktl::str>{"x", "y"}) == ktl::str("xy"));
}

// View methods called on a temporary that give an owning result, and the
// uses of temporaries that stay open.
KTL_TEST(Conversions, OwningResultsFromTemporaries) {
  ktl::ffi::OsString bad = ktl::ffi::OsString::from_vec(ktl::Vec<ktl::u8>{'a', 0xFF, 'b'});
  ktl::CowStr borrowed = ktl::ffi::OsString::from("ok").to_string_lossy();  // owning: the OsString is gone
  EXPECT_TRUE(borrowed.is_owned());
  EXPECT_TRUE(borrowed == ktl::str("ok"));
  ktl::CowStr repaired = bad.to_string_lossy();
  EXPECT_TRUE(repaired.is_owned());
  EXPECT_TRUE(repaired == ktl::str("a\xEF\xBF\xBD" "b"));
  ktl::ffi::OsString good = ktl::ffi::OsString::from("fine");
  EXPECT_TRUE(good.to_string_lossy().is_borrowed());
  ktl::CowStr from_c = ktl::ffi::CString::create(ktl::str("c")).unwrap().to_string_lossy();
  EXPECT_TRUE(from_c == ktl::str("c"));

  EXPECT_EQ(std::string(ktl::format("{}", ktl::Path("/a").join("b").display())), "/a/b");
  EXPECT_EQ(std::string(ktl::format("{:?}", ktl::Path("/a").join("b").display())), "\"/a/b\"");
  // A temporary passed to a function taking a view lives through the call.
  auto length = [](ktl::str s) { return s.len(); };
  EXPECT_EQ(length(ktl::format("{}-{}", 1, 2)), 3u);
  // Range-for keeps the temporary alive.
  int sum = 0;
  for (int x : ktl::Vec<int>{1, 2, 3}) sum += x;
  EXPECT_EQ(sum, 6);
  // A named owner gives views.
  ktl::Option<ktl::String> text = ktl::Some(ktl::String::from("a b  c"));
  ktl::String owner = std::move(text).unwrap();
  int words = 0;
  for (ktl::str w : owner.split_whitespace()) words += static_cast<int>(w.len());
  EXPECT_EQ(words, 3);
}

}  // namespace
