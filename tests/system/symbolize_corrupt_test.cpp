// The symbolizer over whole bundles of files (tests/fuzz/symbolize_bundle.hpp):
// corrupted fixtures (tests/fixtures/symbolize/corrupt/, one per fault
// shape, made by tools/symbolize_corrupt_fixtures.py or kept from the fuzz
// target) must neither crash nor hang, and the seed bundles of the fuzz
// corpus must give the same frames whatever the storage of their debug
// information and whatever was looked up before.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fuzz/symbolize_bundle.hpp"

namespace {

const std::string CORRUPT = std::string(KTL_SOURCE_DIR) + "/tests/fixtures/symbolize/corrupt/";
const std::string SEEDS = std::string(KTL_SOURCE_DIR) + "/tests/fuzz/corpus/symbolize/";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') out.push_back(e->d_name);
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// A scratch directory to be the current directory (split units are
// written there) for the lifetime of the value.
struct ScratchDir {
  std::string path, old;
  ScratchDir() {
    char buf[4096];
    old = getcwd(buf, sizeof buf) != nullptr ? buf : "/";
    char tmpl[] = "/tmp/ktl-symbolize-test-XXXXXX";
    path = mkdtemp(tmpl);
    EXPECT_EQ(chdir(path.c_str()), 0);
  }
  ~ScratchDir() {
    if (chdir(old.c_str()) != 0) return;
    std::string cmd = "rm -rf '" + path + "'";
    if (system(cmd.c_str()) != 0) return;
  }
};

// The frames of a bundle, one line per frame ("addr name file:line:col").
std::string trace_of(const std::string& bundle, ktl_fuzz::Tally* tally = nullptr) {
  ScratchDir dir;
  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  ktl_fuzz::Tally t =
      ktl_fuzz::symbolize_bundle(reinterpret_cast<const unsigned char*>(bundle.data()), bundle.size(), out);
  fclose(out);
  std::string text(buf, len);
  free(buf);
  if (tally != nullptr) *tally = t;
  return text;
}

// Runs the bundle in a child with a time limit: exit status 0 when the
// symbolizer came back, else the signal or -1 on a hang.
int survive(const std::string& bundle, int seconds) {
  pid_t pid = fork();
  if (pid == 0) {
    trace_of(bundle);
    _exit(0);
  }
  for (int waited = 0; waited < seconds * 100; ++waited) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    struct timespec ts = {0, 10 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

TEST(SymbolizeCorrupt, EveryFixtureIsSurvived) {
  std::vector<std::string> names = files_in(CORRUPT);
  ASSERT_GE(names.size(), 7u);
  for (const std::string& n : names) EXPECT_EQ(survive(read_file(CORRUPT + n), 60), 0) << n;
}

// Frames grouped by address in the order asked: the bundle asks every
// address forwards, then backwards.
std::vector<std::pair<std::string, std::string>> by_lookup(const std::string& trace) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in(trace);
  std::string line, last;
  while (std::getline(in, line)) {
    std::string addr = line.substr(0, line.find(' '));
    if (out.empty() || addr != last || out.back().second.empty()) out.emplace_back(addr, "");
    // A repeated address asked twice in a row shows as one group: fine for
    // the comparisons below, which both sides share.
    out.back().second += line + "\n";
    last = addr;
  }
  return out;
}

TEST(SymbolizeCorrupt, AnswersDoNotDependOnLookupOrder) {
  for (const std::string& n : files_in(SEEDS)) {
    ktl_fuzz::Tally t;
    std::string trace = trace_of(read_file(SEEDS + n), &t);
    EXPECT_GT(t.located, 0u) << n;
    std::map<std::string, std::string> first;
    for (auto& [addr, frames] : by_lookup(trace)) {
      auto it = first.find(addr);
      if (it == first.end()) first.emplace(addr, frames);
      else EXPECT_EQ(frames, it->second) << n << " at " << addr;
    }
  }
}

TEST(SymbolizeCorrupt, EveryStorageOfTheDebugInformationGivesTheSameFrames) {
  // Split units, packages and dwz files against the build that keeps its
  // debug information in the executable (same compiler and code); the
  // DWARF 5 build of g++, whose call sites use DW_FORM_implicit_const,
  // against its DWARF 4 build.
  const char* pairs[][2] = {{"csplit", "c5"}, {"cdwp", "c5"},    {"gsplit4", "g4"}, {"gdwp", "g4"},
                            {"gsplit5", "g5"}, {"dwz", "g4"},    {"g5", "g4"},      {"gz", "g5"}};
  for (auto& [variant, oracle] : pairs)
    EXPECT_EQ(trace_of(read_file(SEEDS + variant)), trace_of(read_file(SEEDS + oracle))) << variant;
}

TEST(SymbolizeCorrupt, EpilogueRowsKeepTheirLines) {
  // clang -O0 marks epilogues (epilogue_begin): their rows are lines like
  // any other; addr2line is the oracle for the innermost frame's line.
  std::string bundle = read_file(SEEDS + "c0");
  std::string object = bundle.substr(0, bundle.find(ktl_fuzz::PART_SEPARATOR));
  std::string trace = trace_of(bundle);
  ScratchDir dir;
  {
    std::ofstream(dir.path + "/c0", std::ios::binary) << object;
  }
  std::vector<std::pair<std::string, std::string>> groups = by_lookup(trace);
  ASSERT_FALSE(groups.empty());
  std::string cmd = "addr2line -e '" + dir.path + "/c0'";
  for (auto& g : groups) cmd += " 0x" + g.first;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[4096];
  size_t i = 0;
  while (fgets(line, sizeof line, p) != nullptr && i < groups.size()) {
    std::string oracle(line);
    oracle = oracle.substr(oracle.rfind(':') + 1);
    oracle = oracle.substr(0, oracle.find_first_not_of("0123456789"));
    // Our innermost frame: "addr name file:line:col".
    std::string first = groups[i].second.substr(0, groups[i].second.find('\n'));
    std::string loc = first.substr(first.rfind(' ') + 1);
    std::string ours = loc.substr(0, loc.rfind(':'));
    ours = ours.substr(ours.rfind(':') + 1);
    EXPECT_EQ(ours, oracle) << groups[i].first;
    ++i;
  }
  pclose(p);
  EXPECT_EQ(i, groups.size());
}

}  // namespace
