// The backtraces the default panic hook prints, from tests/programs/
// backtrace_panic.cpp: the short form trimmed to the program's own frames,
// the full form, the "./" form of paths, the frame limit, and a panic
// inside a stack walk.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child.hpp"

namespace {

// One printed frame. The number is the one in the text, not the index in the vector, so tests can
// compare the two.
struct Entry {
  int number;
  std::string name;
  std::string at;  // the "at" line without its indentation, or ""
};

// The entries after "stack backtrace:", and the lines after them.
std::vector<Entry> entries(const std::string& err, std::string* rest = nullptr) {
  std::vector<Entry> out;
  size_t start = err.find("stack backtrace:\n");
  // Without a backtrace the result is empty and rest is left untouched.
  if (start == std::string::npos) return out;
  // 17 is the length of the heading, its newline included.
  std::istringstream in(err.substr(start + 17));
  std::string line;
  // The address part is optional, so one pattern reads both forms: "  12: inner" and "  12: 0x4f -
  // inner" both give 12 and "inner".
  std::regex entry(R"(^ {0,3}(\d+): (?:\s*0x[0-9a-f]+ - )?(.*)$)");
  std::regex at(R"(^ +at (.*)$)");
  std::smatch m;
  while (std::getline(in, line)) {
    // A position line belongs to the entry printed just before it. Whatever fits neither pattern,
    // or is a position with no entry yet, goes to rest.
    if (std::regex_match(line, m, entry)) out.push_back(Entry{std::stoi(m[1]), m[2], ""});
    else if (std::regex_match(line, m, at) && !out.empty()) out.back().at = m[1];
    else if (rest != nullptr) *rest += line + "\n";
  }
  return out;
}

// Finds the first entry with exactly this name, or -1; a recursive function has more entries
// further on.
int index_of(const std::vector<Entry>& es, const std::string& name) {
  for (size_t i = 0; i < es.size(); ++i)
    if (es[i].name == name) return static_cast<int>(i);
  return -1;
}

// Whether a frame's name is the function `fn`: g++ names an inlined copy of
// a function of internal linkage by its bare name, clang by its demangled
// linkage name ("(anonymous namespace)::inner()").
bool names(const std::string& name, const std::string& fn) {
  return name == fn || name.find("::" + fn + "(") != std::string::npos;
}

int index_of_fn(const std::vector<Entry>& es, const std::string& fn) {
  for (size_t i = 0; i < es.size(); ++i)
    if (names(es[i].name, fn)) return static_cast<int>(i);
  return -1;
}

// Tests compare this with everything left over after the entries, so any other trailing output
// fails them.
const char* NOTE = "note: Some details are omitted, run with `TOVA_BACKTRACE=full` for a verbose backtrace.\n";

TEST(PanicBacktrace, ShortFormShowsOnlyTheProgramsFrames) {
  ktl_test::ChildResult r = ktl_test::run_program("backtrace_panic", {"main"}, {"TOVA_BACKTRACE=1"});
  ASSERT_EQ(r.exit_code, 101);
  EXPECT_EQ(r.err.rfind("\nthread 'main' (", 0), 0u) << r.err;
  std::string rest;
  std::vector<Entry> es = entries(r.err, &rest);
  ASSERT_FALSE(es.empty()) << r.err;
  EXPECT_EQ(rest, NOTE);
  for (size_t i = 0; i < es.size(); ++i) {
    EXPECT_EQ(es[i].number, static_cast<int>(i));
    for (const char* hidden : {"panic_with_hook", "default_hook", "BacktraceLock", "sys::backtrace", "__tova_",
                               "lang_start_internal", "catch_unwind", "__libc_start", "_start"})
      EXPECT_EQ(es[i].name.find(hidden), std::string::npos) << es[i].name;
  }
  // The program's frames in order, the three inlined ones numbered one
  // after the other, each with its source position.
  int explode = index_of(es, "(anonymous namespace)::explode()");
  ASSERT_GE(explode, 0) << r.err;
  const char* chain[] = {"inner", "middle", "outer", "(anonymous namespace)::work()", "(anonymous namespace)::run()"};
  for (int i = 0; i < 5; ++i) {
    ASSERT_LT(explode + 1 + i, static_cast<int>(es.size()));
    EXPECT_TRUE(names(es[explode + 1 + i].name, chain[i])) << es[explode + 1 + i].name << " is not " << chain[i];
    EXPECT_TRUE(std::regex_match(es[explode + 1 + i].at, std::regex(R"((/|\./).*tests/programs/backtrace_panic\.cpp:\d+:\d+)")))
        << es[explode + 1 + i].at;
  }
  EXPECT_EQ(explode + 6, static_cast<int>(es.size())) << "nothing after run()";
}

// Every public panicking operation, called from case_<name> in
// tests/programs/panic_short_trace.cpp: the short form starts at that
// function, at the position the panic reports, whether the operation was
// inlined into it (the suite's optimisation) or not (the _O0 build); the
// full form keeps the panic machinery in front of it.
TEST(PanicBacktrace, ShortFormOfEachPanicOperationStartsAtItsCaller) {
  const char* cases[] = {"panic_fmt",     "panic_literal",     "panicking_panic", "panic_any",    "option_unwrap",
                         "option_expect", "result_unwrap",     "result_expect",   "result_unwrap_err",
                         "result_expect_err", "vec_index",     "slice_index",     "slice_range",  "str_boundary",
                         "refcell",       "strict_add",        "set_var"};
  const std::regex panicked(R"(panicked at (.*tests/programs/panic_short_trace\.cpp):(\d+):\d+:\n)");
  for (const char* program : {"panic_short_trace", "panic_short_trace_O0"}) {
    for (const char* c : cases) {
      SCOPED_TRACE(std::string(program) + " " + c);
      std::string fn = std::string("case_") + c + "()";
      ktl_test::ChildResult r = ktl_test::run_program(program, {c}, {"TOVA_BACKTRACE=1"});
      ASSERT_EQ(r.exit_code, 101) << r.err;
      std::smatch m;
      ASSERT_TRUE(std::regex_search(r.err, m, panicked)) << r.err;
      std::string line = m[2];
      std::string rest;
      std::vector<Entry> es = entries(r.err, &rest);
      ASSERT_FALSE(es.empty()) << r.err;
      EXPECT_EQ(rest, NOTE);
      EXPECT_EQ(es[0].number, 0);
      EXPECT_EQ(es[0].name, fn) << r.err;
      EXPECT_TRUE(std::regex_match(es[0].at, std::regex(".*tests/programs/panic_short_trace\\.cpp:" + line + ":\\d+")))
          << es[0].at;
      EXPECT_EQ(index_of(es, fn), 0) << "shown once";
      if (std::string(program) != "panic_short_trace") continue;
      ktl_test::ChildResult full = ktl_test::run_program(program, {c}, {"TOVA_BACKTRACE=full"});
      std::vector<Entry> all = entries(full.err);
      int at = index_of(all, fn);
      ASSERT_GT(at, 0) << full.err;
      bool machinery = false;
      for (int i = 0; i < at; ++i) machinery |= all[i].name.find("ktl::panicking::") != std::string::npos;
      EXPECT_TRUE(machinery) << full.err;
    }
  }
}

TEST(PanicBacktrace, ShortFormOfASpawnedThreadEndsAtItsClosure) {
  ktl_test::ChildResult r = ktl_test::run_program("backtrace_panic", {"thread"}, {"TOVA_BACKTRACE=1"});
  ASSERT_EQ(r.exit_code, 3) << r.err;
  EXPECT_EQ(r.err.rfind("\nthread 'worker' (", 0), 0u) << r.err;
  std::string rest;
  std::vector<Entry> es = entries(r.err, &rest);
  EXPECT_EQ(rest, NOTE);
  int work = index_of(es, "(anonymous namespace)::work()");
  ASSERT_GE(work, 0) << r.err;
  ASSERT_EQ(work + 2, static_cast<int>(es.size())) << r.err;  // then the closure, then nothing
  EXPECT_TRUE(names(es[work + 1].name, "operator()")) << es[work + 1].name;  // the lambda, inlined into the marker
  for (const Entry& e : es) EXPECT_EQ(e.name.find("thread::"), std::string::npos) << e.name;
}

TEST(PanicBacktrace, FullFormHasAddressesAndEveryFrame) {
  ktl_test::ChildResult r = ktl_test::run_program("backtrace_panic", {"main"}, {"TOVA_BACKTRACE=full"});
  ASSERT_EQ(r.exit_code, 101);
  std::string rest;
  std::vector<Entry> es = entries(r.err, &rest);
  EXPECT_EQ(rest, "");
  EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(\n   0: +0x[0-9a-f]+ - )")));
  EXPECT_TRUE(std::regex_search(r.err, std::regex("\n {31}at /")));  // 18 + 13 spaces
  EXPECT_GE(index_of(es, "__tova_end_short_backtrace_begin_unwind"), 0);
  EXPECT_GE(index_of(es, "lang_start_internal"), 0);
  int run = index_of(es, "(anonymous namespace)::run()");
  int inner = index_of_fn(es, "inner");
  ASSERT_GE(run, 0);
  ASSERT_GE(inner, 0);
  EXPECT_LT(inner, run);
}

// A first full run reveals the absolute source path, whose part before "tests/programs/" becomes
// the root handed to the next runs. With "/src/tests/programs/backtrace_panic.cpp:9:3" the root is
// "/src/" and the short form must print "./tests/programs/backtrace_panic.cpp:9:3".
TEST(PanicBacktrace, PathsUnderTheCurrentDirectoryAreShortened) {
  ktl_test::ChildResult full = ktl_test::run_program("backtrace_panic", {"main"}, {"TOVA_BACKTRACE=full"});
  std::vector<Entry> es = entries(full.err);
  int run = index_of(es, "(anonymous namespace)::run()");
  ASSERT_GE(run, 0) << full.err;
  std::string at = es[run].at;
  size_t tail = at.find("tests/programs/backtrace_panic.cpp");
  ASSERT_NE(tail, std::string::npos);
  std::string root = at.substr(0, tail);
  ktl_test::ChildResult r = ktl_test::run_program("backtrace_panic", {"main", root}, {"TOVA_BACKTRACE=1"});
  ASSERT_EQ(r.exit_code, 101);
  es = entries(r.err);
  // The index has to be looked up again, because the short list leaves out frames that the full
  // one counts.
  run = index_of(es, "(anonymous namespace)::run()");
  ASSERT_GE(run, 0) << r.err;
  EXPECT_EQ(es[run].at, "./" + at.substr(tail));
  ktl_test::ChildResult f = ktl_test::run_program("backtrace_panic", {"main", root}, {"TOVA_BACKTRACE=full"});
  EXPECT_NE(f.err.find("at " + at + "\n"), std::string::npos) << "the full form keeps absolute paths";
}

TEST(PanicBacktrace, ShortFormLooksAtMostAHundredAndOneFrames) {
  ktl_test::ChildResult r = ktl_test::run_program("backtrace_panic", {"deep"}, {"TOVA_BACKTRACE=1"});
  ASSERT_EQ(r.exit_code, 101);
  std::string rest;
  std::vector<Entry> es = entries(r.err, &rest);
  EXPECT_EQ(rest, NOTE);
  int recursions = 0;
  // Each comparison adds 0 or 1.
  for (const Entry& e : es) recursions += e.name == "(anonymous namespace)::recurse(int)";
  // Frames 0 to 100 are walked; some of them are the panic machinery.
  EXPECT_GT(recursions, 80);
  EXPECT_LE(es.size(), 101u);
  // run() lies beyond the recursion, so its absence shows that the walk ended at the limit and not
  // at the bottom of the stack.
  EXPECT_EQ(index_of(es, "(anonymous namespace)::run()"), -1);
}

TEST(PanicBacktrace, PanicInsideAStackWalkAborts) {
  ktl_test::ChildResult r = ktl_test::run_program("backtrace_panic", {"walkpanic"});
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_NE(r.err.find("in walk\n"), std::string::npos);
  size_t second = r.err.find("cannot panic during the backtrace function\n");
  size_t cleanup = r.err.find("panic in a destructor during cleanup\n");
  size_t abort_line = r.err.find("thread caused non-unwinding panic. aborting.\n");
  EXPECT_NE(second, std::string::npos) << r.err;
  // The guard's panic cannot leave its destructor: it ends as a panic
  // during cleanup, the non-unwinding abort.
  ASSERT_NE(cleanup, std::string::npos) << r.err;
  EXPECT_LT(second, cleanup) << r.err;
  EXPECT_NE(abort_line, std::string::npos) << r.err;
  EXPECT_LT(cleanup, abort_line) << r.err;
}

}  // namespace
