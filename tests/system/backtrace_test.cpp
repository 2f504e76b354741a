// Captured backtraces: the environment rule, where the printed forms
// start, the text forms of frames and symbols, file names, allocation, and
// printing the live stack into a byte sink.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "ktl/heap/fmt/format.hpp"
#include "ktl/system/backtrace.hpp"
#include "ktl/system/symbolize/symbolize.hpp"
#include "tests/support/malloc_counter.hpp"

using namespace ktl;
using backtrace::Backtrace;
using backtrace::BacktraceStatus;

namespace {

// Checks captured backtraces from capture to printed text. The tests steer capture through two
// environment variables and a decision that is kept until it is reset, then compare the printed
// forms of a real stack, of hand-built frames and symbols, and of file names. Counts of
// allocations and mapped files show that symbol lookup waits until a trace is printed. The last
// test prints the live stack into a sink with limited room. The environment, the kept decision and
// the mapping cache belong to the whole process, so tests that depend on them reset them first.
std::string s(const String& v) { return std::string(v.as_str().as_ptr() ? reinterpret_cast<const char*>(v.as_str().as_ptr()) : "", v.len()); }
Vec<u8> v(const std::string& t) { return Vec<u8>::from_slice(Slice<const u8>(reinterpret_cast<const u8*>(t.data()), t.size())); }

struct EnvCase {
  // Value for TOVA_LIB_BACKTRACE. It wins over `all` when both are usable: "0" with "1" gives
  // Disabled, "1" with "0" gives Captured.
  const char* lib;  // nullptr: unset
  const char* all;
  BacktraceStatus expected;
};

TEST(Backtrace, CaptureFollowsTheEnvironmentOnce) {
  const EnvCase cases[] = {
      {nullptr, nullptr, BacktraceStatus::Disabled}, {"0", "1", BacktraceStatus::Disabled},
      {nullptr, "1", BacktraceStatus::Captured},     {nullptr, "0", BacktraceStatus::Disabled},
      {"1", "0", BacktraceStatus::Captured},         {"", nullptr, BacktraceStatus::Captured},
      {"\xff", "0", BacktraceStatus::Disabled},  // not UTF-8: the next variable decides
  };
  for (const EnvCase& c : cases) {
    // A null value must remove the variable, because a variable left over from the previous row
    // would change the outcome. The last argument of setenv allows overwriting that older value.
    auto set = [](const char* name, const char* value) {
      if (value == nullptr) ::unsetenv(name);
      else ::setenv(name, value, 1);
    };
    set("TOVA_LIB_BACKTRACE", c.lib);
    set("TOVA_BACKTRACE", c.all);
    // The decision outlives a capture, so without this reset the later rows would see the status
    // decided for the first one.
    backtrace::detail::reset_enabled();
    Backtrace bt = Backtrace::capture();
    EXPECT_EQ(bt.status(), c.expected) << (c.lib ? c.lib : "unset") << " / " << (c.all ? c.all : "unset");
    // Decided once: changing the environment afterwards changes nothing.
    ::setenv("TOVA_LIB_BACKTRACE", c.expected == BacktraceStatus::Captured ? "0" : "1", 1);
    // The variable now asks for the opposite status, so a capture that read the environment again
    // would fail here.
    EXPECT_EQ(Backtrace::capture().status(), c.expected);
  }
  ::unsetenv("TOVA_LIB_BACKTRACE");
  ::unsetenv("TOVA_BACKTRACE");
  // Drops the decision made for the last row, so the next capture decides again with both
  // variables unset.
  backtrace::detail::reset_enabled();
  Backtrace off = Backtrace::capture();
  EXPECT_EQ(s(format("{}", off)), "disabled backtrace");
  EXPECT_EQ(s(format("{:?}", off)), "<disabled>");
  EXPECT_TRUE(off.frames().is_empty());
  EXPECT_EQ(Backtrace::disabled().status(), BacktraceStatus::Disabled);
}

// Kept out of line so that it has a frame of its own, which the tests expect to find as frame 0.
[[gnu::noinline]] Backtrace capture_here() {
  Backtrace bt = Backtrace::force_capture();
  // Leaves work after the capture call, so the call cannot become a tail call that drops this
  // frame from the stack.
  asm volatile("" ::: "memory");
  return bt;
}

TEST(Backtrace, ShortFormStartsAtTheCallerFullFormHasEverything) {
  Backtrace bt = capture_here();
  ASSERT_EQ(bt.status(), BacktraceStatus::Captured);
  std::string short_form = s(format("{}", bt));
  std::string full = s(format("{:#}", bt));
  // rfind with position 0 tries only the start of the string, so a result of 0 means the text is a
  // prefix.
  EXPECT_EQ(short_form.rfind("   0: (anonymous namespace)::capture_here()\n", 0), 0u) << short_form;
  EXPECT_EQ(short_form.find("force_capture"), std::string::npos);
  EXPECT_NE(full.find("force_capture"), std::string::npos) << full;
  EXPECT_NE(full.find(" - "), std::string::npos);
  EXPECT_NE(full.find("0x"), std::string::npos);
  // The test body follows its callee, with a file and a line.
  size_t body = short_form.find("   1: (anonymous namespace)::Backtrace_ShortFormStartsAtTheCallerFullFormHasEverything_Test::TestBody()");
  // The offset is the starting point of the next two searches, so a missing frame has to stop the
  // test here.
  ASSERT_NE(body, std::string::npos) << short_form;
  // Searching from `body` keeps the location line of frame 0 from satisfying the check.
  EXPECT_NE(short_form.find("             at ", body), std::string::npos);
  EXPECT_NE(short_form.find("backtrace_test.cpp:", body), std::string::npos);
  std::string debug = s(format("{:?}", bt));
  EXPECT_EQ(debug.rfind("Backtrace [{ fn: \"(anonymous namespace)::capture_here()\", file: \"", 0), 0u) << debug;
  // actual_start() is an index into the whole frame list, so its bound is asserted before it is
  // used as a subscript.
  ASSERT_GT(bt.frames().len(), bt.actual_start());
  EXPECT_FALSE(bt.frames()[bt.actual_start()].symbols().is_empty());
}

TEST(Backtrace, CaptureAllocatesOnlyItsFrames) {
  if (!ktl_test::malloc_counting_available()) GTEST_SKIP() << "malloc is the sanitizer's";
  // Forgets files mapped by earlier printing in this process; otherwise the zero count expected
  // after the capture could fail although the capture mapped nothing.
  symbolize::detail::reset_cache();
  // Declared outside the counted scopes so that the same capture can be printed later under a
  // second counter.
  Option<Backtrace> bt = None;
  ktl_test::MallocCounts during;
  {
    ktl_test::MallocCounter counter;
    bt = Backtrace::force_capture();
    // Read inside the scope, before the test macros run, since those may allocate too.
    during = counter.counts();
  }
  // The frame list grows by doubling and the lazy cell is one box; no file
  // is mapped, no symbol looked up.
  EXPECT_LE(during.malloc + during.realloc + during.posix_memalign + during.calloc, 10);
  EXPECT_EQ(symbolize::detail::mapping_count(), 0u);
  ktl_test::MallocCounts printing;
  {
    ktl_test::MallocCounter counter;
    (void)format("{}", bt.unwrap_unchecked());
    printing = counter.counts();
  }
  // Printing does the work that capture put off. If the capture took 6 mallocs, this print has to
  // take at least 27.
  EXPECT_GT(printing.malloc, during.malloc + 20);
  EXPECT_GE(symbolize::detail::mapping_count(), 1u);
}

TEST(Backtrace, SymbolAndFrameDebugForms) {
  struct Case {
    const char* name;  // nullptr: unknown
    const char* file;
    u32 line;  // 0: unknown
    // Unknown parts are left out, except the name, which prints as <unknown>. Mangled names are
    // decoded and lose a trailing hash part, so _ZN3foo3bar17h0123456789abcdefE becomes foo::bar.
    // A name that does not decode is printed as it stands, and an invalid byte becomes U+FFFD,
    // which is ef bf bd in UTF-8.
    const char* expected;
  } cases[] = {
      {nullptr, nullptr, 0, "{ fn: <unknown> }"},
      {"_Z3foov", "/x/y.cpp", 3, "{ fn: \"foo()\", file: \"/x/y.cpp\", line: 3 }"},
      {"main", nullptr, 5, "{ fn: \"main\", line: 5 }"},
      {"_ZN3foo3bar17h0123456789abcdefE", "rel.tv", 0, "{ fn: \"foo::bar\", file: \"rel.tv\" }"},
      {"bad\xff", nullptr, 0, "{ fn: \"bad\xef\xbf\xbd\" }"},
      {"_Znot_mangled", nullptr, 0, "{ fn: \"_Znot_mangled\" }"},
  };
  for (const Case& c : cases) {
    backtrace::BacktraceSymbol sym{None, None, None, None};
    if (c.name != nullptr) sym.name = v(c.name);
    if (c.file != nullptr) sym.filename = backtrace::BytesOrWide::bytes(v(c.file));
    if (c.line != 0) sym.lineno = c.line;
    sym.colno = 9;  // never shown
    EXPECT_EQ(s(format("{:?}", sym)), c.expected);
  }
  // Built by hand with no symbols, so it prints as an empty list; a frame's debug form is the list
  // of its symbols.
  backtrace::BacktraceFrame frame(0x1234, 0, 0);
  EXPECT_EQ(s(format("{:?}", frame)), "[]");
  backtrace::BacktraceSymbol& known = frame.symbols_mut().emplace();
  known.name = v("_Z3foov");
  known.lineno = 1u;
  (void)frame.symbols_mut().emplace();
  EXPECT_EQ(s(format("{:?}", frame)), "[{ fn: \"foo()\", line: 1 }, { fn: <unknown> }]");
}

// Writes through a fmt::Formatter.
struct FileName {
  // Borrowed: the name has to outlive the format call. Both uses below point at a local of the
  // test.
  const backtrace::BytesOrWide* file;
  backtrace::PrintFmt format;
  const char* cwd;
};
}  // namespace

