// Counts the file-system calls the library reaches: this program's
// definitions interpose the C library's for libktl.so and forward to the
// kernel. With the argument "nostatx", statx fails with ENOSYS as on a
// kernel or sandbox without it.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "ktl/heap/fmt/format.hpp"
#include "ktl/system/fs.hpp"

static int g_statx = 0, g_stat = 0, g_fstatat = 0, g_open = 0, g_openat = 0, g_unlinkat = 0;
static int g_open_flags_missing = 0, g_openat_flags_missing = 0;
static bool g_no_statx = false, g_unknown_type = false;
// When set: the first openat of this name first swaps the directory for a
// link to g_outside (rename away, symlink in its place), as a racing
// process could between the type check and the open.
static std::string g_swap_name, g_swap_dir, g_outside, g_moved;

extern "C" int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* buf) noexcept {
  ++g_statx;
  if (g_no_statx) {
    errno = ENOSYS;
    return -1;
  }
  return static_cast<int>(syscall(SYS_statx, dirfd, path, flags, mask, buf));
}
extern "C" int stat64(const char* path, struct stat64* st) noexcept {
  ++g_stat;
  return static_cast<int>(syscall(SYS_newfstatat, AT_FDCWD, path, st, 0));
}
extern "C" int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) noexcept {
  ++g_fstatat;
  return static_cast<int>(syscall(SYS_newfstatat, dirfd, path, st, flags));
}
extern "C" int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  unsigned mode = va_arg(ap, unsigned);
  va_end(ap);
  ++g_open;
  if ((flags & O_CLOEXEC) == 0) ++g_open_flags_missing;
  return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}
extern "C" int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  unsigned mode = va_arg(ap, unsigned);
  va_end(ap);
  ++g_openat;
  if (!g_swap_name.empty() && g_swap_name == path) {
    std::string victim = g_swap_dir + "/" + g_swap_name;
    syscall(SYS_rename, victim.c_str(), g_moved.c_str());
    syscall(SYS_symlink, g_outside.c_str(), victim.c_str());
    g_swap_name.clear();
  }
  int want = O_CLOEXEC | O_NOFOLLOW | O_DIRECTORY;
  if ((flags & want) != want) ++g_openat_flags_missing;
  return static_cast<int>(syscall(SYS_openat, dirfd, path, flags, mode));
}
extern "C" int unlinkat(int dirfd, const char* path, int flags) noexcept {
  ++g_unlinkat;
  return static_cast<int>(syscall(SYS_unlinkat, dirfd, path, flags));
}
// Entries may come without a type; the library must then ask.
extern "C" struct dirent64* readdir64(DIR* d) {
  static auto real = reinterpret_cast<struct dirent64* (*)(DIR*)>(dlsym(RTLD_NEXT, "readdir64"));
  struct dirent64* e = real(d);
  if (e != nullptr && g_unknown_type) e->d_type = DT_UNKNOWN;
  return e;
}

