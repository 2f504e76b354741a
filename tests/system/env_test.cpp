// The environment, the arguments, the special directories and PATH lists.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "ktl/heap/fmt/format.hpp"
#include "ktl/system/env.hpp"
#include "ktl/system/process.hpp"
#include "ktl/system/sys/env/unix.hpp"
#include "ktl/testing.hpp"  // a panic fails its test, the next test runs

namespace env = ktl::env;
using ktl::ffi::OsStr;

namespace {

template <class T>
std::string show(const T& v) {
  return std::string(ktl::format("{}", v));
}
template <class T>
std::string dbg(const T& v) {
  return std::string(ktl::format("{:?}", v));
}
std::string bytes(OsStr s) { return std::string(reinterpret_cast<const char*>(s.as_bytes().as_ptr()), s.len()); }
std::string bytes(const ktl::path::PathBuf& p) { return bytes(p.as_os_str()); }
OsStr os(const std::string& s) { return OsStr::from_bytes(ktl::Slice<const ktl::u8>(reinterpret_cast<const ktl::u8*>(s.data()), s.size())); }

KTL_TEST(Env, ParsingEntries) {
  struct Case {
    const char* entry;
    const char* key;  // null: skipped
    const char* value;
  } cases[] = {{"=C:=x", "=C:", "x"}, {"A=", "A", ""},   {"A=b=c", "A", "b=c"}, {"noeq", nullptr, nullptr},
               {"", nullptr, nullptr}, {"=", nullptr, nullptr}, {"==", "=", ""}};
  for (const Case& c : cases) {
    auto e = ktl::sys::env::unix::parse_entry(os(c.entry).as_bytes());
    if (c.key == nullptr) {
      EXPECT_TRUE(e.is_none()) << c.entry;
      continue;
    }
    ASSERT_TRUE(e.is_some()) << c.entry;
    EXPECT_EQ(bytes(e.unwrap().key), c.key);
    EXPECT_EQ(bytes(e.unwrap().value), c.value);
  }
}

KTL_TEST(Env, VarAndVarOs) {
  env::set_var("KTL_ENV_T1", "value one");
  EXPECT_EQ(env::var("KTL_ENV_T1").unwrap(), ktl::str("value one"));
  EXPECT_EQ(bytes(env::var_os("KTL_ENV_T1").unwrap()), "value one");
  env::remove_var("KTL_ENV_T1");
  EXPECT_TRUE(env::var_os("KTL_ENV_T1").is_none());
  env::VarError missing = env::var("KTL_ENV_T1").unwrap_err();
  EXPECT_TRUE(missing.is_not_present());
  EXPECT_EQ(show(missing), "environment variable not found");
  EXPECT_EQ(dbg(missing), "NotPresent");

  // A key holding NUL cannot name a variable.
  std::string nul("PATH\0", 5);
  EXPECT_TRUE(env::var_os(os(nul)).is_none());
  EXPECT_TRUE(env::var(os(nul)).unwrap_err().is_not_present());

  env::set_var(OsStr("KTL_ENV_T2"), os("a\xff"));
  env::VarError bad = env::var("KTL_ENV_T2").unwrap_err();
  EXPECT_EQ(show(bad), R"(environment variable was not valid unicode: "a\xFF")");
  EXPECT_EQ(dbg(bad), R"(NotUnicode("a\xFF"))");
  EXPECT_EQ(bytes(bad.not_unicode_value().unwrap()), "a\xff");
  env::remove_var("KTL_ENV_T2");
}

KTL_TEST(Env, SetAndRemoveFailuresPanic) {
  EXPECT_DEATH(env::set_var("A=B", "v"),
               "failed to set environment variable `\"A=B\"` to `\"v\"`: Invalid argument \\(os error 22\\)");
  EXPECT_DEATH(env::set_var("", "v"), "failed to set environment variable `\"\"` to `\"v\"`: Invalid argument");
  EXPECT_DEATH(env::set_var(OsStr("K"), os(std::string("v\0", 2))),
               "failed to set environment variable `\"K\"` to `\"v\\\\0\"`: file name contained an unexpected NUL byte");
  EXPECT_DEATH(env::remove_var("A=B"), "failed to remove environment variable `\"A=B\"`: Invalid argument \\(os error 22\\)");
}

KTL_TEST(Env, VarsSnapshot) {
  env::set_var("KTL_ENV_SNAP", "s");
  bool found = false;
  for (auto&& [k, v] : env::vars_os())
    if (k == ktl::str("KTL_ENV_SNAP")) found = bytes(v) == "s";
  EXPECT_TRUE(found);
  env::Vars text = env::vars();
  EXPECT_GT(text.len(), 0u);
  std::string d = dbg(env::vars_os());
  EXPECT_EQ(d.rfind("VarsOs { inner: [(", 0), 0u) << d;
  EXPECT_NE(d.find(R"(("KTL_ENV_SNAP", "s"))"), std::string::npos);
  EXPECT_EQ(dbg(text).rfind("Vars { inner: [(", 0), 0u);
  env::remove_var("KTL_ENV_SNAP");

  env::set_var(OsStr("KTL_ENV_BAD"), os("\xff"));
  EXPECT_DEATH(
      {
        for (auto&& kv : env::vars()) (void)kv;
      },
      "called `Result::unwrap\\(\\)` on an `Err` value: \"\\\\xFF\"");
  env::remove_var("KTL_ENV_BAD");
}

KTL_TEST(Env, TheLockKeepsWritersOutWhileReadersHoldIt) {
  std::atomic<bool> written{false};
  std::thread writer;
  {
    ktl::sys::env::unix::EnvReadGuard g = ktl::sys::env::unix::env_read_lock();
    writer = std::thread([&] {
      env::set_var("KTL_ENV_LOCKED", "1");
      written.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(written.load());
  }
  writer.join();
  EXPECT_TRUE(written.load());
  env::remove_var("KTL_ENV_LOCKED");
}

KTL_TEST(Env, Arguments) {
  env::ArgsOs a = env::args_os();
  ASSERT_GE(a.len(), 1u);
  EXPECT_NE(bytes(a.next().unwrap()).find("env_test"), std::string::npos);
  EXPECT_EQ(env::args().len(), env::args_os().len());

  // Through a child: the debug form, and a panic only when the bad item is taken.
  std::string prog = std::string(KTL_PROGRAMS_DIR) + "/env_args";
  auto o = ktl::process::Command(prog).arg("os").arg("x y").arg(os("\xfe")).output().unwrap();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(o.stdout.as_ptr()), o.stdout.len()),
            "ArgsOs { inner: [\"os\", \"x y\", \"\\xFE\"] }\n");
  auto t = ktl::process::Command(prog).arg("text").arg("good").arg(os("b\xfe")).arg("never").output().unwrap();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.stdout.as_ptr()), t.stdout.len()), "3\ngood\n");
  std::string err(reinterpret_cast<const char*>(t.stderr.as_ptr()), t.stderr.len());
  EXPECT_NE(err.find("called `Result::unwrap()` on an `Err` value: \"b\\xFE\""), std::string::npos) << err;
  EXPECT_EQ(t.status.code(), ktl::Some(101));
}

