// Path components: forward iteration, backward iteration and any input-
// driven interleaving of both ends give the same sequence, which is the one
// a plain split of the bytes gives (a root, a leading "." kept, empty and
// other "." pieces dropped); parent and file_name agree with it, and two
// spellings of the same components compare equal.
#include <string>
#include <vector>

#include "ktl/system/path.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

using ktl::path::Component;
using ktl::path::Components;
using ktl::path::Path;
using Kind = Component::Kind;

struct Comp {
  Kind kind;
  std::string text;
  bool operator==(const Comp&) const = default;
};

Comp of(const Component& c) {
  auto b = c.as_os_str().as_bytes();
  return {c.kind(), std::string(reinterpret_cast<const char*>(b.as_ptr()), b.len())};
}

std::vector<Comp> reference(const std::string& p) {
  std::vector<Comp> out;
  size_t i = 0;
  if (!p.empty() && p[0] == '/') out.push_back({Kind::RootDir, "/"});
  else if (p == "." || p.rfind("./", 0) == 0) out.push_back({Kind::CurDir, "."});
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string piece = p.substr(i, j - i);
    if (piece == "..") out.push_back({Kind::ParentDir, ".."});
    else if (!piece.empty() && piece != ".") out.push_back({Kind::Normal, piece});
    i = j + 1;
  }
  return out;
}

Path path_of(const std::string& s) {
  return Path::from_bytes(ktl::Slice<const ktl::u8>(reinterpret_cast<const ktl::u8*>(s.data()), s.size()));
}

std::vector<Comp> forward(const std::string& s) {
  std::vector<Comp> out;
  Components c = path_of(s).components();
  while (auto x = c.next()) out.push_back(of(x.unwrap()));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte's bits choose the end to take each step from; the rest,
  // over a small alphabet so that separators and dots are common, is the path.
  static const char ALPHABET[] = {'/', '/', '.', '.', 'a', 'b', '\\', '\xff'};
  std::string p;
  for (size_t i = 1; i < size; ++i) p += ALPHABET[data[i] % sizeof ALPHABET];
  std::vector<Comp> want = reference(p);
  FUZZ_CHECK(forward(p) == want);

  std::vector<Comp> back;
  Components c = path_of(p).components();
  while (auto x = c.next_back()) back.insert(back.begin(), of(x.unwrap()));
  FUZZ_CHECK(back == want);

  std::vector<Comp> front, tail;
  Components m = path_of(p).components();
  for (unsigned step = 0;; ++step) {
    bool from_back = (data[0] >> (step % 8)) & 1;
    auto x = from_back ? m.next_back() : m.next();
    if (x.is_none()) break;
    if (from_back) tail.insert(tail.begin(), of(x.unwrap()));
    else front.push_back(of(x.unwrap()));
    FUZZ_CHECK(front.size() + tail.size() <= want.size());
  }
  front.insert(front.end(), tail.begin(), tail.end());
  FUZZ_CHECK(front == want);

  // file_name is the last component when it is Normal; parent drops it.
  Path path = path_of(p);
  auto name = path.file_name();
  bool last_normal = !want.empty() && want.back().kind == Kind::Normal;
  FUZZ_CHECK(name.is_some() == last_normal);
  if (last_normal) {
    auto nb = name.unwrap().as_bytes();
    FUZZ_CHECK(std::string(reinterpret_cast<const char*>(nb.as_ptr()), nb.len()) == want.back().text);
  }
  auto parent = path.parent();
  FUZZ_CHECK(parent.is_none() == (want.empty() || want.back().kind == Kind::RootDir));
  if (parent.is_some()) {
    auto pb = parent.unwrap().as_bytes();
    std::vector<Comp> pc = forward(std::string(reinterpret_cast<const char*>(pb.as_ptr()), pb.len()));
    std::vector<Comp> expect(want.begin(), want.end() - 1);
    FUZZ_CHECK(pc == expect);
  }

  // The same components spelled with doubled separators compare equal.
  std::string doubled;
  for (char ch : p) doubled += ch == '/' ? std::string("//") : std::string(1, ch);
  FUZZ_CHECK(path_of(doubled) == path);
  return 0;
}
