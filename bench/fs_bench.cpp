// Files and directories against std::filesystem, std::ifstream and a direct
// statx call: copying a 256 MiB file, listing 10 000 entries with their
// types, removing a tree of 10 000 files, one metadata query, reading a
// 64 MiB file. Both sides use temporary files in the same directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/support/pair.hpp"
#include "ktl/ktl.hpp"

namespace sfs = std::filesystem;

namespace {

// Kept alive until the exit handler that removes it has run.
const std::string& base_dir() {
  static const std::string* dir = [] {
    std::string t = (sfs::temp_directory_path() / "ktl_fs_bench_XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs the writable buffer of t, and the name is
    // copied to d only afterwards.
    if (::mkdtemp(t.data()) == nullptr) std::abort();
    auto* d = new std::string(t);
    std::atexit([] {
      std::error_code ec;
      // The overload with an error code is used because an exception leaving an exit handler would
      // end the process through std::terminate. The call to base_dir() is fine here, as its static
      // was initialised long before exit.
      sfs::remove_all(base_dir(), ec);
    });
    return d;
  }();
  return *dir;
}
std::string in_base(const std::string& name) { return base_dir() + "/" + name; }
ktl::Path P(const std::string& s) { return ktl::Path::from_sv(s); }

// Writes size bytes in chunks of up to 1 MiB, or returns at once if a file of that size is already
// there.
void make_file(const std::string& path, size_t size) {
  if (sfs::exists(path) && sfs::file_size(path) == size) return;
  std::vector<char> chunk(1 << 20);
  // i * 131 alone repeats every 256 bytes, which would make all 4 KiB blocks of the chunk equal.
  // Adding i >> 12 shifts each block by one: byte 0 is 0 and byte 4096 is 1. Blocks swapped within
  // a chunk therefore show up in a comparison.
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131 + (i >> 12));
  FILE* f = std::fopen(path.c_str(), "wb");
  for (size_t left = size; left > 0;) {
    // The last chunk may be short: for the 12345-byte file the only write has n = 12345, while 256
    // MiB takes 256 full writes.
    size_t n = left < chunk.size() ? left : chunk.size();
    std::fwrite(chunk.data(), 1, n, f);
    left -= n;
  }
  std::fclose(f);
}

std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Used by the checks, which have no benchmark state to report an error to. A wrong result stops
// the whole program, so no timings are printed for it.
void fail(const char* what) {
  std::fprintf(stderr, "fs_bench: %s gave a wrong result\n", what);
  std::abort();
}

// ---- copy of a 256 MiB file ----

constexpr size_t COPY_SIZE = size_t(256) << 20;

// The source is created on first use and then shared, so both sides copy the same file.
const std::string& copy_src() {
  static std::string p = [] {
    std::string s = in_base("copy_src");
    make_file(s, COPY_SIZE);
    return s;
  }();
  return p;
}

void copy_check() {
  // The initialiser of a static local runs once per process. The benchmark library may call a
  // benchmark function several times while it looks for an iteration count, and the costly check
  // is not repeated then. The other checks in these benchmarks use the same pattern.
  static bool done = [] {
  std::string a = in_base("copy_ktl"), b = in_base("copy_std");
  if (ktl::fs::copy(P(copy_src()), P(a)).unwrap() != COPY_SIZE) fail("fs::copy");
  // Without overwrite_existing, copy_file reports an error when the target exists, which is the
  // case from the second iteration of the timed loop on.
  sfs::copy_file(copy_src(), b, sfs::copy_options::overwrite_existing);
  if (slurp(a) != slurp(copy_src()) || slurp(b) != slurp(copy_src())) fail("copy");
  return true;
  }();
  (void)done;
}

void copy_ktl(benchmark::State& st) {
  copy_check();
  std::string dst = in_base("copy_ktl");
  // copy_check has already created dst, so each timed copy on either side replaces an existing
  // file.
  for (auto _ : st) benchmark::DoNotOptimize(ktl::fs::copy(P(copy_src()), P(dst)).unwrap());
}
void copy_std(benchmark::State& st) {
  copy_check();
  std::string dst = in_base("copy_std");
  for (auto _ : st) benchmark::DoNotOptimize(sfs::copy_file(copy_src(), dst, sfs::copy_options::overwrite_existing));
}
KTL_BENCH_PAIR(fs_copy_256MiB, ktl, copy_ktl)->Unit(benchmark::kMillisecond);
KTL_BENCH_PAIR(fs_copy_256MiB, std_filesystem, copy_std)->Unit(benchmark::kMillisecond);

// ---- listing 10 000 entries with their types ----

constexpr int LIST_N = 10000;

const std::string& list_dir() {
  static std::string d = [] {
    std::string p = in_base("list");
    sfs::create_directory(p);
    for (int i = 0; i < LIST_N; ++i) {
      std::string e = p + "/entry_" + std::to_string(i);
      // Every tenth entry is a directory, which gives 1000 directories and 9000 files of one byte.
      if (i % 10 == 0) sfs::create_directory(e);
      else std::ofstream(e).put('x');
    }
    return p;
  }();
  return d;
}

// Counts entries and directories and packs both in one int: 10000 * 100000 + 1000 = 1,000,001,000,
// which fits in 32 bits. The packing needs dirs to stay below 100000.
int list_ktl_once() {
  int dirs = 0, n = 0;
  ktl::fs::ReadDir rd = ktl::fs::read_dir(P(list_dir())).unwrap();
  for (auto e = rd.next(); e.is_some(); e = rd.next()) {
    ++n;
    // The first unwrap takes the entry out of the option, the second out of its result, and the
    // third takes the file type out of its own result.
    if (e.unwrap().unwrap().file_type().unwrap().is_dir()) ++dirs;
  }
  return n * 100000 + dirs;
}
int list_std_once() {
  int dirs = 0, n = 0;
  for (const sfs::directory_entry& e : sfs::directory_iterator(list_dir())) {
    ++n;
    if (e.is_directory()) ++dirs;
  }
  return n * 100000 + dirs;
}

void list_check() {
  static bool done = [] {
  // The exact count also shows that the . and .. entries are not reported, as they would make it
  // 10002.
  if (list_ktl_once() != LIST_N * 100000 + LIST_N / 10 || list_std_once() != list_ktl_once()) fail("read_dir");
  return true;
  }();
  (void)done;
}

void list_ktl(benchmark::State& st) {
  list_check();
  for (auto _ : st) benchmark::DoNotOptimize(list_ktl_once());
}
void list_std(benchmark::State& st) {
  list_check();
  for (auto _ : st) benchmark::DoNotOptimize(list_std_once());
}
KTL_BENCH_PAIR(read_dir_10k_file_type, ktl, list_ktl)->Unit(benchmark::kMicrosecond);
KTL_BENCH_PAIR(read_dir_10k_file_type, std_filesystem, list_std)->Unit(benchmark::kMicrosecond);

// ---- removing a tree of 10 000 files ----

constexpr int TREE_DIRS = 100, TREE_FILES = 100;

// Builds 100 directories of 100 empty files with plain system calls, so the preparation is the
// same for both sides.
void make_tree(const std::string& root) {
  ::mkdir(root.c_str(), 0755);
  for (int d = 0; d < TREE_DIRS; ++d) {
    std::string dir = root + "/d" + std::to_string(d);
    ::mkdir(dir.c_str(), 0755);
    for (int f = 0; f < TREE_FILES; ++f) {
      int fd = ::open((dir + "/f" + std::to_string(f)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ::close(fd);
    }
  }
}

void remove_check() {
  static bool done = [] {
  std::string a = in_base("tree_check");
  make_tree(a);
  if (ktl::fs::remove_dir_all(P(a)).is_err() || sfs::exists(a)) fail("remove_dir_all");
  // The first removal has taken the tree away, so it is built again for the other side.
  make_tree(a);
  // remove_all returns the number of entries removed: 10000 files, 100 directories and the root
  // make 10101.
  if (sfs::remove_all(a) != std::uintmax_t(TREE_DIRS * TREE_FILES + TREE_DIRS + 1)) fail("remove_all");
  return true;
  }();
  (void)done;
}

// Each iteration needs a new tree, and building it must not count. The function therefore takes
// the time around remove alone and hands it over through SetIterationTime, which has an effect
// only because the registrations ask for UseManualTime.
template <class F>
void remove_bench(benchmark::State& st, F&& remove) {
  std::string root = in_base("tree");
  for (auto _ : st) {
    make_tree(root);
    auto t0 = std::chrono::steady_clock::now();
    // The same root name is used again in the next round, so remove has to leave nothing behind.
    remove(root);
    auto t1 = std::chrono::steady_clock::now();
    st.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
}
void remove_ktl(benchmark::State& st) {
  remove_check();
  remove_bench(st, [](const std::string& r) { ktl::fs::remove_dir_all(P(r)).unwrap(); });
}
void remove_std(benchmark::State& st) {
  remove_check();
  remove_bench(st, [](const std::string& r) { sfs::remove_all(r); });
}
KTL_BENCH_PAIR(remove_dir_all_10k, ktl, remove_ktl)->UseManualTime()->Unit(benchmark::kMillisecond);
KTL_BENCH_PAIR(remove_dir_all_10k, std_filesystem, remove_std)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- one metadata query ----

const std::string& meta_file() {
  static std::string p = [] {
    std::string s = in_base("meta");
    make_file(s, 12345);
    return s;
  }();
  return p;
}

void meta_check() {
  static bool done = [] {
  struct statx sx;
  if (::statx(AT_FDCWD, meta_file().c_str(), 0, 0xfff, &sx) != 0) fail("statx");
  ktl::fs::Metadata m = ktl::fs::metadata(P(meta_file())).unwrap();
  // Compares length and inode number with the direct call, then the length with the 12345 bytes
  // that were written.
  if (m.len() != sx.stx_size || m.ino() != sx.stx_ino || m.len() != 12345) fail("metadata");
  return true;
  }();
  (void)done;
}

void meta_ktl(benchmark::State& st) {
  meta_check();
  // The path is built before the loop, so its construction is not part of the measured query.
  ktl::Path p = P(meta_file());
  for (auto _ : st) benchmark::DoNotOptimize(ktl::fs::metadata(p).unwrap().len());
}
void meta_statx(benchmark::State& st) {
  meta_check();
  // The pointer stays valid because the string is a static that is not changed after its creation.
  const char* p = meta_file().c_str();
  for (auto _ : st) {
    struct statx sx;
    if (::statx(AT_FDCWD, p, 0, 0xfff, &sx) != 0) std::abort();
    benchmark::DoNotOptimize(sx.stx_size);
  }
}
KTL_BENCH_PAIR(metadata, ktl, meta_ktl);
KTL_BENCH_PAIR(metadata, statx, meta_statx);

// ---- reading a 64 MiB file ----

constexpr size_t READ_SIZE = size_t(64) << 20;

const std::string& read_file() {
  static std::string p = [] {
    std::string s = in_base("read64");
    make_file(s, READ_SIZE);
    return s;
  }();
  return p;
}

// Seeks to the end to learn the size, allocates once, then returns to the start and reads
// everything in one call.
std::string read_ifstream() {
  std::ifstream in(read_file(), std::ios::binary);
  in.seekg(0, std::ios::end);
  std::string s(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(s.data(), static_cast<std::streamsize>(s.size()));
  return s;
}

void read_check() {
  static bool done = [] {
  ktl::Vec<ktl::u8> v = ktl::fs::read(P(read_file())).unwrap();
  std::string s = read_ifstream();
  // The lengths are tested first, so memcmp never runs past the end of either buffer.
  if (v.len() != READ_SIZE || s.size() != READ_SIZE || std::memcmp(v.as_ptr(), s.data(), READ_SIZE) != 0) fail("read");
  return true;
  }();
  (void)done;
}

void read_ktl(benchmark::State& st) {
  read_check();
  for (auto _ : st) benchmark::DoNotOptimize(ktl::fs::read(P(read_file())).unwrap().len());
}
void read_std(benchmark::State& st) {
  read_check();
  for (auto _ : st) benchmark::DoNotOptimize(read_ifstream().size());
}
KTL_BENCH_PAIR(fs_read_64MiB, ktl, read_ktl)->Unit(benchmark::kMillisecond);
KTL_BENCH_PAIR(fs_read_64MiB, std_ifstream, read_std)->Unit(benchmark::kMillisecond);

}  // namespace