KTL_TEST(Env, CurrentDirBeyond512Bytes) {
  std::string base = "/tmp/ktl_env_cwd_" + std::to_string(::getpid());
  std::string deep = base;
  ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
  for (int i = 0; i < 12; ++i) {
    deep += "/" + std::string(60, static_cast<char>('a' + i));
    ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
  }
  ASSERT_GT(deep.size(), 700u);
  ktl::path::PathBuf before = env::current_dir().unwrap();
  env::set_current_dir(ktl::path::Path(os(deep))).unwrap();
  EXPECT_EQ(bytes(env::current_dir().unwrap()), deep);
  env::set_current_dir(before.as_path()).unwrap();
  EXPECT_EQ(env::current_dir().unwrap(), before);
  for (std::string d = deep; d.size() >= base.size(); d = d.substr(0, d.rfind('/'))) ::rmdir(d.c_str());
  auto missing = env::set_current_dir(ktl::path::Path("/nonexistent/dir"));
  EXPECT_EQ(missing.unwrap_err().kind(), ktl::io::ErrorKind::NotFound);
}

KTL_TEST(Env, HomeAndTemporaryDirectories) {
  ktl::Option<ktl::String> old_home = env::var("HOME").ok();
  env::set_var("HOME", "/home/someone");
  EXPECT_EQ(bytes(env::home_dir().unwrap()), "/home/someone");
  // Empty or unset: the user database.
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  env::set_var("HOME", "");
  EXPECT_EQ(bytes(env::home_dir().unwrap()), pw->pw_dir);
  env::remove_var("HOME");
  EXPECT_EQ(bytes(env::home_dir().unwrap()), pw->pw_dir);
  if (old_home.is_some()) env::set_var(OsStr("HOME"), OsStr(old_home.unwrap().as_str()));

  ktl::Option<ktl::ffi::OsString> old_tmp = env::var_os("TMPDIR");
  env::set_var("TMPDIR", "/var/tmp");
  EXPECT_EQ(bytes(env::temp_dir()), "/var/tmp");
  env::set_var("TMPDIR", "");
  EXPECT_EQ(bytes(env::temp_dir()), "");
  env::remove_var("TMPDIR");
  EXPECT_EQ(bytes(env::temp_dir()), "/tmp");
  if (old_tmp.is_some()) env::set_var(OsStr("TMPDIR"), old_tmp.unwrap().as_os_str());
}

