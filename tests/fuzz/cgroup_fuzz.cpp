// The cgroup CPU quota readers on fixture trees built from the input: a
// /proc/self/cgroup of generated and junk lines, cgroup v2 groups with
// cpu.max files, v1 hierarchies at the two usual mount points and at one
// found through a generated /proc/self/mountinfo (optional fields, any
// source), with quota and period
// files of generated numbers and junk. The quota must be the one a direct
// model of the lookup rules computes, and find_mountpoint must find the
// mount the model finds.
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ktl/system/internal/thread/unix.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace cg = ktl::sys::thread::cgroups;
using ktl::usize;

const char* const GROUPS[] = {"", "a", "b", "a/a", "a/b", "b/a", "b/b"};
constexpr int NGROUPS = 7;
const char* const V1_MOUNTS[] = {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct", "/mnt/cg"};

// Bytes that matter to the parsers: digits, signs, spaces, line ends, a
// byte that is never UTF-8 and a two-byte Unicode space (U+00A0).
std::string junk(FuzzedDataProvider& in, size_t max) {
  static const char* const PIECES[] = {"0", "1", "5", "9", "00", " ", "\t", "\n", "\r", "-", "+",
                                       "x", "max", "\xff", "\xc2\xa0", ",", "/", "cpu", ":"};
  std::string s;
  size_t n = in.ConsumeIntegralInRange<size_t>(0, max);
  for (size_t i = 0; i < n; ++i) s += PIECES[in.ConsumeIntegralInRange<size_t>(0, std::size(PIECES) - 1)];
  return s;
}

std::string number(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0: return "0";
    case 1: return "-1";
    case 2: return "max";
    case 3: return std::to_string(in.ConsumeIntegral<ktl::u64>());
    default: return std::to_string(in.ConsumeIntegralInRange<unsigned>(0, 1'000'000));
  }
}

bool is_utf8(const std::string& s) {
  return ktl::str::from_utf8(fuzz::bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size())).is_ok();
}

// Trims the whitespace the junk can hold (ASCII and U+00A0) at both ends.
std::string trim(std::string s) {
  for (;;) {
    if (!s.empty() && (s[0] == ' ' || s[0] == '\t' || s[0] == '\n' || s[0] == '\r')) s.erase(0, 1);
    else if (s.rfind("\xc2\xa0", 0) == 0) s.erase(0, 2);
    else break;
  }
  for (;;) {
    char c = s.empty() ? 0 : s.back();
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') s.pop_back();
    else if (s.size() >= 2 && s.compare(s.size() - 2, 2, "\xc2\xa0") == 0) s.resize(s.size() - 2);
    else break;
  }
  return s;
}

