#include "ktl/system/fs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "ktl/heap/fmt/format.hpp"

namespace fs = ktl::fs;
using ktl::Path;
using ktl::PathBuf;

namespace {

// The bytes are copied because dbg() and disp() pass in a temporary ktl::String that is gone when
// their return statement ends.
std::string text(const ktl::String& s) { return std::string(s.as_str().sv()); }
std::string dbg(const auto& v) { return text(ktl::format("{:?}", v)); }
std::string disp(const auto& v) { return text(ktl::format("{}", v)); }
// Takes the raw bytes with an explicit length, so a name need not be UTF-8 and nothing is cut at a
// zero byte.
std::string str_of(Path p) {
  auto b = p.as_bytes();
  return std::string(reinterpret_cast<const char*>(b.as_ptr()), b.len());
}
// Only points into the string. Callers build the slice inside the call that consumes it, where the
// temporary std::string made from a literal lives until the end of the full expression; a slice
// kept in a variable that way would dangle.
ktl::Slice<const ktl::u8> bytes(const std::string& s) {
  return ktl::Slice<const ktl::u8>(reinterpret_cast<const ktl::u8*>(s.data()), s.size());
}
// A file that can't be opened gives an empty string, the same as an empty file, so a comparison
// with "" would not prove that the file exists.
std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Creates the file or cuts an existing one to zero first. The temporary stream is destroyed at the
// end of the statement, which flushes and closes it, so the next line already sees the data. A
// failed write is not reported.
void spit(const std::string& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }

// A fresh directory per test, removed afterwards.
class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer. dir_ takes
    // the name only after the call has succeeded.
    std::string tmpl = (std::filesystem::temp_directory_path() / "ktl_fs_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // Gives the owner full rights on the top directory again, since entries can't be listed or
    // removed without them. The error_code overloads keep a failed cleanup from throwing, and
    // remove_all unlinks symbolic links without following them.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(dir_, ec);
  }
  std::string at(const std::string& name) const { return dir_ + "/" + name; }
  Path P(const std::string& s) const { return Path::from_sv(s); }
  std::string dir_;
};

