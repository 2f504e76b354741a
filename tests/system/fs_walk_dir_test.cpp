#include "ktl/system/fs/walk_dir.hpp"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ktl/heap/fmt/format.hpp"

namespace fs = ktl::fs;
using ktl::Path;

namespace {

std::string str_of(Path p) {
  auto b = p.as_bytes();
  return std::string(reinterpret_cast<const char*>(b.as_ptr()), b.len());
}
std::string text(const ktl::String& s) { return std::string(s.as_str().sv()); }

// One walk item: the path below the root, or the error.
struct Item {
  bool ok;
  std::string path;            // relative to the root, when ok
  ktl::io::ErrorKind kind{};   // when not ok
  int os_error = 0;            // when not ok and an OS error
  std::string message;         // when not ok
  bool is_symlink = false;
};

// A temporary tree:
//   a/ a1  a/a2/ deep    b    c/ (empty)    link_to_a -> a    dangling -> nowhere
class WalkDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ktl_walk_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    mkdir("a");
    file("a/a1");
    mkdir("a/a2");
    file("a/a2/deep");
    file("b");
    mkdir("c");
    link("a", "link_to_a");
    link("nowhere", "dangling");
  }
  void TearDown() override {
    ::chmod(root_.c_str(), 0700);
    // Descriptor-based: also removes trees whose paths are too long for one call.
    (void)fs::remove_dir_all(P(root_));
  }
  static Path P(const std::string& s) { return Path::from_sv(s); }
  std::string at(const std::string& rel) const { return root_ + "/" + rel; }
  void mkdir(const std::string& rel) const { ASSERT_EQ(::mkdir(at(rel).c_str(), 0755), 0) << rel; }
  void file(const std::string& rel) const { std::ofstream(at(rel)) << rel; }
  void link(const std::string& target, const std::string& rel) const {
    ASSERT_EQ(::symlink(target.c_str(), at(rel).c_str()), 0) << rel;
  }

  // A chain of directories below `name` in which only the last has a path
  // of PATH_MAX bytes or more, with a file "beyond" in it; made through
  // descriptors, since the deep paths cannot be named whole. The number of
  // directories below `name`.
  size_t make_long_chain(const std::string& name) const {
    const std::string seg(200, 'd');
    std::string rel = name;
    mkdir(rel);
    int fd = ::open(at(rel).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    size_t levels = 0;
    while (root_.size() + 1 + rel.size() < PATH_MAX) {
      EXPECT_EQ(::mkdirat(fd, seg.c_str(), 0755), 0);
      int next = ::openat(fd, seg.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      EXPECT_GE(next, 0);
      ::close(fd);
      fd = next;
      rel += "/" + seg;
      ++levels;
    }
    int leaf = ::openat(fd, "beyond", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_GE(leaf, 0);
    ::close(leaf);
    ::close(fd);
    return levels;
  }

  std::vector<Item> walk(fs::WalkDir w) const {
    std::vector<Item> out;
    for (ktl::io::Result<fs::DirEntry>& r : w) {
      Item it;
      it.ok = r.is_ok();
      if (it.ok) {
        std::string p = str_of(r.unwrap().path());
        EXPECT_EQ(p.rfind(root_ + "/", 0), 0u) << p;
        it.path = p.substr(root_.size() + 1);
        it.is_symlink = r.unwrap().file_type().unwrap().is_symlink();
      } else {
        it.kind = r.unwrap_err().kind();
        it.os_error = r.unwrap_err().raw_os_error().unwrap_or(0);
        it.message = text(ktl::format("{}", r.unwrap_err()));
      }
      out.push_back(it);
      EXPECT_LT(out.size(), 10000u) << "the walk does not end";
      if (out.size() >= 10000) break;
    }
    return out;
  }
  static std::set<std::string> paths(const std::vector<Item>& items) {
    std::set<std::string> s;
    for (const Item& i : items) {
      if (i.ok) {
        EXPECT_TRUE(s.insert(i.path).second) << "twice: " << i.path;
      }
    }
    return s;
  }
  // The names read_dir gives for a directory, in its order.
  std::vector<std::string> listing(const std::string& rel) const {
    std::vector<std::string> names;
    fs::ReadDir rd = fs::read_dir(P(rel.empty() ? root_ : at(rel))).unwrap();
    while (auto e = rd.next()) names.push_back(str_of(Path(e.unwrap().unwrap().file_name_ref())));
    return names;
  }
  // Depth-first order: below every directory D its whole subtree follows D
  // at once, and D's children come in D's own listing order.
  void expect_depth_first(const std::vector<Item>& items) const {
    std::vector<std::string> ps;
    for (const Item& i : items)
      if (i.ok) ps.push_back(i.path);
    std::map<std::string, std::vector<std::string>> children;  // parent -> names in walk order
    for (size_t i = 0; i < ps.size(); ++i) {
      size_t slash = ps[i].rfind('/');
      std::string parent = slash == std::string::npos ? "" : ps[i].substr(0, slash);
      children[parent].push_back(ps[i].substr(slash == std::string::npos ? 0 : slash + 1));
      // Everything after i that lies below ps[i] is contiguous right after it.
      std::string prefix = ps[i] + "/";
      size_t j = i + 1;
      while (j < ps.size() && ps[j].rfind(prefix, 0) == 0) ++j;
      for (size_t k = j; k < ps.size(); ++k) EXPECT_NE(ps[k].rfind(prefix, 0), 0u) << ps[k] << " after the subtree of " << ps[i];
      if (!parent.empty()) {
        auto pos = std::find(ps.begin(), ps.begin() + i, parent);
        EXPECT_NE(pos, ps.begin() + i) << ps[i] << " before its directory";
      }
    }
    for (auto& [parent, names] : children) {
      // Directories reached through a link list what the link's target lists.
      std::vector<std::string> want = listing(parent);
      EXPECT_EQ(names, want) << "children of '" << parent << "'";
    }
  }

  std::string root_;
};

TEST_F(WalkDirTest, DepthFirstWithoutFollowingLinks) {
  std::vector<Item> items = walk(fs::walk_dir(P(root_)));
  for (const Item& i : items) EXPECT_TRUE(i.ok) << i.message;
  EXPECT_EQ(paths(items), (std::set<std::string>{"a", "a/a1", "a/a2", "a/a2/deep", "b", "c", "link_to_a",
                                                 "dangling"}));
  expect_depth_first(items);
  for (const Item& i : items) EXPECT_EQ(i.is_symlink, i.path == "link_to_a" || i.path == "dangling") << i.path;
  // The same walk with a trailing separator on the root names the same entries.
  std::vector<Item> again = walk(fs::walk_dir(P(root_ + "/")));
  EXPECT_EQ(again.size(), items.size());
}

TEST_F(WalkDirTest, FollowingLinksEntersLinkedDirectories) {
  fs::WalkDir w = fs::walk_dir(P(root_));
  w.follow_links(true);
  std::vector<Item> items = walk(std::move(w));
  for (const Item& i : items) EXPECT_TRUE(i.ok) << i.message;  // the dangling link is no error
  EXPECT_EQ(paths(items), (std::set<std::string>{"a", "a/a1", "a/a2", "a/a2/deep", "b", "c", "link_to_a",
                                                 "link_to_a/a1", "link_to_a/a2", "link_to_a/a2/deep",
                                                 "dangling"}));
  expect_depth_first(items);
  for (const Item& i : items) {
    if (i.path == "link_to_a") {
      EXPECT_TRUE(i.is_symlink) << "the entry keeps its own type";
    }
  }
}

TEST_F(WalkDirTest, LinkCyclesAreReportedNotEntered) {
  // a/a2/up -> ../.. (the root) and c/self -> . (c itself) lead back; so
  // does link_to_a/a2/up, met again through the link into a.
  link("../..", "a/a2/up");
  link(".", "c/self");
  std::vector<Item> items = walk(fs::walk_dir(P(root_)).follow_links(true));
  std::vector<const Item*> errors;
  for (const Item& i : items)
    if (!i.ok) errors.push_back(&i);
  ASSERT_EQ(errors.size(), 3u);
  for (const Item* e : errors) EXPECT_EQ(e->kind, ktl::io::ErrorKind::FilesystemLoop) << e->message;
  // Each error comes right after the link it is about and names both ends;
  // a link into a sibling (link_to_a) is no loop and is entered once.
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].ok) continue;
    ASSERT_GT(i, 0u);
    const Item& link_item = items[i - 1];
    ASSERT_TRUE(link_item.ok);
    EXPECT_TRUE(link_item.path == "a/a2/up" || link_item.path == "c/self" || link_item.path == "link_to_a/a2/up")
        << link_item.path;
    EXPECT_NE(items[i].message.find(at(link_item.path)), std::string::npos) << items[i].message;
  }
  std::set<std::string> ps = paths(items);
  EXPECT_TRUE(ps.count("link_to_a/a2/deep"));
  for (const std::string& p : ps) EXPECT_EQ(p.find("up/"), std::string::npos) << p;
  EXPECT_EQ(ps.count("c/self"), 1u);
  EXPECT_FALSE(ps.count("c/self/self"));
  // Without following, the same tree has no errors and the links are leaves.
  for (const Item& i : walk(fs::walk_dir(P(root_)))) EXPECT_TRUE(i.ok) << i.message;
}

