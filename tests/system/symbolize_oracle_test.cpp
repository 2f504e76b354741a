// Each fixture variant resolves its own probe addresses (see
// tests/fixtures/symbolize/subject.cpp); addr2line -f -i -C must report the
// same frames (names, files, lines, inline chain) for those addresses.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child.hpp"

namespace {

const std::string DIR = std::string(KTL_PROGRAMS_DIR) + "/../symfix/";

struct Frame {
  std::string name, file;
  unsigned line = 0;
  bool operator==(const Frame&) const = default;
};
struct Probe {
  std::string addr;  // hex, without 0x
  std::vector<Frame> frames;
};

std::ostream& operator<<(std::ostream& o, const Frame& f) { return o << f.name << " @ " << f.file << ":" << f.line; }

using ktl_test::shell_output;

std::vector<Probe> parse_fixture(const std::string& out) {
  std::vector<Probe> probes;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("@ ", 0) == 0) {
      probes.push_back(Probe{line.substr(2), {}});
    } else if (line.rfind("F ", 0) == 0 && !probes.empty()) {
      std::istringstream f(line.substr(2));
      Frame fr;
      std::string l, col;
      std::getline(f, fr.name, '\t');
      std::getline(f, fr.file, '\t');
      std::getline(f, l, '\t');
      if (fr.file == "?") fr.file = "??";
      fr.line = static_cast<unsigned>(std::stoul(l));
      probes.back().frames.push_back(fr);
    }
  }
  return probes;
}

// addr2line -a output: the address, then a name line and a location line
// per frame ("file:line", maybe " (discriminator N)"; "??:?" or "??:0").
std::vector<std::vector<Frame>> addr2line(const std::string& elf, const std::vector<Probe>& probes) {
  std::string cmd = "addr2line -a -f -i -C -e '" + elf + "'";
  for (const Probe& p : probes) cmd += " 0x" + p.addr;
  std::istringstream in(shell_output(cmd + " 2>/dev/null"));
  std::vector<std::vector<Frame>> all;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("0x", 0) == 0) {
      all.emplace_back();
      continue;
    }
    std::string loc;
    if (!std::getline(in, loc) || all.empty()) break;
    Frame fr;
    fr.name = line;
    size_t d = loc.find(" (discriminator");
    if (d != std::string::npos) loc.resize(d);
    size_t colon = loc.rfind(':');
    fr.file = loc.substr(0, colon);
    std::string num = loc.substr(colon + 1);
    fr.line = num == "?" ? 0 : static_cast<unsigned>(std::stoul(num));
    all.back().push_back(fr);
  }
  return all;
}

std::string text_bytes(const std::string& elf) {
  return shell_output("objcopy -O binary --only-section=.text '" + elf + "' /dev/stdout 2>/dev/null");
}

struct Variant {
  const char* name;
  // The file addr2line reads, relative to DIR. Where addr2line cannot read
  // a variant's debug information (split units, packages, .zdebug_
  // sections of DWARF 5: binutils 2.40 reports no functions or fails on
  // ".zdebug_rnglists"), the plain build is the oracle: the code is the
  // same (the test checks the .text bytes), only the debug information
  // is stored differently.
  const char* oracle;
  const char* arg;
};

const Variant VARIANTS[] = {
    {"plain", "plain/plain", nullptr},
    {"dwo", "plain/plain", nullptr},
    {"dwp", "plain/plain", nullptr},
    {"gz", "gz/gz", nullptr},
    {"zdebug", "plain/plain", nullptr},
    {"debuglink", "debuglink/debuglink", nullptr},
    // The link names the binary itself (skipped), then .debug/selflink,
    // whose CRC no longer matches: used all the same. addr2line checks the
    // CRC and would ignore it, so it reads that file directly.
    {"selflink", "selflink/.debug/selflink", nullptr},
    {"buildid", "buildid-debug", "buildid/debugroot"},
    // A debug-link file whose shared DIEs and strings dwz moved into a
    // supplementary file (.gnu_debugaltlink, relative name).
    {"dwz", "dwz/dwz", nullptr},
    {"static", "static/static", nullptr},
    {"nodebug", "nodebug/nodebug", nullptr},
};

class Oracle : public ::testing::TestWithParam<Variant> {};

std::string build_id_debug_file() {
  std::string out = shell_output("find '" + DIR + "buildid/debugroot/.build-id' -name '*.debug'");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST_P(Oracle, FramesMatchAddr2line) {
  const Variant& v = GetParam();
  std::vector<std::string> args;
  if (v.arg != nullptr) args.push_back(DIR + v.arg);
  std::string prog = std::string("../symfix/") + v.name + "/" + v.name;
  if (std::string(v.name) == "static" && ktl_test::under_sanitizer()) GTEST_SKIP() << "not built under the sanitizers";
  ktl_test::ChildResult r = ktl_test::run_program(prog, args);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<Probe> probes = parse_fixture(r.out);
  ASSERT_EQ(probes.size(), 9u) << r.out;
  for (const Probe& p : probes) ASSERT_NE(p.addr, "none") << r.out;

  std::string oracle = std::string(v.oracle) == "buildid-debug" ? build_id_debug_file() : DIR + v.oracle;
  std::string self = DIR + v.name + "/" + v.name;
  if (oracle.find("/plain/") != std::string::npos && std::string(v.name) != "plain") {
    ASSERT_EQ(text_bytes(self), text_bytes(oracle)) << "the oracle's code differs";
  }

  std::vector<std::vector<Frame>> expected = addr2line(oracle, probes);
  ASSERT_EQ(expected.size(), probes.size());
  // Without debug information addr2line names a local function's file
  // from the symbol table's STT_FILE entry (a base name, line 0); the
  // symbol-table fallback here reports names only, as it should: that
  // entry says which file a symbol came from, not where the code is.
  for (auto& frames : expected)
    for (Frame& f : frames)
      if (f.line == 0 && std::string(v.name) == "nodebug") f.file = "??";
  for (size_t i = 0; i < probes.size(); ++i)
    EXPECT_EQ(probes[i].frames, expected[i]) << v.name << " at 0x" << probes[i].addr;
}

INSTANTIATE_TEST_SUITE_P(Variants, Oracle, ::testing::ValuesIn(VARIANTS),
                         [](const auto& info) { return std::string(info.param.name); });

// The three inlined levels come out innermost first, each with the call
// site in the next one, and the no-debug build names functions from its
// symbol table alone.
TEST(OracleShape, InlineChainAndSymtabOnly) {
  std::vector<Probe> plain = parse_fixture(ktl_test::run_program("../symfix/plain/plain").out);
  ASSERT_FALSE(plain.empty());
  ASSERT_EQ(plain[0].frames.size(), 4u);
  EXPECT_EQ(plain[0].frames[0].name, "level3()");
  EXPECT_EQ(plain[0].frames[3].name, "chain()");
  std::vector<Probe> bare = parse_fixture(ktl_test::run_program("../symfix/nodebug/nodebug").out);
  ASSERT_FALSE(bare.empty());
  ASSERT_EQ(bare[0].frames.size(), 1u);
  EXPECT_EQ(bare[0].frames[0], (Frame{"chain()", "??", 0}));
}

}  // namespace