std::optional<usize> parse(std::string s) {
  if (!s.empty() && s[0] == '+') s.erase(0, 1);
  if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
  usize v;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

void tighten(usize& q, std::optional<usize> a, std::optional<usize> b) {
  if (a && b && *b != 0 && *a / *b < q) q = *a / *b;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

bool has(const std::string& list, const char* item) {
  for (const std::string& x : split(list, ',')) if (x == item) return true;
  return false;
}

// The group's prefixes from the group itself up to the hierarchy's root.
std::vector<std::string> walk_up(std::string g) {
  std::vector<std::string> out{g};
  while (!g.empty()) {
    size_t slash = g.rfind('/');
    g = slash == std::string::npos ? "" : g.substr(0, slash);
    out.push_back(g);
  }
  return out;
}

struct Tree {
  std::string root;
  std::string cgroup, mountinfo;
  std::optional<std::string> cpu_max[NGROUPS];
  bool controllers[NGROUPS] = {};
  bool v1_dir[3][NGROUPS] = {};
  std::optional<std::string> v1_quota[3][NGROUPS], v1_period[3][NGROUPS];

  std::string dir(int loc, const std::string& g) const {
    return root + V1_MOUNTS[loc] + (g.empty() ? "" : "/" + g);
  }
  int index(const std::string& g) const {
    for (int i = 0; i < NGROUPS; ++i) if (g == GROUPS[i]) return i;
    return -1;
  }

  // find_mountpoint: (mount point under the root, group inside it).
  std::optional<std::pair<std::string, std::string>> mountpoint(const std::string& group) const {
    for (const std::string& raw : split(mountinfo, '\n')) {
      if (!is_utf8(raw)) return std::nullopt;  // read_line fails: not found
      std::vector<std::string> f = split(trim(raw), ' ');
      // The type is the field after the "-" that ends the optional fields
      // (from the seventh field on); the options are the last field.
      std::string type;
      for (size_t k = 6; k + 1 < f.size(); ++k)
        if (f[k] == "-") {
          type = f[k + 1];
          break;
        }
      if (type != "cgroup" || !has(f.back(), "cpu")) continue;
      if (f[3].empty() || f[3][0] != '/') return std::nullopt;
      std::string inside = f[3].substr(1), rest;
      if (inside.empty()) rest = group;
      else if (group == inside) rest = "";
      else if (group.rfind(inside + "/", 0) == 0) rest = group.substr(inside.size() + 1);
      else continue;
      return std::make_pair(root + f[4], rest);
    }
    return std::nullopt;
  }

  usize quota_v1(const std::string& group) const {
    usize q = cg::NO_LIMIT;
    for (int loc = 0; loc < 3; ++loc) {
      std::string g = group;
      if (loc == 2) {
        auto m = mountpoint(group);
        if (!m) return q;
        if (m->first != root + V1_MOUNTS[2]) return q;  // no such directory in the tree
        g = m->second;
      }
      if (index(g) < 0 || !fs::exists(dir(loc, g))) continue;
      for (const std::string& level : walk_up(g)) {
        int i = index(level);
        auto value = [&](const std::optional<std::string>& t) -> std::optional<usize> {
          if (!t || !is_utf8(*t)) return std::nullopt;
          return parse(trim(*t));
        };
        tighten(q, value(v1_quota[loc][i]), value(v1_period[loc][i]));
      }
      return q;
    }
    return q;
  }

  usize quota_v2(const std::string& group) const {
    usize q = cg::NO_LIMIT;
    int leaf = index(group);
    if (leaf < 0 || !controllers[leaf]) return q;
    for (const std::string& level : walk_up(group)) {
      const std::optional<std::string>& t = cpu_max[index(level)];
      if (!t || !is_utf8(*t)) continue;
      std::string line = t->substr(0, t->find('\n'));
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t sp = line.find(' ');
      if (sp == std::string::npos) continue;
      tighten(q, parse(line.substr(0, sp)), parse(line.substr(sp + 1)));
    }
    return q;
  }

  usize quota() const {
    enum { None, V1, V2 } kind = None;
    std::string group;
    for (const std::string& line : split(cgroup, '\n')) {
      size_t c1 = line.find(':');
      if (c1 == std::string::npos) continue;
      size_t c2 = line.find(':', c1 + 1);
      if (c2 == std::string::npos) continue;
      std::string controllers = line.substr(c1 + 1, c2 - c1 - 1), entry = line.substr(c2 + 1);
      if (entry.empty()) continue;
      if (controllers.empty()) {
        if (kind != None) continue;
        kind = V2;
      } else if (is_utf8(controllers) && has(controllers, "cpu")) {
        kind = V1;
      } else {
        continue;
      }
      group = entry.substr(1);
    }
    if (kind == None) return cg::NO_LIMIT;
    return kind == V1 ? quota_v1(group) : quota_v2(group);
  }
};

void write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A fresh directory per process, removed at exit (the name is never freed,
// so that the exit handler can still read it).
const std::string& scratch() {
  static const std::string* dir = [] {
    // Memory-backed when there is one: every run rewrites the whole tree.
    fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    auto* t = new std::string((base / "ktl_fuzz_cgroup_XXXXXX").string());
    if (::mkdtemp(t->data()) == nullptr) std::abort();
    std::atexit([] { fs::remove_all(*dir); });
    return t;
  }();
  return *dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Tree t;
  t.root = scratch();
  for (const char* top : {"/proc", "/sys", "/mnt"}) fs::remove_all(t.root + top);

  int lines = in.ConsumeIntegralInRange<int>(0, 4);
  for (int i = 0; i < lines; ++i) {
    static const char* const CONTROLLERS[] = {"", "cpu", "cpu,cpuacct", "cpuacct,cpu", "memory", "cpuset", "\xff"};
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
      case 0: {  // junk with at most one colon never names a group
        std::string j = junk(in, 6);
        size_t first = j.find(':');
        for (size_t k = 0; k < j.size(); ++k) if (j[k] == ':' && k != first) j[k] = ';';
        t.cgroup += j;
        break;
      }
      case 1: t.cgroup += std::to_string(i) + ":" + CONTROLLERS[in.ConsumeIntegralInRange<int>(0, 6)] + ":"; break;
      default:
        t.cgroup += std::to_string(i) + ":" + CONTROLLERS[in.ConsumeIntegralInRange<int>(0, 6)] + ":/" +
                    GROUPS[in.ConsumeIntegralInRange<int>(0, NGROUPS - 1)];
    }
    if (i + 1 < lines || in.ConsumeBool()) t.cgroup += "\n";
  }
  write(t.root + "/proc/self/cgroup", t.cgroup);

  int mounts = in.ConsumeIntegralInRange<int>(0, 3);
  for (int i = 0; i < mounts; ++i) {
    static const char* const ROOTS[] = {"/", "/a", "/b", "/c", "a"};
    static const char* const POINTS[] = {"/mnt/cg", "/mnt/other"};
    static const char* const TYPES[] = {"cgroup", "cgroup2", "tmpfs"};
    static const char* const OPTS[] = {"rw,cpu,cpuacct", "rw,cpu", "rw,memory", "cpu", "rw,cpuacct"};
    if (in.ConsumeBool()) {
      t.mountinfo += junk(in, 8);
    } else {
      t.mountinfo += "36 35 0:30 " + std::string(ROOTS[in.ConsumeIntegralInRange<int>(0, 4)]) + " " +
                     POINTS[in.ConsumeIntegralInRange<int>(0, 1)] + " rw,nosuid" +
                     (in.ConsumeBool() ? " shared:5 master:1" : "") + " - " +
                     TYPES[in.ConsumeIntegralInRange<int>(0, 2)] + " " +
                     TYPES[in.ConsumeIntegralInRange<int>(0, 2)] + " " + OPTS[in.ConsumeIntegralInRange<int>(0, 4)];
    }
    t.mountinfo += in.ConsumeBool() ? "\n" : " \n";
  }
  write(t.root + "/proc/self/mountinfo", t.mountinfo);

  for (int g = 0; g < NGROUPS; ++g) {
    std::string base = t.root + "/sys/fs/cgroup" + (g == 0 ? "" : "/" + std::string(GROUPS[g]));
    t.controllers[g] = in.ConsumeBool();
    if (t.controllers[g]) write(base + "/cgroup.controllers", "cpu memory\n");
    if (in.ConsumeBool()) {
      t.cpu_max[g] = in.ConsumeBool() ? number(in) + " " + number(in) + (in.ConsumeBool() ? "\n" : "") : junk(in, 6);
      write(base + "/cpu.max", *t.cpu_max[g]);
    }
  }
  for (int loc = 0; loc < 3; ++loc) {
    if (!in.ConsumeBool()) continue;
    for (int g = 0; g < NGROUPS; ++g) {
      if (!in.ConsumeBool()) continue;
      std::string d = t.dir(loc, GROUPS[g]);
      fs::create_directories(d);
      auto value = [&]() -> std::optional<std::string> {
        switch (in.ConsumeIntegralInRange<int>(0, 3)) {
          case 0: return std::nullopt;
          case 1: return junk(in, 5);
          default: return (in.ConsumeBool() ? " " : "") + number(in) + (in.ConsumeBool() ? "\n" : "");
        }
      };
      t.v1_quota[loc][g] = value();
      t.v1_period[loc][g] = value();
      if (t.v1_quota[loc][g]) write(d + "/cpu.cfs_quota_us", *t.v1_quota[loc][g]);
      if (t.v1_period[loc][g]) write(d + "/cpu.cfs_period_us", *t.v1_period[loc][g]);
    }
  }

  ktl::str root = ktl::str::from_utf8_unchecked(t.root);
  FUZZ_CHECK(cg::quota(root) == t.quota());
  for (int g = 0; g < NGROUPS; ++g) {
    std::string group = GROUPS[g];
    auto bytes = fuzz::bytes(reinterpret_cast<const uint8_t*>(group.data()), group.size());
    FUZZ_CHECK(cg::quota_v1(root, bytes) == t.quota_v1(group));
    FUZZ_CHECK(cg::quota_v2(root, bytes) == t.quota_v2(group));
    auto got = cg::find_mountpoint(root, bytes);
    auto want = t.mountpoint(group);
    FUZZ_CHECK(got.is_some() == want.has_value());
    if (want) {
      const cg::MountPoint& m = got.unwrap();
      FUZZ_CHECK(std::string(reinterpret_cast<const char*>(m.mount.as_ptr()), m.mount.len()) == want->first);
      FUZZ_CHECK(std::string(reinterpret_cast<const char*>(m.group.as_ptr()), m.group.len()) == want->second);
    }
  }
  return 0;
}
