// Describing a command: program kinds, environment changes, the NUL
// placeholder and the debug forms. Nothing here starts a process.
#include <gtest/gtest.h>

#include <string>

#include "ktl/heap/fmt/format.hpp"
#include "ktl/system/process.hpp"

using ktl::process::Command;
using ktl::process::Stdio;
namespace sp = ktl::sys::process::unix;

namespace {

template <class T>
std::string dbg(const T& v) {
  return std::string(ktl::format("{:?}", v));
}
template <class T>
std::string pretty(const T& v) {
  return std::string(ktl::format("{:#?}", v));
}

TEST(Command, ProgramKinds) {
  // The slash decides: one at the front makes the program absolute, one further on makes it
  // relative, and a name without any is looked up in PATH.
  struct Case {
    const char* program;
    sp::ProgramKind kind;
  } cases[] = {{"ls", sp::ProgramKind::PathLookup},
               {"./ls", sp::ProgramKind::Relative},
               {"bin/ls", sp::ProgramKind::Relative},
               {"/bin/ls", sp::ProgramKind::Absolute},
               {"", sp::ProgramKind::PathLookup}};
  for (const Case& c : cases) EXPECT_EQ(Command(c.program).as_inner().get_program_kind(), c.kind) << c.program;
}

TEST(Command, PlainDebugForm) {
  Command c("prog");
  c.current_dir("/tmp").env_clear().env("FOO", "bar").arg("a").arg("b");
  EXPECT_EQ(dbg(c), R"(cd "/tmp" && env -i FOO="bar" "prog" "a" "b")");

  // Removals in key order after one "env", then the settings, then the
  // program in brackets when the zeroth argument differs.
  Command r("/bin/prog");
  r.env_remove("Z").env("B", "2").env_remove("A").env("C", "x\"y").arg0("zero").arg("\xff" "q");
  // Z was removed before A but prints after it, because changes are kept by key and not by call
  // order. The byte 0xff is not valid UTF-8, so it appears as an escape.
  EXPECT_EQ(dbg(r), R"(env -u A -u Z B="2" C="x\"y" ["/bin/prog"] "zero" "\xFFq")");

  EXPECT_EQ(dbg(Command("p")), R"("p")");
}

TEST(Command, AlternateDebugForm) {
  Command c("prog");
  c.arg("x");
  // The argument list starts with the program itself as the zeroth argument, so one call to arg
  // gives two entries. Options that were not set leave no line, while create_pidfd is printed even
  // when false.
  EXPECT_EQ(pretty(c),
            "Command {\n    program: \"prog\",\n    args: [\n        \"prog\",\n        \"x\",\n    ],\n"
            "    create_pidfd: false,\n}");
  c.env("K", "v").current_dir("/d").uid(5).stdout(Stdio::piped()).process_group(0);
  std::string p = pretty(c);
  EXPECT_NE(p.find("    env: CommandEnv {\n        clear: false,\n        vars: {\n            \"K\": Some(\n"
                   "                \"v\",\n            ),\n        },\n    },\n"),
            std::string::npos)
      << p;
  // The text searched for is one unbroken run up to the closing brace, so it also proves the order
  // of the fields and that nothing is printed between them.
  EXPECT_NE(p.find("    cwd: Some(\n        \"/d\",\n    ),\n    uid: Some(\n        5,\n    ),\n"
                   "    stdout: Some(\n        MakePipe,\n    ),\n    pgroup: Some(\n        0,\n    ),\n"
                   "    create_pidfd: false,\n}"),
            std::string::npos)
      << p;
  EXPECT_EQ(p.find("gid"), std::string::npos);
  EXPECT_EQ(p.find("stdin"), std::string::npos);
}

TEST(Command, StdioDebugForms) {
  EXPECT_EQ(dbg(sp::Stdio::inherit()), "Inherit");
  EXPECT_EQ(dbg(sp::Stdio::null()), "Null");
  EXPECT_EQ(dbg(sp::Stdio::make_pipe()), "MakePipe");
  EXPECT_EQ(dbg(sp::Stdio::static_fd(ktl::os::fd::BorrowedFd::borrow_raw(1))), "StaticFd(BorrowedFd { fd: 1 })");
  // A real duplicate is needed because this form owns its descriptor. Its number is known only at
  // run time, so it is read before the move below gives the descriptor away.
  auto fd = ktl::os::fd::BorrowedFd::borrow_raw(2).try_clone_to_owned().unwrap();
  int n = fd.as_raw_fd();
  EXPECT_EQ(dbg(sp::Stdio::fd(ktl::sys::fd::unix::FileDesc(std::move(fd)))),
            "Fd(FileDesc(OwnedFd { fd: " + std::to_string(n) + " }))");
  EXPECT_EQ(dbg(Stdio::null()), "Stdio { .. }");
}

TEST(Command, EnvironmentChanges) {
  Command c("p");
  c.env("A", "1").env_remove("B");
  // A removal is stored as a key with None, since it has to hide a variable that the parent may
  // have.
  EXPECT_EQ(dbg(c.get_envs()), R"(CommandEnvs { iter: [("A", Some("1")), ("B", None)] })");
  auto envs = c.get_envs();
  EXPECT_EQ(envs.len(), 2u);

  // After env_clear a removal has nothing to remove.
  c.env_clear().env_remove("A").env_remove("C");
  // env_clear also discards the changes recorded so far, so the earlier setting of A is gone. The
  // clear flag checked next is what still tells this command apart from an untouched one.
  EXPECT_TRUE(c.get_envs().is_empty());
  EXPECT_TRUE(c.as_inner().env().does_clear());

  // PATH counts as changed once seen, even when removed again.
  Command p("p");
  EXPECT_FALSE(p.as_inner().env().have_changed_path());
  p.env("PATH", "/x").env_remove("PATH");
  EXPECT_TRUE(p.as_inner().env().have_changed_path());
  Command q("p");
  // The whole key has to match; starting with PATH is not enough.
  q.env("PATHX", "/x");
  EXPECT_FALSE(q.as_inner().env().have_changed_path());
}

TEST(Command, CapturedEnvironmentIsSortedAndApplied) {
  Command c("p");
  // The later value for "a" replaces the earlier one. Keys sort by byte value, so "B" (0x42) comes
  // before "a" (0x61), and "a" comes before the longer "ab".
  c.env_clear().env("b", "2").env("B", "1").env("a", "0").env("ab", "3").env("a", "00");
  ktl::Option<sp::CStringArray> env = c.as_inner_mut().capture_env();
  ASSERT_TRUE(env.is_some());
  EXPECT_EQ(dbg(env.unwrap()), R"(["B=1", "a=00", "ab=3", "b=2"])");

  // Without clearing: the parent's variables plus and minus the changes.
  ::setenv("KTL_CAPTURE_KEEP", "k", 1);
  ::setenv("KTL_CAPTURE_DROP", "d", 1);
  Command d("p");
  d.env_remove("KTL_CAPTURE_DROP").env("KTL_CAPTURE_NEW", "n");
  // The parent's environment differs between machines, so the result is searched for single
  // entries instead of being compared whole.
  std::string all = dbg(d.as_inner_mut().capture_env().unwrap());
  EXPECT_NE(all.find("\"KTL_CAPTURE_KEEP=k\""), std::string::npos);
  EXPECT_NE(all.find("\"KTL_CAPTURE_NEW=n\""), std::string::npos);
  EXPECT_EQ(all.find("KTL_CAPTURE_DROP"), std::string::npos);
  ::unsetenv("KTL_CAPTURE_KEEP");
  ::unsetenv("KTL_CAPTURE_DROP");

  Command unchanged("p");
  // None means that nothing was changed, which is distinct from an environment that was captured
  // and is empty.
  EXPECT_TRUE(unchanged.as_inner_mut().capture_env().is_none());
}

TEST(Command, NulBytesBecomeThePlaceholder) {
  // The explicit length is needed, since building the string from the literal alone would stop at
  // the NUL. The string_view below carries that length on into arg.
  std::string with_nul("a\0b", 3);
  Command c("p");
  c.arg(std::string_view(with_nul));
  // arg has no way to report failure, so the command stores the placeholder and remembers in a
  // flag that a NUL was seen.
  EXPECT_TRUE(c.as_inner().saw_nul());
  auto args = c.get_args();
  EXPECT_EQ(dbg(args), R"(["<string-with-nul>"])");
  EXPECT_EQ(args.next().unwrap(), ktl::str("<string-with-nul>"));

  Command prog{std::string_view(with_nul)};
  EXPECT_TRUE(prog.as_inner().saw_nul());
  EXPECT_EQ(prog.get_program(), ktl::str("<string-with-nul>"));
  Command dir("p");
  dir.current_dir(std::string_view(with_nul));
  EXPECT_TRUE(dir.as_inner().saw_nul());
  EXPECT_FALSE(Command("p").arg("fine").as_inner().saw_nul());
}

TEST(Command, Queries) {
  Command c("/bin/echo");
  c.arg("one").arg("two");
  EXPECT_EQ(c.get_program(), ktl::str("/bin/echo"));
  auto args = c.get_args();
  EXPECT_EQ(args.len(), 2u);
  // The iterator leaves out the zeroth argument and can be taken from both ends. With two items,
  // one from the back and one from the front use it up.
  EXPECT_EQ(args.next_back().unwrap(), ktl::str("two"));
  EXPECT_EQ(args.next().unwrap(), ktl::str("one"));
  EXPECT_TRUE(args.next().is_none());
  EXPECT_TRUE(c.get_current_dir().is_none());
  c.chroot("/jail");
  // chroot alone makes the child start at the new root.
  EXPECT_EQ(dbg(c.get_current_dir().unwrap()), R"("/")");
  // An explicit directory replaces the "/" that chroot had put in place.
  c.current_dir("/w");
  EXPECT_EQ(dbg(c.get_current_dir().unwrap()), R"("/w")");
  // The argument array holds the program and its two arguments, so index 3 is the first one past
  // the end.
  EXPECT_DEATH(c.as_inner().get_argv().get(3), "index out of bounds: the len is 3 but the index is 3");
}

}  // namespace