static void reset() { g_statx = g_stat = g_fstatat = g_open = g_openat = g_unlinkat = 0; }
static void counts(const char* what) {
  printf("%s: statx %d stat %d fstatat %d open %d openat %d unlinkat %d\n", what, g_statx, g_stat, g_fstatat,
         g_open, g_openat, g_unlinkat);
}
static ktl::Path path(const std::string& s) { return ktl::Path::from_sv(s); }

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "normal";
  g_no_statx = mode == "nostatx";
  char tmpl[] = "/tmp/ktl_fscount_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 2;
  std::string dir = tmpl;
  if (ktl::fs::write(path(dir + "/f"), ktl::str("abc")).is_err()) return 3;

  for (int i = 0; i < 2; ++i) {
    reset();
    auto m = ktl::fs::metadata(path(dir + "/f"));
    counts(i == 0 ? "metadata first" : "metadata again");
    if (m.is_err() || m.unwrap().len() != 3) return 4;
    auto c = m.unwrap().created();
    // With statx the answer depends on the file system.
    if (g_no_statx) printf("created: %s\n", c.is_ok() ? "ok" : std::string(std::string_view(ktl::format("{}", c.unwrap_err()))).c_str());
  }
  if (mode == "normal") {
    reset();
    auto nul = ktl::fs::File::open(path(dir + std::string("/f\0x", 4)));
    counts("nul path");
    if (nul.is_ok()) return 5;

    for (bool unknown : {false, true}) {
      g_unknown_type = unknown;
      auto rd = ktl::fs::read_dir(path(dir)).unwrap();
      auto e = rd.next().unwrap().unwrap();
      reset();
      bool file = e.file_type().unwrap().is_file();
      counts(unknown ? "file_type unknown" : "file_type known");
      if (!file) return 6;
    }
    g_unknown_type = false;

    // Two levels, a link to the outside: every directory is opened
    // O_NOFOLLOW | O_DIRECTORY relative to its parent.
    std::string tree = dir + "/t";
    if (ktl::fs::create_dir_all(path(tree + "/a/b")).is_err()) return 7;
    if (ktl::fs::write(path(tree + "/a/x"), ktl::str("x")).is_err()) return 7;
    if (ktl::fs::symlink(path(dir), path(tree + "/a/b/up")).is_err()) return 7;
    reset();
    auto r = ktl::fs::remove_dir_all(path(tree));
    printf("remove_dir_all: %s openat %d unlinkat %d missing-flags %d\n", r.is_ok() ? "ok" : "err", g_openat,
           g_unlinkat, g_openat_flags_missing);
    g_unknown_type = true;  // unknown types: try the directory open first
    if (ktl::fs::create_dir_all(path(tree + "/a")).is_err()) return 8;
    if (ktl::fs::write(path(tree + "/a/x"), ktl::str("x")).is_err()) return 8;
    reset();
    r = ktl::fs::remove_dir_all(path(tree));
    printf("remove_dir_all unknown types: %s openat %d unlinkat %d\n", r.is_ok() ? "ok" : "err", g_openat, g_unlinkat);
    g_unknown_type = false;
    printf("outside intact: %d\n", access((dir + "/f").c_str(), F_OK) == 0);

    // The swap inside the tree, right before the open: the link is removed.
    std::string outside = dir + "/outside";
    if (ktl::fs::create_dir_all(path(outside)).is_err()) return 10;
    if (ktl::fs::write(path(outside + "/keep"), ktl::str("k")).is_err()) return 10;
    if (ktl::fs::create_dir_all(path(tree + "/victim/sub")).is_err()) return 10;
    g_swap_name = "victim";
    g_swap_dir = tree;
    g_outside = outside;
    g_moved = dir + "/moved";
    r = ktl::fs::remove_dir_all(path(tree));
    printf("swap inside: %s tree gone %d keep %d moved %d\n", r.is_ok() ? "ok" : "err",
           access(tree.c_str(), F_OK) != 0, access((outside + "/keep").c_str(), F_OK) == 0,
           access((dir + "/moved/sub").c_str(), F_OK) == 0);
    // The swap of the top directory between its type check and its open: the
    // removal fails and follows nothing.
    if (ktl::fs::create_dir_all(path(dir + "/top/sub")).is_err()) return 11;
    if (ktl::fs::remove_dir_all(path(dir + "/moved")).is_err()) return 11;
    if (chdir(dir.c_str()) != 0) return 11;
    g_swap_name = "top";
    g_swap_dir = dir;
    g_moved = dir + "/moved_top";
    r = ktl::fs::remove_dir_all(path("top"));
    if (chdir("/") != 0) return 11;
    // O_NOFOLLOW | O_DIRECTORY on a link: ENOTDIR.
    printf("swap top: %s keep %d link %d\n",
           r.is_err() ? (r.unwrap_err().raw_os_error() == ktl::Option<int>(ENOTDIR) ? "ENOTDIR" : "other") : "ok",
           access((outside + "/keep").c_str(), F_OK) == 0, access((dir + "/top/keep").c_str(), F_OK) == 0);
  }
  printf("open without O_CLOEXEC: %d\n", g_open_flags_missing);
  if (ktl::fs::remove_dir_all(path(dir)).is_err()) return 9;
  return 0;
}