TEST_F(WalkDirTest, RootThatCannotBeWalkedIsOneError) {
  struct Case {
    std::string root;
    int os_error;
  };
  for (const Case& c : {Case{at("missing"), ENOENT}, Case{at("b"), ENOTDIR}, Case{at("b/x"), ENOTDIR}}) {
    std::vector<Item> items = walk(fs::walk_dir(P(c.root)));
    ASSERT_EQ(items.size(), 1u) << c.root;
    EXPECT_FALSE(items[0].ok);
    EXPECT_EQ(items[0].os_error, c.os_error) << c.root;
  }
  // A NUL in the root fails before any call, also as one error item.
  std::vector<Item> items = walk(fs::walk_dir(P(std::string("a\0b", 3))));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].kind, ktl::io::ErrorKind::InvalidInput);
}

// A directory whose path is longer than the system accepts fails to open
// for every user, root included: the error comes after its entry and the
// rest of the tree is still walked.
TEST_F(WalkDirTest, DirectoryThatCannotBeOpenedDoesNotEndTheWalk) {
  // Two chains, so that one failure is always followed by more walking.
  size_t levels = make_long_chain("long1");
  ASSERT_EQ(make_long_chain("long2"), levels);
  std::vector<Item> items = walk(fs::walk_dir(P(root_)));
  size_t errors = 0, long_entries = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].ok) {
      if (items[i].path.rfind("long", 0) == 0) ++long_entries;
      continue;
    }
    ++errors;
    EXPECT_EQ(items[i].os_error, ENAMETOOLONG) << items[i].message;
    ASSERT_GT(i, 0u);
    EXPECT_GE(root_.size() + 1 + items[i - 1].path.size(), size_t(PATH_MAX)) << "the error follows its entry";
  }
  EXPECT_EQ(errors, 2u);
  // Every directory of the chains is listed; the walk does not get into
  // the ones that failed, so the files at their bottoms are never reached.
  EXPECT_EQ(long_entries, 2 * (levels + 1));
  std::set<std::string> ps = paths(items);
  for (const std::string& p : ps) EXPECT_EQ(p.find("beyond"), std::string::npos);
  for (const char* p : {"a", "a/a1", "a/a2", "a/a2/deep", "b", "c", "link_to_a", "dangling"})
    EXPECT_TRUE(ps.count(p)) << p << " is still walked";
}

