// The CPU quota of the process's control group (v1 or v2), read from
// /proc/self/cgroup, /proc/self/mountinfo and the files under /sys/fs/cgroup.
// Nothing here fails: any problem with these files means "no limit".
#include <fcntl.h>
#include <sys/stat.h>

#include "ktl/foundation/char/methods.hpp"
#include "ktl/foundation/num/from_str.hpp"
#include "ktl/foundation/str/all.hpp"
#include "ktl/system/io/buffered/buf_reader.hpp"
#include "ktl/system/sys/fd/unix/fd_stream.hpp"
#include "ktl/system/sys/pal/common/small_c_string.hpp"
#include "ktl/system/sys/pal/unix/cvt.hpp"
#include "ktl/system/sys/thread/unix.hpp"

namespace ktl::sys::thread::cgroups {

namespace {

using Bytes = Slice<const u8>;

Bytes bytes_of(str s) { return Bytes(s.as_ptr(), s.len()); }
bool bytes_eq(Bytes a, Bytes b) {
  return a.len() == b.len() && (a.len() == 0 || ::memcmp(a.as_ptr(), b.as_ptr(), a.len()) == 0);
}

// The next component of a path at `pos` (separators and "." skipped).
Option<Bytes> next_component(Bytes p, usize& pos) {
  for (;;) {
    while (pos < p.len() && p[pos] == '/') ++pos;
    if (pos == p.len()) return None;
    usize start = pos;
    while (pos < p.len() && p[pos] != '/') ++pos;
    Bytes c(p.as_ptr() + start, pos - start);
    if (c.len() == 1 && c[0] == '.') continue;
    return c;
  }
}

// Component-wise prefix test, as paths compare: "/a/bc" does not start
// with "/a/b". Returns the rest of `p` after the prefix, or None.
Option<Bytes> strip_prefix(Bytes p, Bytes prefix) {
  bool pa = p.len() != 0 && p[0] == '/';
  bool pb = prefix.len() != 0 && prefix[0] == '/';
  if (pa != pb) return None;
  usize i = 0, j = 0;
  for (;;) {
    usize save = i;
    Option<Bytes> b = next_component(prefix, j);
    if (b.is_none()) {
      while (save < p.len() && p[save] == '/') ++save;
      return Bytes(p.as_ptr() + save, p.len() - save);
    }
    Option<Bytes> a = next_component(p, i);
    if (a.is_none() || !bytes_eq(a.unwrap_unchecked(), b.unwrap_unchecked())) return None;
  }
}
bool starts_with(Bytes p, Bytes prefix) { return strip_prefix(p, prefix).is_some(); }

// A growable path with push and pop as paths have them.
struct PathBuf {
  Vec<u8> bytes;