// The unnamed namespace is closed around this specialization because it must be declared in a
// namespace that encloses ktl::fmt. It lets format() supply the Formatter that output_filename
// writes to.
template <>
struct ktl::fmt::Display<FileName> {
  static Result fmt(const FileName& n, Formatter& f) {
    Option<Slice<const u8>> cwd = None;
    if (n.cwd != nullptr) cwd = Slice<const u8>(reinterpret_cast<const u8*>(n.cwd), std::strlen(n.cwd));
    return backtrace::output_filename(f, *n.file, n.format, cwd);
  }
};

namespace {

TEST(Backtrace, OutputFilename) {
  using backtrace::PrintFmt;
  struct Case {
    const char* path;
    PrintFmt format;
    const char* cwd;
    const char* expected;
  } cases[] = {
      {"/home/u/proj/src/a.tv", PrintFmt::Short, "/home/u/proj", "./src/a.tv"},
      {"/home/u/proj/src/a.tv", PrintFmt::Short, "/home/u/proj/", "./src/a.tv"},
      {"/home/u/proj/src/a.tv", PrintFmt::Full, "/home/u/proj", "/home/u/proj/src/a.tv"},
      {"/home/u/project/a.tv", PrintFmt::Short, "/home/u/proj", "/home/u/project/a.tv"},
      {"src/a.tv", PrintFmt::Short, "/home/u/proj", "src/a.tv"},
      {"/home/u/proj/a.tv", PrintFmt::Short, nullptr, "/home/u/proj/a.tv"},
      {"/home/u/proj/\xff.tv", PrintFmt::Short, "/home/u/proj", "/home/u/proj/\xef\xbf\xbd.tv"},
      {"/lib/x.c", PrintFmt::Short, "/", "./lib/x.c"},
      // The prefix is taken by components, not bytes.
      {"/a/b/./c.c", PrintFmt::Short, "/a/b", "./c.c"},
      {"/a//b/c.c", PrintFmt::Short, "/a/b", "./c.c"},
      {"/a/b/./sub/x.cpp", PrintFmt::Short, "/a/b", "./sub/x.cpp"},
      {"/a/b/c.c", PrintFmt::Short, "/a/./b//", "./c.c"},
      {"/a/bc/c.c", PrintFmt::Short, "/a/b", "/a/bc/c.c"},
      {"/a/b/./c.c", PrintFmt::Full, "/a/b", "/a/b/./c.c"},
  };
  for (const Case& c : cases) {
    backtrace::BytesOrWide file = backtrace::BytesOrWide::bytes(v(c.path));
    EXPECT_EQ(s(format("{}", FileName{&file, c.format, c.cwd})), c.expected) << c.path;
  }
  Vec<u16> units;
  units.push(u16('a'));
  backtrace::BytesOrWide wide = backtrace::BytesOrWide::wide(std::move(units));
  EXPECT_EQ(s(format("{}", FileName{&wide, PrintFmt::Short, "/"})), "<unknown>");
}

// An io::Write that takes `room` bytes and then fails.
class Limited final : public io::Write {
 public:
  explicit Limited(size_t room) : room_(room) {}
  // Takes as much as fits and reports that count; the error comes only when no room is left. With
  // 40 bytes of room, a 50-byte write returns 40 and the next one fails with StorageFull.
  io::Result<usize> write(Slice<const u8> buf) override {
    if (room_ == 0) return Err(io::Error(io::ErrorKind::StorageFull));
    usize n = buf.len() < room_ ? buf.len() : room_;
    text.append(reinterpret_cast<const char*>(buf.as_ptr()), n);
    room_ -= n;
    return n;
  }
  io::Result<void> flush() override { return Ok(); }
  std::string text;

