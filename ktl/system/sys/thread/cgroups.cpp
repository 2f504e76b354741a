// The CPU quota of the process's control group (v1 or v2), read from
// /proc/self/cgroup, /proc/self/mountinfo and the files under /sys/fs/cgroup.
// Nothing here fails: any problem with these files means "no limit".
#include "ktl/foundation/char/methods.hpp"
#include "ktl/foundation/num/from_str.hpp"
#include "ktl/foundation/str/all.hpp"
#include "ktl/system/fs.hpp"
#include "ktl/system/io/buffered/buf_reader.hpp"
#include "ktl/system/path.hpp"
#include "ktl/system/internal/thread/unix.hpp"

namespace ktl::sys::thread::cgroups {

namespace {

using path::Path;
using path::PathBuf;

// Measures what each iterator has left after skipping whitespace. For "  42\n" (5 bytes) the front
// pass sets start to 2 and the back pass sets end to 2 + 2 = 4. Text of whitespace alone gives an
// empty slice.
str trim(str s) {
  Chars front = s.chars();
  usize start = 0, end = s.len();
  for (;;) {
    Option<char32_t> c = front.next();
    if (c.is_none() || !char_::is_whitespace(c.unwrap_unchecked())) break;
    start = s.len() - front.as_str().len();
  }
  Chars back = s.slice_unchecked(start, end).chars();
  for (;;) {
    Option<char32_t> c = back.next_back();
    if (c.is_none() || !char_::is_whitespace(c.unwrap_unchecked())) break;
    end = start + back.as_str().len();
  }
  return s.slice_unchecked(start, end);
}

Option<usize> parse_usize(str s) { return num::from_str_radix<usize>(s, 10).ok(); }

// quota / period, when both parse and the period is not 0.
Option<usize> ratio(Option<usize> q, Option<usize> p) {
  if (q.is_none() || p.is_none() || p.unwrap_unchecked() == 0) return None;
  // Whole CPUs, rounded down: 150000 / 100000 gives 1, and 50000 / 100000 gives 0, which
  // available_parallelism_with_quota raises to 1.
  return q.unwrap_unchecked() / p.unwrap_unchecked();
}

// Can lower `quota` but not raise it, so a walk up the groups ends with the strictest limit.
void tighten(usize& quota, Option<usize> q) {
  if (q.is_some() && q.unwrap_unchecked() < quota) quota = q.unwrap_unchecked();
}

// `absolute` under `root` ("" keeps it as it is).
PathBuf under_root(str root, Path absolute) {
  PathBuf p = PathBuf::from(Path(root));
  // Plain concatenation with no separator added, so `absolute` must bring its leading slash:
  // "/tmp/r" and "/proc/self/cgroup" give "/tmp/r/proc/self/cgroup".
  Vec<u8> bytes = Vec<u8>::from_slice(p.as_path().as_bytes());
  bytes.extend_from_slice(absolute.as_bytes());
  return PathBuf::from_vec(std::move(bytes));
}

bool exists(Path p) {
  io::Result<bool> r = ktl::fs::exists(p);
  return r.is_ok() && std::move(r).unwrap_unchecked();
}

// The file's text when it opens and is UTF-8.
Option<String> read_text(Path p) { return ktl::fs::read_to_string(p).ok(); }

}  // namespace

// Climbs from the process's own group up to the mount and keeps the smallest cpu.max, because a
// parent's limit binds its children too. `group_path` comes without its leading slash, which quota
// removed.
usize quota_v2(str root, Slice<const u8> group_path) {
  usize quota = NO_LIMIT;
  PathBuf base = under_root(root, "/sys/fs/cgroup");
  PathBuf path = base.clone();
  path.push(Path::from_bytes(group_path));
  path.push("cgroup.controllers");
  // cgroup.controllers belongs to v2, so where it is missing there is no v2 group to read here.
  if (!exists(path)) return quota;
  path.pop();
  while (path.as_path().starts_with(base)) {
    path.push("cpu.max");
    Option<String> text = read_text(path);
    if (text.is_some()) {
      // The line holds quota and period: "200000 100000" gives 2. In "max 100000" the first word
      // is no number, so ratio returns None and this level sets no limit.
      str line = text.unwrap_unchecked().as_str();
      Option<usize> nl = line.find(U'\n');
      if (nl.is_some()) line = line.slice_unchecked(0, nl.unwrap_unchecked());
      if (line.ends_with(U'\r')) line = line.slice_unchecked(0, line.len() - 1);
      auto parts = line.split_once(U' ');
      if (parts.is_some())
        tighten(quota, ratio(parse_usize(parts.unwrap_unchecked().first), parse_usize(parts.unwrap_unchecked().second)));
    }
    path.pop();  // cpu.max
    if (!path.pop()) break;  // up to the parent group
  }
  return quota;
}

Option<MountPoint> find_mountpoint(str root, Slice<const u8> group_path) {
  io::Result<ktl::fs::File> file = ktl::fs::File::open(under_root(root, "/proc/self/mountinfo"));
  if (file.is_err()) return None;
  io::BufReader<ktl::fs::File> reader(std::move(file).unwrap_unchecked());
  String line = String::with_capacity(256);
  for (;;) {
    line.clear();
    io::Result<usize> n = reader.read_line(line);
    if (n.is_err() || std::move(n).unwrap_unchecked() == 0) return None;
    // Fields: id, parent, dev, root, mount point, options, optional fields,
    // "-", then the type, the source and the super options. The source may be
    // anything ("none", "cgroup"), so the type is the field after "-".
    str mount_root, mount_point, fs_type, last;
    usize count = 0;
    bool after_separator = false, have_type = false;
    for (str f : trim(line.as_str()).split(U' ')) {
      if (count == 3) mount_root = f;
      if (count == 4) mount_point = f;
      if (after_separator && !have_type) {
        fs_type = f;
        have_type = true;
      } else if (count > 5 && f == "-") {
        after_separator = true;
      }
      last = f;
      ++count;
    }
    if (!have_type || fs_type != "cgroup") continue;
    bool cpu = false;
    for (str o : last.split(U',')) cpu = cpu || o == "cpu";
    if (!cpu) continue;
    if (!mount_root.starts_with(U'/')) return None;
    Path inside(mount_root.slice_unchecked(1, mount_root.len()));
    // A bind mount of another subtree: not ours.
    Result<Path, path::StripPrefixError> rest = Path::from_bytes(group_path).strip_prefix(inside);
    if (rest.is_err()) continue;
    PathBuf mount = under_root(root, Path(mount_point));
    return MountPoint{Vec<u8>::from_slice(mount.as_path().as_bytes()),
                      Vec<u8>::from_slice(std::move(rest).unwrap_unchecked().as_bytes())};
  }
}

// Tries two fixed mount places, then the mount table. The first place where the group's directory
// exists is walked up to its mount and settles the result; later candidates are not tried.
usize quota_v1(str root, Slice<const u8> group_path) {
  usize quota = NO_LIMIT;
  for (int candidate = 0; candidate < 3; ++candidate) {
    PathBuf mount;
    PathBuf path;
    if (candidate < 2) {
      mount = under_root(root, candidate == 0 ? Path("/sys/fs/cgroup/cpu") : Path("/sys/fs/cgroup/cpu,cpuacct"));
      path = mount.as_path().join(Path::from_bytes(group_path));
    } else {
      Option<MountPoint> m = find_mountpoint(root, group_path);
      if (m.is_none()) return quota;
      mount = PathBuf::from_vec(std::move(m.unwrap_unchecked().mount));
      path = mount.as_path().join(Path::from_bytes(m.unwrap_unchecked().group.as_slice()));
    }
    if (!exists(path)) continue;
    while (path.as_path().starts_with(mount)) {
      Option<usize> values[2];
      const Path names[2] = {"cpu.cfs_quota_us", "cpu.cfs_period_us"};
      for (int k = 0; k < 2; ++k) {
        Option<String> text = read_text(path.as_path().join(names[k]));
        // Text that is no unsigned number, such as the -1 that v1 uses for unlimited, leaves None
        // here, and ratio then skips this level.
        if (text.is_some()) values[k] = parse_usize(trim(text.unwrap_unchecked().as_str()));
      }
      tighten(quota, ratio(values[0], values[1]));
      if (!path.pop()) break;
    }
    return quota;
  }
  return quota;
}

// Finds the process's group and passes it to the reader for its cgroup version. `group` is a view
// into `all`, so `all` must live until that reader returns.
usize quota(str root) {
  io::Result<Vec<u8>> file = ktl::fs::read(under_root(root, "/proc/self/cgroup"));
  if (file.is_err()) return NO_LIMIT;
  Vec<u8> all = std::move(file).unwrap_unchecked();
  enum class Kind { None, V1, V2 };
  Kind kind = Kind::None;
  Slice<const u8> group;
  usize pos = 0;
  while (pos < all.len()) {
    usize end = pos;
    while (end < all.len() && all[end] != '\n') ++end;
    Slice<const u8> line(all.as_ptr() + pos, end - pos);
    pos = end + 1;
    // id:controllers:path, the path holding any further colons.
    usize c1 = 0;
    while (c1 < line.len() && line[c1] != ':') ++c1;
    if (c1 == line.len()) continue;
    usize c2 = c1 + 1;
    while (c2 < line.len() && line[c2] != ':') ++c2;
    if (c2 == line.len()) continue;  // no path: a malformed line is skipped
    // For "4:cpu,cpuacct:/docker/ab", c1 is 1 and c2 is 13: the controllers take 11 bytes, and
    // `rel` becomes "docker/ab".
    Slice<const u8> controllers(line.as_ptr() + c1 + 1, c2 - c1 - 1);
    Slice<const u8> entry(line.as_ptr() + c2 + 1, line.len() - c2 - 1);
    if (entry.len() == 0) continue;
    Slice<const u8> rel(entry.as_ptr() + 1, entry.len() - 1);
    if (controllers.len() == 0) {
      if (kind != Kind::None) continue;  // an entry found earlier wins
      kind = Kind::V2;
      group = rel;
      continue;
    }
    Result<str, Utf8Error> names = str::from_utf8(controllers);
    if (names.is_err()) continue;
    bool cpu = false;
    for (str n : std::move(names).unwrap_unchecked().split(U',')) cpu = cpu || n == "cpu";
    if (!cpu) continue;
    // A v1 line naming cpu replaces whatever was found before, v2 included, while a v2 line
    // replaces nothing.
    kind = Kind::V1;
    group = rel;
  }
  if (kind == Kind::None) return NO_LIMIT;
  return kind == Kind::V1 ? quota_v1(root, group) : quota_v2(root, group);
}

}  // namespace ktl::sys::thread::cgroups