  explicit PathBuf(Bytes start) { bytes.extend_from_slice(start); }
  Bytes as_bytes() const { return bytes.as_slice(); }
  // An absolute piece replaces the whole path.
  void push(Bytes piece) {
    if (piece.len() != 0 && piece[0] == '/') bytes.clear();
    else if (bytes.len() != 0 && bytes[bytes.len() - 1] != '/') bytes.push('/');
    bytes.extend_from_slice(piece);
  }
  void push(str piece) { push(bytes_of(piece)); }
  // Drops the last component; false when there is none ("/" or "").
  bool pop() {
    usize n = bytes.len();
    while (n > 1 && bytes[n - 1] == '/') --n;
    usize k = n;
    while (k > 0 && bytes[k - 1] != '/') --k;
    if (k == n) return false;
    usize parent = k;
    while (parent > 1 && bytes[parent - 1] == '/') --parent;
    bytes.truncate(k == 0 ? 0 : parent);
    return true;
  }
};

Option<fd::unix::FileDesc> open_read(Bytes path) {
  io::Result<int> fd = pal::common::run_path_with_cstr(path, [](const ffi::CStr& p) {
    return pal::unix::cvt_r([&] { return ::open64(p.as_ptr(), O_RDONLY | O_CLOEXEC); });
  });
  if (fd.is_err()) return None;
  return fd::unix::FileDesc::from_raw_fd(std::move(fd).unwrap_unchecked());
}

bool exists(Bytes path) {
  io::Result<int> r = pal::common::run_path_with_cstr(path, [](const ffi::CStr& p) {
    struct stat64 st;
    return pal::unix::cvt(::stat64(p.as_ptr(), &st));
  });
  return r.is_ok();
}

// The whole file, or None.
Option<Vec<u8>> read_file(Bytes path, usize capacity) {
  Option<fd::unix::FileDesc> fd = open_read(path);
  if (fd.is_none()) return None;
  Vec<u8> buf = Vec<u8>::with_capacity(capacity);
  if (fd.unwrap_unchecked().read_to_end(buf).is_err()) return None;
  return buf;
}

str trim(str s) {
  Chars front = s.chars();
  usize start = 0, end = s.len();
  for (;;) {
    Option<char32_t> c = front.next();
    if (c.is_none() || !char_::is_whitespace(c.unwrap_unchecked())) break;
    start = s.len() - front.as_str().len();
  }
  str rest = s.slice_unchecked(start, end);
  Chars back = rest.chars();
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
  return q.unwrap_unchecked() / p.unwrap_unchecked();
}

PathBuf under_root(str root, str absolute) {
  PathBuf p(bytes_of(root));
  p.bytes.extend_from_slice(bytes_of(absolute));
  return p;
}

}  // namespace

usize quota_v2(str root, Bytes group_path) {
  usize quota = NO_LIMIT;
  PathBuf base = under_root(root, "/sys/fs/cgroup");
  PathBuf path(base.as_bytes());
  path.push(group_path);
  path.push("cgroup.controllers");
  if (!exists(path.as_bytes())) return quota;
  path.pop();
  while (starts_with(path.as_bytes(), base.as_bytes())) {
    path.push("cpu.max");
    Option<Vec<u8>> file = read_file(path.as_bytes(), 32);
    if (file.is_some()) {
      Result<str, Utf8Error> text = str::from_utf8(file.unwrap_unchecked().as_slice());
      if (text.is_ok()) {
        str line = std::move(text).unwrap_unchecked();
        Option<usize> nl = line.find(U'\n');
        if (nl.is_some()) line = line.slice_unchecked(0, nl.unwrap_unchecked());
        if (line.ends_with(U'\r')) line = line.slice_unchecked(0, line.len() - 1);
        auto parts = line.split_once(U' ');
        if (parts.is_some()) {
          Option<usize> q = ratio(parse_usize(parts.unwrap_unchecked().first),
                                  parse_usize(parts.unwrap_unchecked().second));
          if (q.is_some() && q.unwrap_unchecked() < quota) quota = q.unwrap_unchecked();
        }
      }
    }
    path.pop();  // cpu.max
    if (!path.pop()) break;  // up to the parent group
  }
  return quota;
}

Option<MountPoint> find_mountpoint(str root, Bytes group_path) {
  PathBuf info = under_root(root, "/proc/self/mountinfo");
  Option<fd::unix::FileDesc> fd = open_read(info.as_bytes());
  if (fd.is_none()) return None;
  io::BufReader<fd::unix::FdStream> reader(fd::unix::FdStream(fd.unwrap_unchecked()));
  String line = String::with_capacity(256);
  for (;;) {
    line.clear();
    io::Result<usize> n = reader.read_line(line);
    if (n.is_err() || std::move(n).unwrap_unchecked() == 0) return None;
    str l = trim(line.as_str());
    // Fields: id, parent, dev, root, mount point, ..., and at the end the
    // type (as read here: the second-to-last field) and the super options.
    str mount_root, mount_point, prev, last;
    usize count = 0;
    for (str f : l.split(U' ')) {
      if (count == 3) mount_root = f;
      if (count == 4) mount_point = f;
      prev = last;
      last = f;
      ++count;
    }
    if (count < 5) continue;
    str fs_type = prev;
    str options = last;
    if (fs_type != "cgroup") continue;
    bool cpu = false;
    for (str o : options.split(U',')) cpu = cpu || o == "cpu";
    if (!cpu) continue;
    if (!mount_root.starts_with(U'/')) return None;
    mount_root = mount_root.slice_unchecked(1, mount_root.len());
    // A bind mount of another subtree: not ours.
    Option<Bytes> rest = strip_prefix(group_path, bytes_of(mount_root));
    if (rest.is_none()) continue;
    PathBuf mount = under_root(root, mount_point);
    Vec<u8> group;
    group.extend_from_slice(rest.unwrap_unchecked());
    return MountPoint{std::move(mount.bytes), std::move(group)};
  }
}

usize quota_v1(str root, Bytes group_path) {
  usize quota = NO_LIMIT;
  for (int candidate = 0; candidate < 3; ++candidate) {
    PathBuf mount(Bytes{});
    Vec<u8> group;
    if (candidate < 2) {
      mount = under_root(root, candidate == 0 ? str("/sys/fs/cgroup/cpu") : str("/sys/fs/cgroup/cpu,cpuacct"));
      group.extend_from_slice(group_path);
    } else {
      Option<MountPoint> m = find_mountpoint(root, group_path);
      if (m.is_none()) return quota;
      mount.bytes = std::move(m.unwrap_unchecked().mount);
      group = std::move(m.unwrap_unchecked().group);
    }
    PathBuf path(mount.as_bytes());
    path.push(group.as_slice());
    if (!exists(path.as_bytes())) continue;
    while (starts_with(path.as_bytes(), mount.as_bytes())) {
      Option<usize> values[2];
      const str names[2] = {"cpu.cfs_quota_us", "cpu.cfs_period_us"};
      for (int k = 0; k < 2; ++k) {
        path.push(names[k]);
        Option<Vec<u8>> file = read_file(path.as_bytes(), 32);
        path.pop();
        if (file.is_none()) continue;
        Result<str, Utf8Error> text = str::from_utf8(file.unwrap_unchecked().as_slice());
        if (text.is_ok()) values[k] = parse_usize(trim(std::move(text).unwrap_unchecked()));
      }
      Option<usize> q = ratio(values[0], values[1]);
      if (q.is_some() && q.unwrap_unchecked() < quota) quota = q.unwrap_unchecked();
      if (!path.pop()) break;
    }
    return quota;
  }
  return quota;
}

usize quota(str root) {
  PathBuf path = under_root(root, "/proc/self/cgroup");
  Option<Vec<u8>> file = read_file(path.as_bytes(), 128);
  if (file.is_none()) return NO_LIMIT;
  Bytes all = file.unwrap_unchecked().as_slice();
  enum class Kind { None, V1, V2 };
  Kind kind = Kind::None;
  Bytes group;
  usize pos = 0;
  while (pos < all.len()) {
    usize end = pos;
    while (end < all.len() && all[end] != '\n') ++end;
    Bytes line(all.as_ptr() + pos, end - pos);
    pos = end + 1;
    // id:controllers:path, the path holding any further colons.
    usize c1 = 0;
    while (c1 < line.len() && line[c1] != ':') ++c1;
    if (c1 == line.len()) continue;
    usize c2 = c1 + 1;
    while (c2 < line.len() && line[c2] != ':') ++c2;
    if (c2 == line.len()) continue;  // no path: a malformed line is skipped
    Bytes controllers(line.as_ptr() + c1 + 1, c2 - c1 - 1);
    Bytes entry(line.as_ptr() + c2 + 1, line.len() - c2 - 1);
    if (entry.len() == 0) continue;
    Bytes rel(entry.as_ptr() + 1, entry.len() - 1);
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
    kind = Kind::V1;
    group = rel;
  }
  if (kind == Kind::None) return NO_LIMIT;
  return kind == Kind::V1 ? quota_v1(root, group) : quota_v2(root, group);
}

}  // namespace ktl::sys::thread::cgroups
