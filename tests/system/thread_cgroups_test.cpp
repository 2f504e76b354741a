// The cgroup CPU quota on fixture trees: /proc/self/cgroup, mountinfo and
// the cgroup files of v1 and v2 hierarchies, written under a temporary root.
#include <gtest/gtest.h>

#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ktl/system/internal/thread/unix.hpp"

using namespace ktl;
namespace cg = ktl::sys::thread::cgroups;

namespace {

// `path` starts with a slash and is taken relative to the fixture's root, not to the real file
// system.
struct File {
  const char* path;
  const char* content;
};

// A fresh root holding `files`; removed again by the destructor.
class Tree {
 public:
  explicit Tree(const std::vector<File>& files) {
    // `mkdtemp` replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/ktl_cgroup_XXXXXX";
    root_ = ::mkdtemp(tmpl);
    for (const File& f : files) {
      // Plain string concatenation is needed here. Joining with the path operator would discard
      // the root, because `f.path` is absolute, and the fixture would be written to the real /proc
      // and /sys.
      std::filesystem::path p = root_ + f.path;
      // Creates all missing parents, so a case lists only files and never directories.
      std::filesystem::create_directories(p.parent_path());
      std::ofstream(p) << f.content;
    }
  }
  ~Tree() { std::filesystem::remove_all(root_); }
  // The view borrows from `root_` and is valid only while the Tree lives.
  str root() const { return str::from_utf8_unchecked(root_.data(), root_.size()); }

 private:
  std::string root_;
};

constexpr usize NONE = cg::NO_LIMIT;

struct Case {
  const char* what;
  std::vector<File> files;
  // Whole CPUs, rounded down. 0 is a real result for limits below one CPU and is different from
  // NONE, which means that no limit applies.
  usize quota;
};

}  // namespace

TEST(Cgroups, QuotaOnFixtureTrees) {
  const char* v1_mountinfo =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "30 25 0:26 /other /mnt/bind rw - cgroup cgroup rw,cpu,cpuacct\n"
      "31 25 0:27 / /mnt/cg rw,nosuid - cgroup cgroup rw,cpuacct,cpu\n";
  // The source is "none" and optional fields precede the separator: the type
  // is the field after " - ", not the second-to-last one.
  const char* v1_source_none =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "40 25 0:30 / /mnt/none rw shared:9 master:2 - cgroup none rw,cpu\n";
  // A mount whose source is called "cgroup" but whose type is not.
  const char* v1_source_named_cgroup =
      "41 25 0:31 / /mnt/fake rw - tmpfs cgroup rw,cpu\n";
  const Case cases[] = {
      {"v2 limit in the process's group, rounded down",
       {{"/proc/self/cgroup", "0::/app/web\n"},
        {"/sys/fs/cgroup/app/web/cgroup.controllers", "cpu io\n"},
        {"/sys/fs/cgroup/app/web/cpu.max", "150000 100000\n"}},
       1},
      {"v2 max imposes nothing",
       {{"/proc/self/cgroup", "0::/app\n"},
        {"/sys/fs/cgroup/app/cgroup.controllers", ""},
        {"/sys/fs/cgroup/app/cpu.max", "max 100000\n"}},
       NONE},
      {"v2 tighter parent gives 0",
       {{"/proc/self/cgroup", "0::/app/web\n"},
        {"/sys/fs/cgroup/app/web/cgroup.controllers", ""},
        {"/sys/fs/cgroup/app/web/cpu.max", "max 100000\n"},
        {"/sys/fs/cgroup/app/cpu.max", "50000 100000\n"},
        {"/sys/fs/cgroup/cpu.max", "800000 100000\n"}},
       0},
      {"v2 without cgroup.controllers",
       {{"/proc/self/cgroup", "0::/app\n"}, {"/sys/fs/cgroup/app/cpu.max", "100000 100000\n"}},
       NONE},
      {"v2 period 0 and garbage ignored",
       {{"/proc/self/cgroup", "0::/a/b\n"},
        {"/sys/fs/cgroup/a/b/cgroup.controllers", ""},
        {"/sys/fs/cgroup/a/b/cpu.max", "300000 0\n"},
        {"/sys/fs/cgroup/a/cpu.max", "\xff\xfe 1\n"}},
       NONE},
      {"v2 root group",
       {{"/proc/self/cgroup", "0::/\n"},
        {"/sys/fs/cgroup/cgroup.controllers", ""},
        {"/sys/fs/cgroup/cpu.max", "400000 100000"}},
       4},
      {"v1 cpu,cpuacct mount",
       {{"/proc/self/cgroup", "5:memory:/grp\n4:cpu,cpuacct:/grp\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/grp/cpu.cfs_quota_us", "200000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/grp/cpu.cfs_period_us", "100000\n"}},
       2},
      {"v1 cpu mount wins over cpu,cpuacct, parent limits too",
       {{"/proc/self/cgroup", "4:cpu:/a/b\n"},
        {"/sys/fs/cgroup/cpu/a/b/cpu.cfs_quota_us", " 900000 \n"},
        {"/sys/fs/cgroup/cpu/a/b/cpu.cfs_period_us", "100000"},
        {"/sys/fs/cgroup/cpu/a/cpu.cfs_quota_us", "300000\n"},
        {"/sys/fs/cgroup/cpu/a/cpu.cfs_period_us", "100000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/a/b/cpu.cfs_quota_us", "100000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/a/b/cpu.cfs_period_us", "100000\n"}},
       3},
      {"v1 quota -1 imposes nothing",
       {{"/proc/self/cgroup", "4:cpu:/grp\n"},
        {"/sys/fs/cgroup/cpu/grp/cpu.cfs_quota_us", "-1\n"},
        {"/sys/fs/cgroup/cpu/grp/cpu.cfs_period_us", "100000\n"}},
       NONE},
      {"v1 through mountinfo, skipping a bind mount of another subtree",
       {{"/proc/self/cgroup", "7:cpu,cpuacct:/svc\n"},
        {"/proc/self/mountinfo", v1_mountinfo},
        {"/mnt/cg/svc/cpu.cfs_quota_us", "250000\n"},
        {"/mnt/cg/svc/cpu.cfs_period_us", "100000\n"},
        {"/mnt/bind/svc/cpu.cfs_quota_us", "100000\n"},
        {"/mnt/bind/svc/cpu.cfs_period_us", "100000\n"}},
       2},
      {"v1 through mountinfo, mount source none",
       {{"/proc/self/cgroup", "7:cpu:/svc\n"},
        {"/proc/self/mountinfo", v1_source_none},
        {"/mnt/none/svc/cpu.cfs_quota_us", "300000\n"},
        {"/mnt/none/svc/cpu.cfs_period_us", "100000\n"}},
       3},
      {"v1 through mountinfo, a tmpfs whose source is named cgroup is no cgroup",
       {{"/proc/self/cgroup", "7:cpu:/svc\n"},
        {"/proc/self/mountinfo", v1_source_named_cgroup},
        {"/mnt/fake/svc/cpu.cfs_quota_us", "300000\n"},
        {"/mnt/fake/svc/cpu.cfs_period_us", "100000\n"}},
       NONE},
      {"v1 mount root that is not absolute stops the search",
       {{"/proc/self/cgroup", "7:cpu:/svc\n"},
        {"/proc/self/mountinfo", "31 25 0:27 svc /mnt/cg rw - cgroup cgroup rw,cpu\n"},
        {"/mnt/cg/cpu.cfs_quota_us", "100000\n"},
        {"/mnt/cg/cpu.cfs_period_us", "100000\n"}},
       NONE},
      {"a v1 cpu entry wins over v2, before or after it",
       {{"/proc/self/cgroup", "0::/v2\n4:cpu:/v1\n0::/v2\n"},
        {"/sys/fs/cgroup/v2/cgroup.controllers", ""},
        {"/sys/fs/cgroup/v2/cpu.max", "100000 100000\n"},
        {"/sys/fs/cgroup/cpu/v1/cpu.cfs_quota_us", "500000\n"},
        {"/sys/fs/cgroup/cpu/v1/cpu.cfs_period_us", "100000\n"}},
       5},
      {"no /proc/self/cgroup", {{"/sys/fs/cgroup/cpu.max", "100000 100000\n"}}, NONE},
      {"malformed lines never fail",
       {{"/proc/self/cgroup", "garbage\n1:cpu\n2:cpu:\n\n::\n3:cpuset:/x\n9:\xff,cpu:/y\n6:cpu:/missing\n"},
        {"/proc/self/mountinfo", "short line\n\n1 2 3\n- cgroup cgroup cpu\n"}},
       NONE},
  };
  for (const Case& c : cases) {
    Tree t(c.files);
    EXPECT_EQ(cg::quota(t.root()), c.quota) << c.what;
  }
}