TEST_F(FsTest, OpenOptionsCombinations) {
  const std::string need_access = "must specify at least one of read, write, or append access";
  const std::string need_write = "creating or truncating a file requires write or append access";
  // Rows count from 0. Append with truncate is refused in rows 4 and 5 but accepted in row 6,
  // where create_new guarantees an empty file and there is nothing to cut.
  struct Case {
    bool read, write, append, truncate, create, create_new;
    std::string error;  // empty: opens
  } cases[] = {
      {false, false, false, false, false, false, need_access},
      {false, false, false, false, true, false, need_write},
      {false, false, false, true, false, false, need_write},
      {true, false, false, false, false, true, need_write},
      {false, false, true, true, false, false, need_write},
      {false, true, true, true, true, false, need_write},
      {false, false, true, true, false, true, ""},
      {false, true, false, false, true, false, ""},
      {true, true, false, true, true, false, ""},
      {true, false, true, false, true, false, ""},
  };
  int i = 0;
  for (const auto& c : cases) {
    // The increment happens here, so the messages below print one more than the file number: row 0
    // uses f0 and reports 1. Checks after the loop reuse f6 and f7, which rows 6 and 7 create, so
    // reordering the table breaks them.
    std::string p = at("f" + std::to_string(i++));
    auto r = fs::OpenOptions()
                 .read(c.read)
                 .write(c.write)
                 .append(c.append)
                 .truncate(c.truncate)
                 .create(c.create)
                 .create_new(c.create_new)
                 .open(P(p));
    if (c.error.empty()) {
      ASSERT_TRUE(r.is_ok()) << i << ": " << disp(r.unwrap_err());
      int fl = ::fcntl(r.unwrap().as_raw_fd(), F_GETFL);
      EXPECT_EQ((fl & O_APPEND) != 0, c.append) << i;
      // Close-on-exec belongs to the descriptor, not to the open file, so it is read with F_GETFD
      // and not with the F_GETFL used for O_APPEND.
      EXPECT_EQ(::fcntl(r.unwrap().as_raw_fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    } else {
      ASSERT_TRUE(r.is_err()) << i;
      EXPECT_EQ(r.unwrap_err().kind(), ktl::io::ErrorKind::InvalidInput);
      EXPECT_EQ(disp(r.unwrap_err()), c.error) << i;
      // A refused combination must fail before anything is created, even when create or create_new
      // was asked for.
      EXPECT_FALSE(std::filesystem::exists(p)) << i;
    }
  }
  // create_new on an existing file; custom access bits are ignored.
  auto again = fs::OpenOptions().write(true).append(true).truncate(true).create_new(true).open(P(at("f6")));
  ASSERT_TRUE(again.is_err());
  EXPECT_EQ(again.unwrap_err().kind(), ktl::io::ErrorKind::AlreadyExists);
  auto ro = fs::OpenOptions().read(true).custom_flags(O_RDWR).open(P(at("f7")));
  ASSERT_TRUE(ro.is_ok());
  // O_RDONLY is zero on Linux and can't be tested as a bit, so the access mode is masked out and
  // compared as a whole.
  EXPECT_EQ(::fcntl(ro.unwrap().as_raw_fd(), F_GETFL) & O_ACCMODE, O_RDONLY);
  EXPECT_TRUE(ro.unwrap().write(bytes("x")).is_err());
  auto m = fs::OpenOptions().write(true).create(true).mode(0640).open(P(at("mode")));
  ASSERT_TRUE(m.is_ok());
  struct stat st;
  ASSERT_EQ(::stat(at("mode").c_str(), &st), 0);
  // The umask may remove bits from the requested mode, so the check is only that no bit outside
  // 0640 is set. With a umask of 077 the file gets 0600 and still passes.
  EXPECT_EQ(st.st_mode & 0777 & ~0640u, 0u);
  EXPECT_EQ(dbg(fs::OpenOptions().read(true)),
            "OpenOptions(OpenOptions { read: true, write: false, append: false, truncate: false, create: false, "
            "create_new: false, custom_flags: 0, mode: 0o000666 })");
}

TEST_F(FsTest, BadPathsNeverReachTheKernel) {
  std::string nul = at("a") + std::string(1, '\0') + "b";
  // One path has the NUL in the middle, the other is 501 bytes long with the NUL as its last byte,
  // so both a short and a long path have to be searched to the end.
  for (std::string p : {nul, std::string(500, 'x') + std::string(1, '\0')}) {
    auto r = fs::File::create(P(p));
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.unwrap_err().kind(), ktl::io::ErrorKind::InvalidInput);
    EXPECT_EQ(disp(r.unwrap_err()), "file name contained an unexpected NUL byte");
  }
  // Had the path been cut at its NUL, as a C string would be, a file named "a" would now exist.
  EXPECT_FALSE(std::filesystem::exists(at("a")));
  // A path past the stack buffer goes through the heap copy and works.
  std::string deep = dir_;
  while (deep.size() < 600) deep += "/" + std::string(50, 'd');
  // Components of 50 bytes stay below the usual 255-byte limit for one name while the whole path
  // reaches at least 600 bytes.
  ASSERT_TRUE(fs::create_dir_all(P(deep)).is_ok());
  std::string file = deep + "/f";
  ASSERT_TRUE(fs::write(P(file), ktl::str("long")).is_ok());
  EXPECT_EQ(slurp(file), "long");
  // Bytes that are not UTF-8 are kept as they are.
  std::string odd = at("\xff\xfe");
  ASSERT_TRUE(fs::write(P(odd), ktl::str("x")).is_ok());
  EXPECT_TRUE(std::filesystem::exists(odd));
}

TEST_F(FsTest, FileStreamOperations) {
  auto f = fs::OpenOptions().read(true).write(true).create(true).open(P(at("s")));
  ASSERT_TRUE(f.is_ok());
  fs::File& file = f.unwrap();
  ASSERT_TRUE(file.write_all(bytes("hello world")).is_ok());
  EXPECT_EQ(file.stream_position().unwrap(), 11u);
  EXPECT_EQ(file.seek(ktl::io::SeekFrom::Start(6)).unwrap(), 6u);
  ktl::u8 b[5];
  EXPECT_EQ(file.read(ktl::Slice<ktl::u8>(b, 5)).unwrap(), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 5), "world");
  // The file has 11 bytes, so five back from the end is 6; six back from there is 0, which the
  // next line expects. The positional calls after that start from a stream position of 0.
  EXPECT_EQ(file.seek(ktl::io::SeekFrom::End(-5)).unwrap(), 6u);
  EXPECT_EQ(file.seek(ktl::io::SeekFrom::Current(-6)).unwrap(), 0u);
  EXPECT_EQ(file.write_at(bytes("HELLO"), 0).unwrap(), 5u);
  ktl::u8 c[3];
  // Offset 8 of "HELLO world" is the "r", so three bytes give "rld".
  EXPECT_EQ(file.read_at(ktl::Slice<ktl::u8>(c, 3), 8).unwrap(), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(c), 3), "rld");
  EXPECT_EQ(file.stream_position().unwrap(), 0u);  // positional forms leave it
  ktl::u8 x[2], y[4];
  ktl::io::IoSliceMut v[2] = {ktl::io::IoSliceMut(ktl::Slice<ktl::u8>(x, 2)), ktl::io::IoSliceMut(ktl::Slice<ktl::u8>(y, 4))};
  // Reads from position 0 and fills the buffers in order: "HE" goes into x and "LLO " into y, six
  // bytes in all.
  EXPECT_EQ(file.read_vectored(ktl::Slice<ktl::io::IoSliceMut>(v, 2)).unwrap(), 6u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(x), 2) + std::string(reinterpret_cast<char*>(y), 4), "HELLO ");
  EXPECT_EQ(file.stream_len().unwrap(), 11u);
  // The vectored read left the position at 6; without going back, read_to_string would deliver
  // only "world".
  ASSERT_TRUE(file.seek(ktl::io::SeekFrom::Start(0)).is_ok());
  ktl::String all;
  ASSERT_TRUE(file.read_to_string(all).is_ok());
  EXPECT_EQ(text(all), "HELLO world");
  ASSERT_TRUE(file.sync_all().is_ok());
  ASSERT_TRUE(file.sync_data().is_ok());
  ASSERT_TRUE(file.set_len(4).is_ok());
  EXPECT_EQ(file.metadata().unwrap().len(), 4u);
  // 2^63 is one more than the largest signed 64-bit file offset, so the conversion has to fail.
  // The length read back below is still 4, which shows that the file was not touched.
  auto big = file.set_len(ktl::u64(1) << 63);
  ASSERT_TRUE(big.is_err());
  EXPECT_EQ(big.unwrap_err().kind(), ktl::io::ErrorKind::InvalidInput);
  EXPECT_EQ(disp(big.unwrap_err()), "out of range integral type conversion attempted");
  EXPECT_EQ(file.metadata().unwrap().len(), 4u);

  auto clone = file.try_clone();
  ASSERT_TRUE(clone.is_ok());
  // Descriptors 0 to 2 are the standard streams; a clone must not land on one of them, even if it
  // happens to be free.
  EXPECT_GE(clone.unwrap().as_raw_fd(), 3);
  EXPECT_EQ(::fcntl(clone.unwrap().as_raw_fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  std::string d = dbg(file);
  EXPECT_EQ(d, "File { fd: " + std::to_string(file.as_raw_fd()) + ", path: \"" + at("s") +
                   "\", read: true, write: true }");
  auto wo = fs::File::create(P(at("w")));
  EXPECT_NE(dbg(wo.unwrap()).find("read: false, write: true }"), std::string::npos);
}

TEST_F(FsTest, StreamLenOfProcFileSeeks) {
  auto f = fs::File::open("/proc/self/status");
  ASSERT_TRUE(f.is_ok());
  ASSERT_EQ(f.unwrap().metadata().unwrap().len(), 0u);
  ktl::u8 b[7];
  // Moves the position off zero, so that the last check on this file can tell that a failed
  // stream_len left it at 7.
  ASSERT_TRUE(f.unwrap().read_exact(ktl::Slice<ktl::u8>(b, 7)).is_ok());
  // Size 0 sends stream_len to the seeking route; this seq file refuses
  // SEEK_END, which shows that the route was taken.
  auto len = f.unwrap().stream_len();
  ASSERT_TRUE(len.is_err());
  EXPECT_EQ(len.unwrap_err().raw_os_error().unwrap(), EINVAL);
  EXPECT_EQ(f.unwrap().stream_position().unwrap(), 7u);
  // A sparse file of known length through the metadata route.
  auto sparse = fs::File::create(P(at("sparse")));
  ASSERT_TRUE(sparse.unwrap().set_len(5000).is_ok());
  EXPECT_EQ(sparse.unwrap().stream_len().unwrap(), 5000u);
  EXPECT_EQ(sparse.unwrap().stream_position().unwrap(), 0u);
}

TEST_F(FsTest, LocksAndTimes) {
  spit(at("l"), "x");
  auto a = fs::File::open(P(at("l")));
  // The file is opened a second time and not cloned, because the lock belongs to the open file and
  // not to the process. Two separate opens therefore conflict here although one thread holds both.
  auto b = fs::File::open(P(at("l")));
  ASSERT_TRUE(a.unwrap().lock().is_ok());
  auto r = b.unwrap().try_lock();
  ASSERT_TRUE(r.is_err());
  EXPECT_TRUE(r.unwrap_err().is_would_block());
  EXPECT_EQ(disp(r.unwrap_err()), "lock acquisition failed because the operation would block");
  EXPECT_EQ(dbg(r.unwrap_err()), "\"WouldBlock\"");
  // An exclusive lock keeps out shared ones as well. Once it is released, both handles take a
  // shared lock side by side.
  EXPECT_TRUE(b.unwrap().try_lock_shared().is_err());
  ASSERT_TRUE(a.unwrap().unlock().is_ok());
  EXPECT_TRUE(b.unwrap().try_lock_shared().is_ok());
  EXPECT_TRUE(a.unwrap().try_lock_shared().is_ok());
  auto e = fs::TryLockError::error(ktl::io::Error::from_raw_os_error(EBADF));
  EXPECT_EQ(disp(e), "lock acquisition failed due to I/O error");
  EXPECT_EQ(dbg(e), dbg(ktl::io::Error::from_raw_os_error(EBADF)));

  struct stat before;
  ASSERT_EQ(::stat(at("l").c_str(), &before), 0);
  // One million seconds and 5 nanoseconds after the epoch; the odd nanosecond count shows whether
  // the fraction survives both the write and the read back.
  auto t = ktl::time::UNIX_EPOCH + ktl::time::Duration(1'000'000, 5);
  auto w = fs::OpenOptions().write(true).open(P(at("l")));
  ASSERT_TRUE(w.unwrap().set_modified(t).is_ok());
  struct stat after;
  ASSERT_EQ(::stat(at("l").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, 1'000'000);
  EXPECT_EQ(after.st_mtim.tv_nsec, 5);
  // Only the modification time was set, so the access time must match the record taken before the
  // call. The set_times call further down checks the opposite direction: it sets the access time
  // and leaves the modification time at 1,000,000.
  EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
  EXPECT_EQ(after.st_atim.tv_nsec, before.st_atim.tv_nsec);
  EXPECT_TRUE(fs::metadata(P(at("l"))).unwrap().modified().unwrap() == t);
  auto t2 = ktl::time::UNIX_EPOCH + ktl::time::Duration(2'000'000, 0);
  ASSERT_TRUE(fs::set_times(P(at("l")), fs::FileTimes().set_accessed(t2)).is_ok());
  ASSERT_EQ(::stat(at("l").c_str(), &after), 0);
  EXPECT_EQ(after.st_atim.tv_sec, 2'000'000);
  EXPECT_EQ(after.st_mtim.tv_sec, 1'000'000);
}

TEST_F(FsTest, MetadataAndStatxFallback) {
  spit(at("m"), "abc");
  ::chmod(at("m").c_str(), 0644);
  auto m = fs::metadata(P(at("m")));
  ASSERT_TRUE(m.is_ok());
  EXPECT_TRUE(m.unwrap().is_file());
  EXPECT_EQ(m.unwrap().len(), 3u);
  // The mode carries the file type as well as the permissions: 0100000 for a regular file plus
  // 0644.
  EXPECT_EQ(m.unwrap().permissions().mode(), 0100644u);
  struct stat st;
  ASSERT_EQ(::stat(at("m").c_str(), &st), 0);
  EXPECT_EQ(m.unwrap().ino(), st.st_ino);
  EXPECT_EQ(m.unwrap().dev(), st.st_dev);
  EXPECT_EQ(m.unwrap().nlink(), 1u);
  std::string d = dbg(m.unwrap());
  // Searching from position 0 and expecting 0 tests for a prefix. What follows are times that
  // differ from run to run, so only the fixed start is compared.
  EXPECT_EQ(d.rfind("Metadata { file_type: FileType { is_file: true, is_dir: false, is_symlink: false, .. }, "
                    "permissions: Permissions(FilePermissions { mode: 0o100644 (-rw-r--r--) }), len: 3, modified: ",
                    0),
            0u)
      << d;
  EXPECT_NE(d.find(", .. }"), std::string::npos);
  auto created = m.unwrap().created();
  // Whether a birth time exists depends on the filesystem under the temporary directory, so both
  // outcomes are accepted. This message differs from the one given below when statx itself is not
  // in use.
  if (created.is_err()) {
    EXPECT_EQ(disp(created.unwrap_err()), "creation time is not available for the filesystem");
  }

  // Without statx: the stat64 record has no birth time.
  namespace u = ktl::sys::fs::unix;
  ktl::u8 saved = u::statx_state();
  u::set_statx_state(2);
  auto old = fs::metadata(P(at("m")));
  // Restored before the first assertion on the result, because a failing ASSERT leaves the test at
  // once and later tests would then run with statx switched off.
  u::set_statx_state(saved);
  ASSERT_TRUE(old.is_ok());
  EXPECT_EQ(old.unwrap().len(), 3u);
  EXPECT_EQ(old.unwrap().ino(), st.st_ino);
  auto none = old.unwrap().created();
  ASSERT_TRUE(none.is_err());
  EXPECT_EQ(none.unwrap_err().kind(), ktl::io::ErrorKind::Unsupported);
  EXPECT_EQ(disp(none.unwrap_err()), "creation time is not available on this platform currently");
  EXPECT_EQ(dbg(old.unwrap()).find("created"), std::string::npos);

  auto missing = fs::metadata(P(at("nope")));
  ASSERT_TRUE(missing.is_err());
  EXPECT_EQ(missing.unwrap_err().kind(), ktl::io::ErrorKind::NotFound);
}

TEST(Mode, DebugForms) {
  struct Case {
    ktl::u32 mode;
    std::string out;
  } cases[] = {
      {0104755, "0o104755 (-rwsr-xr-x)"}, {041777, "0o041777 (drwxrwxrwt)"}, {0644, "0o000644"},
      {0140755, "0o140755"},               {0102644, "0o102644 (-rw-r-Sr--)"}, {0101001, "0o101001 (---------x)"},
      {041776, "0o041776 (drwxrwxrwT)"},   {0120777, "0o120777 (lrwxrwxrwx)"}, {010600, "0o010600 (prw-------)"},
      {020620, "0o020620 (crw--w----)"},   {060660, "0o060660 (brw-rw----)"},  {0104644, "0o104644 (-rwSr--r--)"},
      // Six digits is a minimum width: wider values keep every digit.
      {01000644, "0o1000644"},             {01100755, "0o1100755 (-rwxr-xr-x)"}, {0xFFFFFFFFu, "0o37777777777"},
      {0, "0o000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(dbg(ktl::sys::fs::unix::Mode{c.mode}), c.out) << c.mode;
  EXPECT_EQ(dbg(fs::Permissions::from_mode(0755)), "Permissions(FilePermissions { mode: 0o000755 })");
  fs::Permissions p = fs::Permissions::from_mode(0644);
  EXPECT_FALSE(p.readonly());
  p.set_readonly(true);
  EXPECT_EQ(p.mode(), 0444u);
  p.set_readonly(false);
  EXPECT_EQ(p.mode(), 0644u);
}

TEST_F(FsTest, ReadDirEntries) {
  ASSERT_EQ(::mkdir(at("d").c_str(), 0755), 0);
  spit(at("d/x"), "1");
  ASSERT_EQ(::mkdir(at("d/sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("x", at("d/link").c_str()), 0);
  ASSERT_EQ(::mkfifo(at("d/fifo").c_str(), 0600), 0);
  std::set<std::string> seen;
  ktl::Option<fs::DirEntry> kept;
  {
    // The path ends in a slash on purpose: entry paths must come out as "d/x", without a second
    // slash.
    auto rd = fs::read_dir(P(at("d/")));
    ASSERT_TRUE(rd.is_ok());
    for (auto& e : rd.unwrap()) {
      ASSERT_TRUE(e.is_ok());
      fs::DirEntry& entry = e.unwrap();
      std::string name = str_of(Path(entry.file_name_ref()));
      EXPECT_EQ(str_of(entry.path()), at("d/") + name);
      auto t = entry.file_type().unwrap();
      auto m = entry.metadata().unwrap();  // does not follow the link
      EXPECT_TRUE(t == m.file_type()) << name;
      std::string kind = t.is_dir() ? "dir" : t.is_symlink() ? "link" : t.is_fifo() ? "fifo" : t.is_file() ? "file" : "?";
      seen.insert(name + ":" + kind);
      // Moves the entry out of the iteration, which is fine as the last use in the loop body: name
      // is already a separate copy.
      if (name == "x") kept = std::move(entry);
    }
  }
  // A directory lists its entries in no particular order, so they are compared as a set. An entry
  // for "." or ".." would appear as an extra element and fail the check.
  EXPECT_EQ(seen, (std::set<std::string>{"x:file", "sub:dir", "link:link", "fifo:fifo"}));
  ASSERT_TRUE(kept.is_some());
  // The stream outlives the ReadDir through its entries.
  EXPECT_EQ(kept.unwrap().metadata().unwrap().len(), 1u);
  EXPECT_EQ(dbg(kept.unwrap()), "DirEntry(\"" + at("d/x") + "\")");
  EXPECT_TRUE(fs::read_dir(P(at("d/x"))).is_err());
}

TEST_F(FsTest, CreateDirAll) {
  ASSERT_TRUE(fs::create_dir_all(P(at("a/b/c"))).is_ok());
  EXPECT_TRUE(std::filesystem::is_directory(at("a/b/c")));
  EXPECT_TRUE(fs::create_dir_all(P(at("a/b"))).is_ok());
  // An empty path counts as already present and succeeds.
  EXPECT_TRUE(fs::create_dir_all("").is_ok());
  spit(at("file"), "");
  auto r = fs::create_dir_all(P(at("file/x/y")));
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.unwrap_err().raw_os_error().unwrap(), ENOTDIR);
  // The single-level call reports an existing directory as an error, whereas create_dir_all above
  // accepts one.
  auto e = fs::create_dir(P(at("a")));
  ASSERT_TRUE(e.is_err());
  EXPECT_EQ(e.unwrap_err().kind(), ktl::io::ErrorKind::AlreadyExists);
  ASSERT_TRUE(fs::DirBuilder().mode(0700).create(P(at("m"))).is_ok());
  // 0700 has no group or other bits for a common umask to strip, so unlike the 0640 file mode it
  // can be compared for equality.
  EXPECT_EQ(std::filesystem::status(at("m")).permissions(), std::filesystem::perms::owner_all);
  EXPECT_EQ(dbg(fs::DirBuilder().mode(0700)), "DirBuilder { inner: DirBuilder { mode: 0o000700 }, recursive: false }");
}

TEST_F(FsTest, RemoveDirAllNeverFollowsLinks) {
  ASSERT_EQ(::mkdir(at("outside").c_str(), 0755), 0);
  spit(at("outside/keep"), "k");
  ASSERT_TRUE(fs::create_dir_all(P(at("t/a/b"))).is_ok());
  spit(at("t/a/b/f"), "f");
  spit(at("t/g"), "g");
  // The link sits deep in the tree and points to a directory with content. Removal has to delete
  // the link itself and leave "keep" where it is.
  ASSERT_EQ(::symlink(at("outside").c_str(), at("t/a/link").c_str()), 0);
  ASSERT_TRUE(fs::remove_dir_all(P(at("t"))).is_ok());
  EXPECT_FALSE(std::filesystem::exists(at("t")));
  EXPECT_EQ(slurp(at("outside/keep")), "k");

  ASSERT_EQ(::symlink(at("outside").c_str(), at("top").c_str()), 0);
  // A link given as the top path is unlinked and the call succeeds; a plain file given there is
  // refused with ENOTDIR and stays.
  ASSERT_TRUE(fs::remove_dir_all(P(at("top"))).is_ok());
  EXPECT_FALSE(std::filesystem::is_symlink(at("top")));
  EXPECT_EQ(slurp(at("outside/keep")), "k");

  spit(at("plain"), "p");
  auto r = fs::remove_dir_all(P(at("plain")));
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.unwrap_err().raw_os_error().unwrap(), ENOTDIR);
  EXPECT_TRUE(std::filesystem::exists(at("plain")));
  auto m = fs::remove_dir_all(P(at("missing")));
  ASSERT_TRUE(m.is_err());
  EXPECT_EQ(m.unwrap_err().kind(), ktl::io::ErrorKind::NotFound);
}

// Another thread keeps swapping a directory inside the tree for a link to
// a directory outside it while the tree is removed.
TEST_F(FsTest, RemoveDirAllRaceWithSymlinkSwap) {
  ASSERT_EQ(::mkdir(at("outside").c_str(), 0755), 0);
  for (int i = 0; i < 20; ++i) spit(at("outside/f" + std::to_string(i)), "x");
  for (int round = 0; round < 30; ++round) {
    std::string tree = at("tree");
    ASSERT_TRUE(fs::create_dir_all(P(tree + "/victim/deeper")).is_ok());
    for (int i = 0; i < 30; ++i) spit(tree + "/victim/f" + std::to_string(i), "v");
    for (int i = 0; i < 10; ++i) spit(tree + "/victim/deeper/g" + std::to_string(i), "v");
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      // The name carries the round number because the moved directories stay until TearDown, and
      // renaming onto a non-empty directory would fail.
      std::string victim = tree + "/victim", moved = at("moved" + std::to_string(round));
      // The rename fails once the victim is gone, so the loop is bounded and also ends on stop.
      // After one successful swap the thread is done.
      for (int i = 0; i < 200 && !stop.load(); ++i) {
        if (::rename(victim.c_str(), moved.c_str()) == 0) {
          ::symlink(at("outside").c_str(), victim.c_str());
          return;
        }
        std::this_thread::yield();
      }
    });
    (void)fs::remove_dir_all(P(tree));
    stop = true;
    // The thread uses tree, stop and round by reference, so it must end before they go out of
    // scope. No ASSERT stands between its start and this join: an early return would destroy a
    // joinable std::thread and terminate the program.
    swapper.join();
    std::error_code ec;
    // The removal above may succeed or fail depending on the timing, so its result is ignored and
    // whatever is left of the tree is cleared for the next round. What is asserted is that every
    // outside file still has its content.
    std::filesystem::remove_all(tree, ec);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(slurp(at("outside/f" + std::to_string(i))), "x") << round;
  }
}

TEST_F(FsTest, CopyFile) {
  spit(at("src"), std::string(100000, 'q') + "end");
  ::chmod(at("src").c_str(), 0640);
  auto n = fs::copy(P(at("src")), P(at("dst")));
  ASSERT_TRUE(n.is_ok());
  EXPECT_EQ(n.unwrap(), 100003u);
  EXPECT_EQ(slurp(at("dst")), slurp(at("src")));
  EXPECT_EQ(std::filesystem::status(at("dst")).permissions(), std::filesystem::status(at("src")).permissions());
  spit(at("existing"), "old content that is longer");
  ::chmod(at("existing").c_str(), 0600);
  spit(at("small"), "new");
  ::chmod(at("small").c_str(), 0444);
  // The target held more than three bytes, so a copy that did not truncate would leave the old
  // tail. It also takes over the mode of the source, 0444 in place of 0600.
  EXPECT_EQ(fs::copy(P(at("small")), P(at("existing"))).unwrap(), 3u);
  EXPECT_EQ(slurp(at("existing")), "new");
  EXPECT_EQ(std::filesystem::status(at("existing")).permissions(), std::filesystem::status(at("small")).permissions());
  spit(at("empty"), "");
  EXPECT_EQ(fs::copy(P(at("empty")), P(at("empty2"))).unwrap(), 0u);
  ASSERT_EQ(::symlink(at("src").c_str(), at("lnk").c_str()), 0);
  EXPECT_EQ(fs::copy(P(at("lnk")), P(at("via"))).unwrap(), 100003u);
  ASSERT_EQ(::mkdir(at("dir").c_str(), 0755), 0);
  auto d = fs::copy(P(at("dir")), P(at("dir2")));
  ASSERT_TRUE(d.is_err());
  EXPECT_EQ(d.unwrap_err().kind(), ktl::io::ErrorKind::InvalidInput);
  EXPECT_EQ(disp(d.unwrap_err()), "the source path is neither a regular file nor a symlink to a regular file");
  auto from_proc = fs::copy("/proc/self/status", P(at("status")));  // size 0: the read loop
  ASSERT_TRUE(from_proc.is_ok());
  EXPECT_GT(from_proc.unwrap(), 0u);
  // The content of this proc file changes between reads, so the returned count is compared with
  // the size of the copy and not with the source.
  EXPECT_EQ(std::filesystem::file_size(at("status")), from_proc.unwrap());
}

// A copy onto the source itself, under any name, is refused before the
// destination is truncated or its permissions change.
TEST_F(FsTest, CopyOntoTheSameFileIsRefused) {
  const std::string content = std::string(70000, 'k') + "tail";
  spit(at("src"), content);
  ::chmod(at("src").c_str(), 0640);
  ASSERT_EQ(::link(at("src").c_str(), at("hard").c_str()), 0);
  ASSERT_EQ(::symlink(at("src").c_str(), at("soft").c_str()), 0);
  ASSERT_EQ(::mkdir(at("sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("../src", at("sub/rel").c_str()), 0);
  spit(at("other"), "x");
  ::chmod(at("other").c_str(), 0600);
  struct stat before;
  ASSERT_EQ(::stat(at("src").c_str(), &before), 0);
  struct Case {
    std::string from, to;
  } cases[] = {
      {at("src"), at("src")},     {at("src"), dir_ + "/./src"}, {at("src"), at("hard")},
      {at("hard"), at("src")},    {at("src"), at("soft")},     {at("soft"), at("src")},
      {at("soft"), at("hard")},   {at("src"), at("sub/rel")},  {at("src"), at("sub/../src")},
  };
  for (const Case& c : cases) {
    auto r = fs::copy(P(c.from), P(c.to));
    ASSERT_TRUE(r.is_err()) << c.from << " -> " << c.to;
    EXPECT_EQ(r.unwrap_err().kind(), ktl::io::ErrorKind::InvalidInput) << c.to;
    EXPECT_EQ(disp(r.unwrap_err()), "the source and destination are the same file") << c.to;
    EXPECT_EQ(slurp(at("src")), content) << c.from << " -> " << c.to;
  }
  struct stat after;
  ASSERT_EQ(::stat(at("src").c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  // Another file is still truncated and takes the source's permissions.
  EXPECT_EQ(fs::copy(P(at("soft")), P(at("other"))).unwrap(), content.size());
  EXPECT_EQ(slurp(at("other")), content);
  EXPECT_EQ(std::filesystem::status(at("other")).permissions(), std::filesystem::status(at("src")).permissions());
  spit(at("shorter"), "ab");
  EXPECT_EQ(fs::copy(P(at("shorter")), P(at("other"))).unwrap(), 2u);
  EXPECT_EQ(slurp(at("other")), "ab");
}

TEST_F(FsTest, WholeFiles) {
  ASSERT_TRUE(fs::write(P(at("w")), ktl::str("first, longer")).is_ok());
  ASSERT_TRUE(fs::write(P(at("w")), ktl::str("second")).is_ok());
  auto v = fs::read(P(at("w")));
  ASSERT_TRUE(v.is_ok());
  EXPECT_EQ(v.unwrap().len(), 6u);
  // Capacity equal to length shows that the buffer for a file of known size is reserved exactly,
  // without spare room.
  EXPECT_EQ(v.unwrap().capacity(), 6u);
  EXPECT_EQ(text(fs::read_to_string(P(at("w"))).unwrap()), "second");
  spit(at("bad"), "ok\xff");
  auto bad = fs::read_to_string(P(at("bad")));
  ASSERT_TRUE(bad.is_err());
  EXPECT_EQ(disp(bad.unwrap_err()), "stream did not contain valid UTF-8");
  auto proc = fs::read_to_string("/proc/self/status");
  ASSERT_TRUE(proc.is_ok());
  EXPECT_EQ(text(proc.unwrap()).rfind("Name:", 0), 0u);
  EXPECT_EQ(fs::read(P(at("none"))).unwrap_err().kind(), ktl::io::ErrorKind::NotFound);
}

TEST_F(FsTest, LinksNamesAndPermissions) {
  spit(at("f"), "data");
  ASSERT_TRUE(fs::rename(P(at("f")), P(at("g"))).is_ok());
  EXPECT_FALSE(std::filesystem::exists(at("f")));
  ASSERT_TRUE(fs::hard_link(P(at("g")), P(at("h"))).is_ok());
  EXPECT_EQ(fs::metadata(P(at("g"))).unwrap().nlink(), 2u);
  ASSERT_TRUE(fs::symlink("g", P(at("s"))).is_ok());
  EXPECT_EQ(str_of(fs::read_link(P(at("s"))).unwrap()), "g");
  EXPECT_TRUE(fs::symlink_metadata(P(at("s"))).unwrap().is_symlink());
  EXPECT_TRUE(fs::metadata(P(at("s"))).unwrap().is_file());
  EXPECT_TRUE(P(at("s")).is_symlink());
  EXPECT_TRUE(P(at("s")).is_file());
  EXPECT_FALSE(P(at("s")).is_dir());
  // A link to a link is linked itself, not followed.
  ASSERT_TRUE(fs::hard_link(P(at("s")), P(at("s2"))).is_ok());
  EXPECT_TRUE(fs::symlink_metadata(P(at("s2"))).unwrap().is_symlink());
  std::string target(256, 't');
  ASSERT_TRUE(fs::symlink(P(target), P(at("long"))).is_ok());
  EXPECT_EQ(str_of(fs::read_link(P(at("long"))).unwrap()), target);
  std::string longer(1000, 'u');
  ASSERT_TRUE(fs::symlink(P(longer), P(at("longer"))).is_ok());
  EXPECT_EQ(str_of(fs::read_link(P(at("longer"))).unwrap()), longer);
  EXPECT_EQ(str_of(fs::canonicalize(P(at("s"))).unwrap()), std::filesystem::canonical(at("g")).string());
  ASSERT_TRUE(fs::remove_file(P(at("h"))).is_ok());
  EXPECT_EQ(fs::remove_file(P(at("h"))).unwrap_err().kind(), ktl::io::ErrorKind::NotFound);

  ASSERT_TRUE(fs::set_permissions(P(at("g")), fs::Permissions::from_mode(0600)).is_ok());
  EXPECT_EQ(fs::metadata(P(at("g"))).unwrap().permissions().mode() & 0777, 0600u);
  auto nf = fs::set_permissions_nofollow(P(at("s")), fs::Permissions::from_mode(0777));
  ASSERT_TRUE(nf.is_err());
  EXPECT_EQ(nf.unwrap_err().raw_os_error().unwrap(), ELOOP);
  EXPECT_EQ(fs::metadata(P(at("g"))).unwrap().permissions().mode() & 0777, 0600u);
  ASSERT_TRUE(fs::set_permissions_nofollow(P(at("g")), fs::Permissions::from_mode(0640)).is_ok());
  EXPECT_EQ(fs::metadata(P(at("g"))).unwrap().permissions().mode() & 0777, 0640u);

  EXPECT_TRUE(fs::exists(P(at("g"))).unwrap());
  EXPECT_FALSE(fs::exists(P(at("zz"))).unwrap());
  auto under_file = fs::exists(P(at("g/x")));
  ASSERT_TRUE(under_file.is_err());
  EXPECT_EQ(under_file.unwrap_err().raw_os_error().unwrap(), ENOTDIR);
  EXPECT_TRUE(P(at("g/x")).try_exists().is_err());

  ASSERT_TRUE(fs::mkfifo(P(at("p")), fs::Permissions::from_mode(0600)).is_ok());
  EXPECT_TRUE(fs::symlink_metadata(P(at("p"))).unwrap().file_type().is_fifo());
  {
    // A FIFO without a writer: the change must not wait for one. On a
    // wait, a writer's open releases it and the test fails.
    std::atomic<bool> done{false};
    bool changed = false;
    std::thread t([&] {
      changed = fs::set_permissions_nofollow(P(at("p")), fs::Permissions::from_mode(0640)).is_ok();
      done = true;
    });
    for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    bool waited = !done;
    if (waited) ::close(::open(at("p").c_str(), O_WRONLY));
    t.join();
    EXPECT_FALSE(waited) << "set_permissions_nofollow waited for a writer of the FIFO";
    EXPECT_TRUE(changed);
    EXPECT_EQ(fs::symlink_metadata(P(at("p"))).unwrap().permissions().mode() & 0777, 0640u);
  }
  // Ownership: handing a file to its current owner always works.
  ASSERT_TRUE(fs::chown(P(at("g")), ktl::Some(::getuid()), ktl::None).is_ok());
  ASSERT_TRUE(fs::lchown(P(at("s")), ktl::None, ktl::Some(::getgid())).is_ok());
  auto f = fs::File::open(P(at("g")));
  ASSERT_TRUE(fs::fchown(f.unwrap().as_fd(), ktl::None, ktl::None).is_ok());
  // chroot of a missing directory fails whatever the privileges.
  EXPECT_EQ(fs::chroot(P(at("no_such_root"))).unwrap_err().kind(), ktl::io::ErrorKind::NotFound);
  ASSERT_TRUE(fs::remove_dir(P(at("g"))).is_err());
  ASSERT_EQ(::mkdir(at("e").c_str(), 0755), 0);
  ASSERT_TRUE(fs::remove_dir(P(at("e"))).is_ok());
}

}  // namespace
