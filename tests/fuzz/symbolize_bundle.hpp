// The symbolizer over a bundle of files, as the fuzz target and the
// corrupted-fixture tests feed it. A bundle is a sequence of files joined
// by PART_SEPARATOR:
//   0  the object (an executable or a debug file)
//   1  its DWARF package (empty: none)
//   2  its supplementary object (empty: none)
//   3… split-unit files, written as d0.dwo, d1.dwo, … into the current
//      directory, where the seed objects' skeletons look for them
// Every symbol-table address of the object (start, middle, last byte) is
// resolved, then the same addresses again in reverse order, and every byte
// of every answer is read.
#pragma once
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "ktl/system/symbolize/dwarf.hpp"
#include "ktl/system/symbolize/elf.hpp"
#include "ktl/system/symbolize/stash.hpp"

namespace ktl_fuzz {

inline constexpr char PART_SEPARATOR[] = "\n=KTLPART=\n";
inline constexpr size_t MAX_PARTS = 8;

struct Tally {
  size_t frames = 0;     // frames reported
  size_t located = 0;    // of them, with a file and a line
  unsigned sum = 0;      // of every byte handed out, so that each is read
  FILE* trace = nullptr;  // when set, one line per frame
};

inline void write_split_file(size_t i, const unsigned char* p, size_t n, bool present) {
  char name[32];
  snprintf(name, sizeof name, "d%zu.dwo", i);
  if (!present) {
    unlink(name);
    return;
  }
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) break;
    p += w;
    n -= static_cast<size_t>(w);
  }
  close(fd);
}

inline void add_bytes(Tally& t, ktl::Slice<const ktl::u8> s) {
  for (ktl::usize i = 0; i < s.len(); ++i) t.sum += s.as_ptr()[i];
}

inline Tally symbolize_bundle(const unsigned char* data, size_t size, FILE* trace = nullptr) {
  using namespace ktl::symbolize;
  const unsigned char* start[MAX_PARTS];
  size_t len[MAX_PARTS];
  size_t parts = 0;
  const size_t sep = sizeof PART_SEPARATOR - 1;
  const unsigned char* p = data;
  const unsigned char* end = data + size;
  while (parts < MAX_PARTS) {
    const unsigned char* hit = static_cast<const unsigned char*>(memmem(p, static_cast<size_t>(end - p), PART_SEPARATOR, sep));
    start[parts] = p;
    if (hit == nullptr || parts + 1 == MAX_PARTS) {
      len[parts++] = static_cast<size_t>(end - p);
      break;
    }
    len[parts++] = static_cast<size_t>(hit - p);
    p = hit + sep;
  }
  for (size_t i = 0; i + 3 < MAX_PARTS; ++i)
    write_split_file(i, i + 3 < parts ? start[i + 3] : nullptr, i + 3 < parts ? len[i + 3] : 0, i + 3 < parts);

  auto object_of = [&](size_t i) -> ktl::Option<Object> {
    if (i >= parts || len[i] == 0) return ktl::None;
    return Object::parse(ktl::Slice<const ktl::u8>(start[i], len[i]));
  };
  Tally t;
  t.trace = trace;
  ktl::Option<Object> obj = object_of(0);
  if (obj.is_none()) return t;
  Stash stash;
  ktl::Option<ktl::Box<Context>> cx =
      Context::create(stash, std::move(obj).unwrap_unchecked(), object_of(2), object_of(1));
  if (cx.is_none()) return t;
  Context& c = *cx.unwrap_unchecked();

  ktl::u64 addrs[3 * 64];
  size_t n = 0;
  for (const ParsedSym& s : c.object().syms()) {
    if (n + 3 > sizeof addrs / sizeof *addrs) break;
    addrs[n++] = s.address;
    addrs[n++] = s.address + s.size / 2;
    if (s.size > 0) addrs[n++] = s.address + s.size - 1;
  }
  auto look = [&](ktl::u64 a) {
    c.find_frames(stash, a, [&](const FoundFrame& f) {
      ++t.frames;
      if (t.trace != nullptr) {
        auto text = [](ktl::Option<ktl::Slice<const ktl::u8>> b) {
          return b.is_some() ? std::string(reinterpret_cast<const char*>(b.unwrap_unchecked().as_ptr()), b.unwrap_unchecked().len()) : std::string("?");
        };
        fprintf(t.trace, "%llx %s %s:%u:%u\n", static_cast<unsigned long long>(a), text(f.name).c_str(),
                f.location != nullptr ? text(f.location->file).c_str() : "-",
                f.location != nullptr ? f.location->line.unwrap_or(0) : 0,
                f.location != nullptr ? f.location->column.unwrap_or(0) : 0);
      }
      if (f.name.is_some()) add_bytes(t, f.name.unwrap_unchecked());
      if (f.location != nullptr) {
        if (f.location->file.is_some()) add_bytes(t, f.location->file.unwrap_unchecked());
        if (f.location->file.is_some() && f.location->line.is_some()) ++t.located;
        t.sum += f.location->line.unwrap_or(0) + f.location->column.unwrap_or(0);
      }
    });
    ktl::Option<ktl::Slice<const ktl::u8>> name = c.object().search_symtab(a);
    if (name.is_some()) add_bytes(t, name.unwrap_unchecked());
  };
  for (size_t i = 0; i < n; ++i) look(addrs[i]);
  for (size_t i = n; i-- > 0;) look(addrs[i]);
  return t;
}

}  // namespace ktl_fuzz