KTL_TEST(Env, CurrentExe) {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(bytes(env::current_exe().unwrap()), std::string(buf, n));
}

KTL_TEST(Env, SplitPaths) {
  struct Case {
    const char* value;
    std::vector<std::string> parts;
  } cases[] = {{"a::b", {"a", "", "b"}}, {"", {""}}, {"a:", {"a", ""}}, {":", {"", ""}}, {"/bin:/usr/bin", {"/bin", "/usr/bin"}}};
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (ktl::path::PathBuf p : env::split_paths(c.value)) got.push_back(bytes(p.as_os_str()));
    EXPECT_EQ(got, c.parts) << c.value;
  }
  EXPECT_EQ(dbg(env::split_paths("a")), "SplitPaths { .. }");
}

KTL_TEST(Env, JoinPaths) {
  std::vector<std::string> two = {"/a", "b"};
  EXPECT_EQ(bytes(env::join_paths(two).unwrap()), "/a:b");
  std::vector<std::string> none;
  EXPECT_EQ(bytes(env::join_paths(none).unwrap()), "");
  std::vector<std::string> empties = {"", ""};
  EXPECT_EQ(bytes(env::join_paths(empties).unwrap()), ":");
  std::vector<std::string> bad = {"ok", "x:y"};
  env::JoinPathsError e = env::join_paths(bad).unwrap_err();
  EXPECT_EQ(show(e), "path segment contains separator `:`");
  // Round trip.
  std::vector<std::string> back;
  ktl::ffi::OsString joined = env::join_paths(two).unwrap();
  for (ktl::path::PathBuf p : env::split_paths(joined)) back.push_back(bytes(p.as_os_str()));
  EXPECT_EQ(back, two);
}

KTL_TEST(Env, TargetConstants) {
  EXPECT_EQ(env::consts::ARCH, ktl::str("x86_64"));
  EXPECT_EQ(env::consts::OS, ktl::str("linux"));
  EXPECT_EQ(env::consts::FAMILY, ktl::str("unix"));
  EXPECT_EQ(env::consts::DLL_SUFFIX, ktl::str(".so"));
  EXPECT_TRUE(env::consts::EXE_SUFFIX.is_empty());
}

}  // namespace
