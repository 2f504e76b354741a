// fs::walk_dir against std::filesystem::recursive_directory_iterator on one
// tree of 100 000 entries (10 directories of 10 directories of 10
// directories, 98 890 empty files spread over the lowest ones), built once
// in a temporary directory. Two pairs: the walk with each entry's type (what
// deciding where to descend needs anyway), and the walk that also takes
// each entry's full path (std builds it for every entry; ktl on request).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "bench/support/pair.hpp"
#include "ktl/system/fs/walk_dir.hpp"

namespace sfs = std::filesystem;

namespace {

constexpr int FANOUT = 10;  // three levels of directories
constexpr int ENTRIES = 100000;
constexpr int LOW_DIRS = FANOUT * FANOUT * FANOUT;
constexpr int DIRS = FANOUT + FANOUT * FANOUT + LOW_DIRS;
constexpr int FILES = ENTRIES - DIRS;

void fail(const char* what) {
  std::fprintf(stderr, "fs_walk_dir_bench: %s\n", what);
  std::abort();
}

// Kept alive until the exit handler that removes it has run.
const std::string& tree() {
  static const std::string* root = [] {
    std::string t = (sfs::temp_directory_path() / "ktl_walk_bench_XXXXXX").string();
    if (::mkdtemp(t.data()) == nullptr) fail("mkdtemp");
    auto* r = new std::string(t);
    std::atexit([] { (void)ktl::fs::remove_dir_all(ktl::Path::from_sv(tree())); });
    int low = 0;
    for (int a = 0; a < FANOUT; ++a) {
      std::string da = t + "/dir_" + std::to_string(a);
      ::mkdir(da.c_str(), 0755);
      for (int b = 0; b < FANOUT; ++b) {
        std::string db = da + "/sub_" + std::to_string(b);
        ::mkdir(db.c_str(), 0755);
        for (int c = 0; c < FANOUT; ++c, ++low) {
          std::string dc = db + "/leaf_" + std::to_string(c);
          ::mkdir(dc.c_str(), 0755);
          int files = FILES / LOW_DIRS + (low < FILES % LOW_DIRS ? 1 : 0);
          for (int f = 0; f < files; ++f) {
            std::string p = dc + "/file_" + std::to_string(f) + ".txt";
            int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) fail("cannot create the tree");
            ::close(fd);
          }
        }
      }
    }
    return r;
  }();
  return *root;
}

ktl::Path root_path() { return ktl::Path::from_sv(tree()); }

// Entries and regular files, by each walk.
long walk_ktl_types() {
  long n = 0, files = 0;
  for (ktl::io::Result<ktl::fs::DirEntry>& r : ktl::fs::walk_dir(root_path())) {
    ++n;
    if (r.unwrap().file_type().unwrap().is_file()) ++files;
  }
  return n * 1000000 + files;
}
long walk_std_types() {
  long n = 0, files = 0;
  for (const sfs::directory_entry& e : sfs::recursive_directory_iterator(tree())) {
    ++n;
    if (e.is_regular_file()) ++files;
  }
  return n * 1000000 + files;
}

// Entries and the total length of their full paths.
long walk_ktl_paths() {
  long n = 0, bytes = 0;
  for (ktl::io::Result<ktl::fs::DirEntry>& r : ktl::fs::walk_dir(root_path())) {
    ++n;
    bytes += long(r.unwrap().path().len());
  }
  return n * 100000000 + bytes;
}
long walk_std_paths() {
  long n = 0, bytes = 0;
  for (const sfs::directory_entry& e : sfs::recursive_directory_iterator(tree())) {
    ++n;
    bytes += long(e.path().native().size());
  }
  return n * 100000000 + bytes;
}

// Once: both walks find the same set of paths, each one once, and the
// counting bodies agree with it.
void check() {
  static bool done = [] {
    std::set<std::string> a, b;
    for (ktl::io::Result<ktl::fs::DirEntry>& r : ktl::fs::walk_dir(root_path())) {
      ktl::PathBuf p = r.unwrap().path();
      auto bytes = p.as_os_str().as_bytes();
      if (!a.insert(std::string(reinterpret_cast<const char*>(bytes.as_ptr()), bytes.len())).second)
        fail("walk_dir yields a path twice");
    }
    for (const sfs::directory_entry& e : sfs::recursive_directory_iterator(tree()))
      if (!b.insert(e.path().native()).second) fail("recursive_directory_iterator yields a path twice");
    if (a.size() != size_t(ENTRIES) || a != b) fail("the walks disagree");
    long want = long(ENTRIES) * 1000000 + FILES;
    if (walk_ktl_types() != want || walk_std_types() != want) fail("the type-counting walks disagree");
    if (walk_ktl_paths() != walk_std_paths()) fail("the path-measuring walks disagree");
    return true;
  }();
  (void)done;
}

template <long (*F)()>
void run(benchmark::State& st) {
  check();
  for (auto _ : st) benchmark::DoNotOptimize(F());
}

KTL_BENCH_PAIR(walk_dir_100k_types, ktl, run<walk_ktl_types>)->Unit(benchmark::kMillisecond);
KTL_BENCH_PAIR(walk_dir_100k_types, std_filesystem, run<walk_std_types>)->Unit(benchmark::kMillisecond);
KTL_BENCH_PAIR(walk_dir_100k_paths, ktl, run<walk_ktl_paths>)->Unit(benchmark::kMillisecond);
KTL_BENCH_PAIR(walk_dir_100k_paths, std_filesystem, run<walk_std_paths>)->Unit(benchmark::kMillisecond);

}  // namespace