TEST_F(WalkDirTest, UnreadableDirectoryDoesNotEndTheWalk) {
  if (::geteuid() == 0) GTEST_SKIP() << "root is not denied by permission bits; see the long-path case";
  ASSERT_EQ(::chmod(at("a/a2").c_str(), 0), 0);
  std::vector<Item> items = walk(fs::walk_dir(P(root_)));
  ::chmod(at("a/a2").c_str(), 0755);
  size_t errors = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].ok) continue;
    ++errors;
    EXPECT_EQ(items[i].kind, ktl::io::ErrorKind::PermissionDenied);
    ASSERT_GT(i, 0u);
    EXPECT_EQ(items[i - 1].path, "a/a2");
  }
  EXPECT_EQ(errors, 1u);
  EXPECT_EQ(paths(items), (std::set<std::string>{"a", "a/a1", "a/a2", "b", "c", "link_to_a", "dangling"}));
}

TEST_F(WalkDirTest, EntriesOutliveTheWalk) {
  std::vector<fs::DirEntry> kept;
  {
    fs::WalkDir w = fs::walk_dir(P(root_));
    while (auto r = w.next()) kept.push_back(std::move(r).unwrap().unwrap());
  }
  ASSERT_EQ(kept.size(), 8u);
  for (const fs::DirEntry& e : kept) {
    // Metadata through the entry's own directory stream, which it keeps open.
    fs::Metadata m = e.metadata().unwrap();
    EXPECT_EQ(m.ino(), e.ino()) << str_of(e.path());
  }
}

}  // namespace
