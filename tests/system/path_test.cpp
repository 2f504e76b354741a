#include "ktl/system/path.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ktl/heap/fmt/format.hpp"
#include "ktl/system/hash/random.hpp"
#include "ktl/system/panic.hpp"
#include "ktl/system/panicking.hpp"
#include "ktl/testing.hpp"  // a panic fails its test, the next test runs

using ktl::Path;
using ktl::PathBuf;
using ktl::path::Component;

namespace {

std::string s(ktl::Path p) {
  auto b = p.as_bytes();
  return std::string(reinterpret_cast<const char*>(b.as_ptr()), b.len());
}
std::string s(ktl::ffi::OsStr o) { return s(Path(o)); }
std::string opt(ktl::Option<ktl::ffi::OsStr> o) { return o.is_some() ? s(o.unwrap()) : "<none>"; }
std::string optp(ktl::Option<Path> o) { return o.is_some() ? s(o.unwrap()) : "<none>"; }
std::string dbg(const auto& v) { return std::string(ktl::format("{:?}", v)); }
Path P(const std::string& x) { return Path::from_sv(x); }

std::vector<std::string> front(const std::string& p) {
  std::vector<std::string> out;
  auto c = P(p).components();
  for (auto x = c.next(); x.is_some(); x = c.next()) out.push_back(dbg(x.unwrap()));
  return out;
}
// Walks from the end but inserts at the front, so the list comes out in path order and can be
// compared directly with that of front.
std::vector<std::string> back(const std::string& p) {
  std::vector<std::string> out;
  auto c = P(p).components();
  for (auto x = c.next_back(); x.is_some(); x = c.next_back()) out.insert(out.begin(), dbg(x.unwrap()));
  return out;
}

// Returns the panic text of f. The silent hook keeps the expected panic off stderr, and since
// catch_unwind returns in either case, take_hook is reached whether or not f panics.
std::string panic_message(auto&& f) {
  ktl::set_hook([](const ktl::PanicHookInfo&) {});
  auto r = ktl::catch_unwind([&] { f(); });
  (void)ktl::take_hook();
  if (r.is_ok()) return "<no panic>";
  ktl::BoxAny p = std::move(r).unwrap_err();
  // The payload type depends on how the message was raised, so both the owned and the static text
  // form are tried.
  if (auto* m = p.downcast_ref<ktl::String>()) return std::string(m->as_str().sv());
  if (auto* m = p.downcast_ref<ktl::str>()) return std::string(m->sv());
  return "<other payload>";
}

KTL_TEST(Path, ComponentsBothWays) {
  struct Case {
    std::string path;
    std::vector<std::string> comps;
  } cases[] = {
      {"/a//b/./c/", {"RootDir", "Normal(\"a\")", "Normal(\"b\")", "Normal(\"c\")"}},
      {"./a", {"CurDir", "Normal(\"a\")"}},
      {"a/.", {"Normal(\"a\")"}},
      {".", {"CurDir"}},
      {"..", {"ParentDir"}},
      {"", {}},
      {"/", {"RootDir"}},
      {"//x/../y", {"RootDir", "Normal(\"x\")", "ParentDir", "Normal(\"y\")"}},
      {"./", {"CurDir"}},
      {"a/./../b", {"Normal(\"a\")", "ParentDir", "Normal(\"b\")"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(front(c.path), c.comps) << c.path;
    EXPECT_EQ(back(c.path), c.comps) << c.path;
  }
}

KTL_TEST(Path, MixedFrontAndBackNeverRepeat) {
  for (std::string p : {"/a/b/c", "./a/b", "a", "/", ".", "/a", "../x/"}) {
    std::vector<std::string> all = front(p);
    // Every split point: k from the front, the rest from the back.
    for (size_t k = 0; k <= all.size(); ++k) {
      auto c = P(p).components();
      std::vector<std::string> got;
      for (size_t i = 0; i < k; ++i) got.push_back(dbg(c.next().unwrap()));
      std::vector<std::string> tail;
      for (auto x = c.next_back(); x.is_some(); x = c.next_back()) tail.insert(tail.begin(), dbg(x.unwrap()));
      EXPECT_TRUE(c.next().is_none());
      got.insert(got.end(), tail.begin(), tail.end());
      EXPECT_EQ(got, all) << p << " split " << k;
    }
  }
}

KTL_TEST(Path, NameParts) {
  struct Case {
    std::string path, name, stem, ext, prefix;
  } cases[] = {
      {"/a/b/", "b", "b", "<none>", "b"},
      {"/a/..", "<none>", "<none>", "<none>", "<none>"},
      {"/", "<none>", "<none>", "<none>", "<none>"},
      {".profile", ".profile", ".profile", "<none>", ".profile"},
      {"a.tar.gz", "a.tar.gz", "a.tar", "gz", "a"},
      {"x/a.", "a.", "a", "", "a"},
      {".a.b", ".a.b", ".a", "b", ".a"},
      {"..", "<none>", "<none>", "<none>", "<none>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(opt(P(c.path).file_name()), c.name) << c.path;
    EXPECT_EQ(opt(P(c.path).file_stem()), c.stem) << c.path;
    EXPECT_EQ(opt(P(c.path).extension()), c.ext) << c.path;
    EXPECT_EQ(opt(P(c.path).file_prefix()), c.prefix) << c.path;
  }
}

KTL_TEST(Path, ParentAndAncestors) {
  EXPECT_EQ(optp(P("/").parent()), "<none>");
  EXPECT_EQ(optp(P("").parent()), "<none>");
  EXPECT_EQ(optp(P("a").parent()), "");
  EXPECT_EQ(optp(P("/a").parent()), "/");
  EXPECT_EQ(optp(P("a/b/./").parent()), "a");
  EXPECT_EQ(optp(P("a/b/c/../").parent()), "a/b/c");
  std::vector<std::string> anc;
  auto a = Path("/x/y").ancestors();
  for (auto p = a.next(); p.is_some(); p = a.next()) anc.push_back(s(p.unwrap()));
  EXPECT_EQ(anc, (std::vector<std::string>{"/x/y", "/x", "/"}));
}

KTL_TEST(PathBuf, PushPopAndNames) {
  struct Push {
    std::string base, pushed, result;
  } pushes[] = {{"a/b", "/etc", "/etc"}, {"a/", "c", "a/c"}, {"", "c", "c"}, {"a", "", "a/"}, {"/", "x", "/x"}};
  for (const auto& c : pushes) {
    PathBuf b = PathBuf::from(P(c.base));
    b.push(P(c.pushed));
    EXPECT_EQ(s(b), c.result) << c.base << " + " << c.pushed;
  }
  struct Pop {
    std::string path, result;
    bool popped;
  } pops[] = {{"/a", "/", true}, {"/", "/", false}, {"a", "", true}, {"", "", false}, {"a/b/", "a", true}};
  for (const auto& c : pops) {
    PathBuf b = PathBuf::from(P(c.path));
    EXPECT_EQ(b.pop(), c.popped) << c.path;
    EXPECT_EQ(s(b), c.result) << c.path;
  }
  PathBuf f = PathBuf::from(Path("/a/b.txt"));
  f.set_file_name(ktl::ffi::OsStr("c"));
  EXPECT_EQ(s(f), "/a/c");
  EXPECT_EQ(s(Path("x").with_file_name(ktl::ffi::OsStr("y"))), "y");
  EXPECT_EQ(s(Path("/").with_file_name(ktl::ffi::OsStr("y"))), "/y");
  PathBuf j = Path("/usr").join("lib");
  EXPECT_EQ(s(j), "/usr/lib");
  EXPECT_EQ(j.capacity(), 8u);
}

KTL_TEST(PathBuf, Extensions) {
  struct Case {
    std::string path, ext, result;
    bool ret;
  } sets[] = {{"a.txt", "", "a", true},  {"a/b/", "c", "a/b.c", true}, {"/", "x", "/", false},
              {"a.tar.gz", "xz", "a.tar.xz", true}, {".profile", "bak", ".profile.bak", true}, {"", "x", "", false}};
  for (const auto& c : sets) {
    PathBuf b = PathBuf::from(P(c.path));
    EXPECT_EQ(b.set_extension(P(c.ext).as_os_str()), c.ret) << c.path;
    EXPECT_EQ(s(b), c.result) << c.path;
  }
  PathBuf add = PathBuf::from(Path("a.tar/"));
  EXPECT_TRUE(add.add_extension(ktl::ffi::OsStr("gz")));
  EXPECT_EQ(s(add), "a.tar.gz");
  PathBuf we = Path("dir/file.txt").with_extension(ktl::ffi::OsStr("md"));
  EXPECT_EQ(s(we), "dir/file.md");
  EXPECT_EQ(we.capacity(), 11u);
  PathBuf we2 = Path("dir/file").with_extension(ktl::ffi::OsStr("md"));
  EXPECT_EQ(s(we2), "dir/file.md");
  EXPECT_EQ(we2.capacity(), 11u);

  // with_extension is set_extension on a copy, whatever the name looks like.
  EXPECT_EQ(s(Path("x/..gz").with_extension(ktl::ffi::OsStr("txt"))), "x/..txt");
  const char* paths[] = {"x/..gz", "..gz", "x/...", "...", "..", "x/..", ".", "/", "", "a", "a.", "a.b.c",
                         ".profile", "x/.profile.gz", "a/b/", "a.b//", "/a.b", "x/..gz/", "a..b", ".a."};
  const char* exts[] = {"txt", "", "gz", "a.b", "verylongextension"};
  for (const char* p : paths) {
    for (const char* e : exts) {
      PathBuf copy = PathBuf::from(P(p));
      copy.set_extension(P(e).as_os_str());
      PathBuf with = P(p).with_extension(P(e).as_os_str());
      EXPECT_EQ(s(with), s(copy)) << p << " + " << e;
    }
  }

  EXPECT_EQ(panic_message([] {
              PathBuf r = PathBuf::from(Path("/"));
              r.set_extension(ktl::ffi::OsStr("a/b"));
            }),
            "extension cannot contain path separators: \"a/b\"");
  EXPECT_EQ(panic_message([] { (void)Path("x").with_extension(ktl::ffi::OsStr("/")); }),
            "extension cannot contain path separators: \"/\"");
}

KTL_TEST(Path, PrefixSuffixAndStrip) {
  EXPECT_TRUE(Path("/a/b").starts_with("/a"));
  EXPECT_TRUE(Path("/a/b").starts_with("/a/"));
  EXPECT_FALSE(Path("/a/b").starts_with("/a/b/c"));
  EXPECT_FALSE(Path("/a/b").starts_with("/ab"));
  EXPECT_TRUE(Path("/a/b/c").ends_with("b/c"));
  EXPECT_FALSE(Path("/a/b/c").ends_with("a/c"));
  EXPECT_EQ(s(Path("/a/b").strip_prefix("/a").unwrap()), "b");
  EXPECT_EQ(s(Path("/a/b").strip_prefix("/a/b").unwrap()), "");
  auto e = Path("/a/b").strip_prefix("a");
  ASSERT_TRUE(e.is_err());
  EXPECT_EQ(dbg(e.unwrap_err()), "StripPrefixError(())");
  EXPECT_EQ(std::string(ktl::format("{}", e.unwrap_err())), "prefix not found");
}

KTL_TEST(Path, EqualityOrderingHashing) {
  EXPECT_TRUE(Path("/a/b") == Path("/a//b/"));
  EXPECT_TRUE(Path("/a/b") == Path("/a/./b"));
  EXPECT_FALSE(Path("/a/b") == Path("/a/b/c"));
  EXPECT_FALSE(Path("a") == Path("/a"));
  EXPECT_FALSE(Path("./a") == Path("a"));
  EXPECT_TRUE(Path("a/b") < Path("a/b/c"));
  EXPECT_TRUE(Path("a/b") < Path("a/c"));
  EXPECT_TRUE(Path("a/b") < Path("a/bc"));
  EXPECT_TRUE(Path("a//b") == Path("a/b"));
  EXPECT_EQ(Path("a//b") <=> Path("a/b"), std::strong_ordering::equal);
  EXPECT_TRUE(Path("/z") < Path("a"));        // RootDir sorts before Normal
  EXPECT_TRUE(Path("a/b") > Path("a/.b"));

  auto hash = [](Path p) {
    ktl::hash::DefaultHasher h;
    ktl::hash::hash(p, h);
    return h.finish();
  };
  EXPECT_EQ(hash("/a//b/"), hash("/a/./b"));
  EXPECT_NE(hash("/a/b"), hash("/ab"));
  EXPECT_NE(hash("a/b"), hash("/a/b"));
  ktl::hash::DefaultHasher h1, h2;
  ktl::hash::hash(PathBuf::from(Path("x//y")), h1);
  ktl::hash::hash(Path("x/y/."), h2);
  EXPECT_EQ(h1.finish(), h2.finish());
}

KTL_TEST(Path, NormalizeLexically) {
  struct Case {
    std::string in, out;
  } cases[] = {{"a/../..", "<err>"}, {"/a/./b/../c", "/a/c"}, {"../a", "<err>"}, {"./a/../b", "./b"},
               {"", ""}, {"/..", "<err>"}, {"a/b/..", "a"}};
  for (const auto& c : cases) {
    auto r = P(c.in).normalize_lexically();
    EXPECT_EQ(r.is_ok() ? s(r.unwrap()) : "<err>", c.out) << c.in;
  }
  EXPECT_EQ(std::string(ktl::format("{}", ktl::path::NormalizeError{})),
            "parent reference `..` points outside of base directory");
}

KTL_TEST(Path, Absolute) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  std::string here = cwd;
  struct Case {
    std::string in, out;
  } cases[] = {{"//x/y", "//x/y"}, {"///x", "/x"}, {"/a/../b", "/a/../b"}, {"a/", here + "/a/"},
               {"./a", here + "/a"}, {"/x//", "/x/"}};
  for (const auto& c : cases) {
    auto r = ktl::path::absolute(P(c.in));
    ASSERT_TRUE(r.is_ok()) << c.in;
    EXPECT_EQ(s(r.unwrap()), c.out) << c.in;
  }
  auto e = ktl::path::absolute("");
  ASSERT_TRUE(e.is_err());
  EXPECT_EQ(std::string(ktl::format("{}", e.unwrap_err())), "cannot make an empty path absolute");
}

KTL_TEST(PathBuf, BoxedPaths) {
  ktl::Box<Path> b = ktl::Box<Path>::from(Path("/a/b"));
  EXPECT_EQ(s(*b), "/a/b");
  PathBuf grown = PathBuf::with_capacity(64);
  grown.push("x/y");
  ktl::Box<Path> shrunk = std::move(grown).into_boxed_path();
  EXPECT_EQ(shrunk.len(), 3u);
  const ktl::u8* p = (*shrunk).as_bytes().as_ptr();
  PathBuf back = std::move(shrunk).into_path_buf();
  EXPECT_EQ(back.as_os_str().as_bytes().as_ptr(), p);  // the allocation is reused
  EXPECT_EQ(back.capacity(), 3u);
  EXPECT_EQ(s(back), "x/y");
}

KTL_TEST(PathBuf, TrailingSeparator) {
  struct Case {
    std::string in, pushed, popped;
  } cases[] = {{"a", "a/", "a"}, {"a//", "a//", "a"}, {"", "", ""}, {"/", "/", "/"}, {"//", "//", "//"}, {"/a/", "/a/", "/a"}};
  for (const auto& c : cases) {
    PathBuf a = PathBuf::from(P(c.in)), b = PathBuf::from(P(c.in));
    a.push_trailing_sep();
    b.set_trailing_sep(false);
    EXPECT_EQ(s(a), c.pushed) << c.in;
    EXPECT_EQ(s(b), c.popped) << c.in;
  }
}

KTL_TEST(Path, DebugAndDisplay) {
  std::string bad = std::string("a\xff") + "b";
  EXPECT_EQ(dbg(P(bad)), "\"a\\xFFb\"");
  EXPECT_EQ(std::string(ktl::format("{}", P(bad).display())), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(s(P(bad)), bad);  // bytes kept as they are
  EXPECT_EQ(dbg(Path("/a/b").components()), "Components([RootDir, Normal(\"a\"), Normal(\"b\")])");
  EXPECT_EQ(dbg(Path("./a").iter()), "Iter([\".\", \"a\"])");
  auto c = Path("/a/b").components();
  (void)c.next();
  EXPECT_EQ(dbg(c), "Components([Normal(\"a\"), Normal(\"b\")])");
  EXPECT_EQ(s(c.as_path()), "a/b");
  EXPECT_EQ(dbg(PathBuf::from(Path("x y"))), "\"x y\"");
  std::vector<std::string> names;
  for (Component k : Path("/p/q").components()) names.push_back(s(k.as_os_str()));
  EXPECT_EQ(names, (std::vector<std::string>{"/", "p", "q"}));
}

}  // namespace