TEST(Cgroups, FindMountpointGivesTheMountAndTheGroupInside) {
  // Both lines are cpu mounts, but only the second has a root, /base, that contains the group. The
  // first must be skipped even though it comes earlier.
  Tree t(std::vector<File>{{"/proc/self/mountinfo",
           "30 25 0:26 /other /mnt/x rw - cgroup cgroup rw,cpu\n"
           "31 25 0:27 /base /mnt/cg rw - cgroup cgroup rw,cpu\n"}});
  std::string root(reinterpret_cast<const char*>(t.root().as_ptr()), t.root().len());
  const char group[] = "base/svc/job";
  // The group is given without its leading slash, and `sizeof group - 1` leaves out the
  // terminating zero.
  auto m = cg::find_mountpoint(t.root(), Slice<const u8>(reinterpret_cast<const u8*>(group), sizeof group - 1));
  ASSERT_TRUE(m.is_some());
  auto text = [](const Vec<u8>& v) { return std::string(reinterpret_cast<const char*>(v.as_ptr()), v.len()); };
  // The mount point comes back with the fixture's root in front, ready to be opened.
  EXPECT_EQ(text(m.unwrap().mount), root + "/mnt/cg");
  // The mount already shows /base as its top, so that prefix is cut from "base/svc/job" and only
  // the rest is looked up below the mount point.
  EXPECT_EQ(text(m.unwrap().group), "svc/job");
  // Lies under neither /other nor /base, so no mount can show it.
  const char other[] = "elsewhere";
  EXPECT_TRUE(cg::find_mountpoint(t.root(), Slice<const u8>(reinterpret_cast<const u8*>(other), sizeof other - 1))
                  .is_none());
}

TEST(Cgroups, QuotaLimitsTheAffinityCountAndZeroCountsAsOne) {
  cpu_set_t set;
  CPU_ZERO(&set);
  // A pid of 0 means the calling thread. The expected values come from its real CPU mask, so the
  // test also holds on machines or containers with few CPUs.
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  usize cpus = static_cast<usize>(CPU_COUNT(&set));
  // The result is the smaller of quota and CPU count, but never below 1. With 8 CPUs the rows give
  // 8, 2, 1 and 1; with a single CPU the quota of 2 gives 1. The last row matters because a quota
  // of 0 must not become a parallelism of 0.
  struct Row {
    usize quota, want;
  } rows[] = {{NONE, cpus}, {2, cpus < 2 ? cpus : 2}, {1, 1}, {0, 1}};
  for (const Row& r : rows)
    EXPECT_EQ(ktl::sys::thread::available_parallelism_with_quota(r.quota).unwrap().get(), r.want) << r.quota;
}