 private:
  size_t room_;
};

// Out of line so that its name appears in the printed stack.
[[gnu::noinline]] io::Result<void> print_here(io::Write& out, backtrace::PrintFmt f) {
  auto lock = backtrace::lock();
  io::Result<void> r = lock.print(out, f);
  asm volatile("" ::: "memory");
  return r;
}

TEST(Backtrace, LockPrintWritesTheLiveStackAndPassesSinkErrors) {
  Limited roomy(1 << 20);
  ASSERT_TRUE(print_here(roomy, backtrace::PrintFmt::Full).is_ok());
  EXPECT_EQ(roomy.text.rfind("stack backtrace:\n   0: ", 0), 0u) << roomy.text;
  EXPECT_NE(roomy.text.find("print_here("), std::string::npos);
  EXPECT_EQ(roomy.text.find("note: "), std::string::npos);
  // No marker on this stack: the short form prints nothing but the frame.
  Limited plain(1 << 20);
  ASSERT_TRUE(print_here(plain, backtrace::PrintFmt::Short).is_ok());
  EXPECT_EQ(plain.text,
            "stack backtrace:\nnote: Some details are omitted, run with `TOVA_BACKTRACE=full` for a verbose "
            "backtrace.\n");
  // The 17-byte header line fits and leaves 23 bytes, so the sink runs full while frames are being
  // printed.
  Limited tight(40);
  io::Result<void> r = print_here(tight, backtrace::PrintFmt::Full);
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.err_ref().kind(), io::ErrorKind::StorageFull);
  // Output accepted before the failure stays in the sink, filled to exactly its room.
  EXPECT_EQ(tight.text.size(), 40u);
}

}  // namespace
