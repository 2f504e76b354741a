// The resolver on DWARF 5 line tables, with llvm-symbolizer as the oracle:
// rows in header files (sequences that keep the initial file register),
// inlined call sites in headers and in the main file, directories given
// relative to the compilation directory, and a compilation directory that
// is itself relative. The fixture (tests/fixtures/symbolize/dwarf5) is
// built here with each compiler; every byte of its functions is looked up.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ktl/system/symbolize/dwarf.hpp"
#include "ktl/system/symbolize/elf.hpp"
#include "ktl/system/symbolize/line_table.hpp"
#include "tests/support/child.hpp"

using namespace ktl;

namespace {

const std::string SRC = std::string(KTL_SOURCE_DIR) + "/tests/fixtures/symbolize/dwarf5";
const char* const ORACLE = "llvm-symbolizer-16";

struct Frame {
  std::string name, file;
  unsigned line = 0, column = 0;
  bool operator==(const Frame&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Frame& f) {
  return o << f.name << " @ " << f.file << ":" << f.line << ":" << f.column;
}

using ktl_test::shell_output;

bool have(const std::string& program) {
  return shell_output("command -v " + program + " 2>/dev/null").size() > 0;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Slice<const u8> bytes(const std::string& s) { return Slice<const u8>(reinterpret_cast<const u8*>(s.data()), s.size()); }
std::string text(Slice<const u8> b) { return std::string(reinterpret_cast<const char*>(b.as_ptr()), b.len()); }

// llvm-symbolizer's answer for each address: per frame a name line and a
// "file:line:column" line, a blank line after each address.
std::vector<std::vector<Frame>> oracle(const std::string& elf, const std::vector<u64>& addrs) {
  std::ostringstream cmd;
  cmd << ORACLE << " --no-demangle --functions=linkage --inlines --obj='" << elf << "'";
  for (u64 a : addrs) cmd << " 0x" << std::hex << a;
  std::istringstream in(shell_output(cmd.str() + " 2>/dev/null"));
  std::vector<std::vector<Frame>> all(1);
  std::string name, loc;
  while (std::getline(in, name)) {
    if (name.empty()) {
      all.emplace_back();
      continue;
    }
    if (!std::getline(in, loc)) break;
    Frame f;
    f.name = name;
    size_t c2 = loc.rfind(':'), c1 = loc.rfind(':', c2 - 1);
    f.file = loc.substr(0, c1);
    f.line = static_cast<unsigned>(std::stoul(loc.substr(c1 + 1, c2 - c1 - 1)));
    f.column = static_cast<unsigned>(std::stoul(loc.substr(c2 + 1)));
    all.back().push_back(f);
  }
  while (!all.empty() && all.back().empty()) all.pop_back();
  return all;
}

struct Build {
  const char* name;
  const char* compiler;
  const char* flags;
};

// DWARF 4 stays in the table: its numbering and composition differ and
// must keep agreeing too.
const Build BUILDS[] = {
    {"gcc_O0", "g++", "-O0 -gdwarf-5"},
    {"gcc_O2", "g++", "-O2 -gdwarf-5"},
    {"gcc_O2_relative_comp_dir", "g++", "-O2 -gdwarf-5 -fdebug-prefix-map=@SRC@=."},
    {"gcc_O2_dwarf4", "g++", "-O2 -gdwarf-4"},
    {"clang_O0", "clang++-16", "-O0 -gdwarf-5"},
    {"clang_O2", "clang++-16", "-O2 -gdwarf-5"},
    {"clang_O2_relative_comp_dir", "clang++-16", "-O2 -gdwarf-5 -fdebug-prefix-map=@SRC@=."},
};

// Builds the fixture into a new directory (its path in *elf, when asked
// for, else removed) and reads the file.
void build(const Build& b, std::string& file, std::string* elf_out) {
  char dir[] = "/tmp/ktl_dwarf5_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string elf = std::string(dir) + "/" + b.name;
  std::string flags = b.flags;
  if (size_t at = flags.find("@SRC@"); at != std::string::npos) flags.replace(at, 5, SRC);
  // Built from the fixture's directory: the header's directory is then
  // recorded relative to it.
  int status = -1;
  std::string log =
      shell_output("cd '" + SRC + "' && " + b.compiler + " " + flags + " main.cpp -o '" + elf + "' 2>&1", &status);
  file = slurp(elf);
  if (elf_out != nullptr) *elf_out = elf;
  else shell_output("rm -rf '" + std::string(dir) + "'");
  ASSERT_EQ(status, 0) << log;
}

void PrintTo(const Build& b, std::ostream* o) { *o << b.name; }

class LineTables : public ::testing::TestWithParam<Build> {};

TEST_P(LineTables, FramesMatchLlvmSymbolizer) {
  const Build& b = GetParam();
  if (!have(ORACLE)) GTEST_SKIP() << ORACLE << " is not installed (package llvm-16): nothing to compare with";
  if (!have(b.compiler)) GTEST_SKIP() << b.compiler << " is not installed";
  std::string file, elf;
  build(b, file, &elf);
  if (::testing::Test::HasFatalFailure()) return;
  Option<symbolize::Object> obj = symbolize::Object::parse(bytes(file));
  ASSERT_TRUE(obj.is_some());
  // Every byte of the fixture's own functions.
  std::vector<u64> addrs;
  for (const symbolize::ParsedSym& s : obj.unwrap_unchecked().syms()) {
    Option<Slice<const u8>> n = obj.unwrap_unchecked().symbol_at(s.address);
    if (n.is_none()) continue;
    std::string name = text(n.unwrap_unchecked());
    if (name.find("_ZN2fx") != 0 || name == "_ZN2fx4sinkE") continue;  // its one datum is no code
    for (u64 a = s.address; a < s.address + s.size; ++a) addrs.push_back(a);
  }
  ASSERT_GT(addrs.size(), 50u);

  symbolize::Stash stash;
  auto cx = symbolize::Context::create(stash, std::move(obj).unwrap_unchecked(), None, None);
  ASSERT_TRUE(cx.is_some());
  std::vector<std::vector<Frame>> expected = oracle(elf, addrs);
  shell_output("rm -rf '" + elf.substr(0, elf.rfind('/')) + "'");
  ASSERT_EQ(expected.size(), addrs.size());
  size_t header_rows = 0, inlined = 0;
  for (size_t i = 0; i < addrs.size(); ++i) {
    std::vector<Frame> got;
    cx.unwrap_unchecked()->find_frames(stash, addrs[i], [&](const symbolize::FoundFrame& f) {
      Frame fr{f.name.is_some() ? text(f.name.unwrap_unchecked()) : "??", "??", 0, 0};
      if (f.location != nullptr) {
        if (f.location->file.is_some()) fr.file = text(f.location->file.unwrap_unchecked());
        fr.line = f.location->line.unwrap_or(0);
        fr.column = f.location->column.unwrap_or(0);
      }
      got.push_back(fr);
    });
    EXPECT_EQ(got, expected[i]) << b.name << " at 0x" << std::hex << addrs[i];
    if (!got.empty() && got[0].file.find("parts.hpp") != std::string::npos) ++header_rows;
    if (got.size() > 1) ++inlined;
    if (::testing::Test::HasFailure()) return;  // one address tells it
  }
  // The fixture shows what it is meant to: rows in the header, and
  // (optimised) inlined frames.
  EXPECT_GT(header_rows, 0u);
  if (std::string(b.flags).find("-O2") != std::string::npos) {
    EXPECT_GT(inlined, 0u);
  }
}

// Cut short or damaged, a table is refused or read within its bytes (the
// sanitizers see any read outside); whole, it names the header.
TEST(LineTableBytes, TruncatedAndDamagedTables) {
  std::string file;
  build(BUILDS[1], file, nullptr);
  if (::testing::Test::HasFatalFailure()) return;
  Option<symbolize::Object> obj = symbolize::Object::parse(bytes(file));
  ASSERT_TRUE(obj.is_some());
  symbolize::Stash stash;
  Option<Slice<const u8>> line = obj.unwrap_unchecked().section(stash, ".debug_line");
  Option<Slice<const u8>> line_str = obj.unwrap_unchecked().section(stash, ".debug_line_str");
  ASSERT_TRUE(line.is_some() && line_str.is_some());
  symbolize::LineStrings strs{line_str.unwrap_unchecked(), Slice<const u8>()};
  std::string table = text(line.unwrap_unchecked());
  symbolize::LineFiles whole;
  ASSERT_TRUE(symbolize::read_line_files(bytes(table), 0, strs, whole));
  bool header = false;
  for (const Vec<u8>& n : whole.names) header |= text(n.as_slice()).find("inc/parts.hpp") != std::string::npos;
  EXPECT_TRUE(header);
  EXPECT_GT(whole.rows.len(), 10u);
  // The first table, cut at every length with its length field saying so:
  // a cut in the header is refused; a cut in the program reads the whole
  // file table and a prefix of the rows, or is refused.
  u32 unit_len;
  std::memcpy(&unit_len, table.data(), 4);
  ASSERT_LT(unit_len, 0xfffffff0u);
  table.resize(unit_len + 4);
  size_t accepted = 0;
  for (size_t len = 0; len < table.size(); ++len) {
    // A copy of exactly `len` bytes: nothing beyond it is addressable.
    std::vector<u8> cut(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(len));
    if (len >= 4) {
      u32 n = static_cast<u32>(len - 4);
      std::memcpy(cut.data(), &n, 4);
    }
    symbolize::LineFiles out;
    if (!symbolize::read_line_files(Slice<const u8>(cut.data(), cut.size()), 0, strs, out)) continue;
    ++accepted;
    ASSERT_EQ(out.names.len(), whole.names.len()) << len;
    for (usize i = 0; i < out.names.len(); ++i) EXPECT_EQ(text(out.names[i].as_slice()), text(whole.names[i].as_slice()));
    ASSERT_LE(out.rows.len(), whole.rows.len()) << len;
    for (usize i = 0; i < out.rows.len(); ++i) {
      EXPECT_EQ(out.rows[i].addr, whole.rows[i].addr) << len << " row " << i;
      EXPECT_EQ(out.rows[i].file, whole.rows[i].file) << len << " row " << i;
    }
  }
  EXPECT_GT(accepted, 0u);
  // Every byte damaged in turn: whatever comes out, nothing outside the
  // bytes is read.
  for (size_t at = 0; at < table.size(); ++at) {
    std::vector<u8> bad(table.begin(), table.end());
    bad[at] = static_cast<u8>(bad[at] ^ 0xff);
    symbolize::LineFiles out;
    symbolize::read_line_files(Slice<const u8>(bad.data(), bad.size()), 0, strs, out);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, LineTables, ::testing::ValuesIn(BUILDS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
