#include "ktl/system/symbolize/symbolize.hpp"

#include <elf.h>
#include <string.h>

#include "ktl/heap/alloc.hpp"
#include "ktl/heap/box.hpp"
#include "ktl/system/symbolize/dwarf.hpp"
#include "ktl/system/symbolize/elf.hpp"
#include "ktl/system/symbolize/maps.hpp"
#include "ktl/system/symbolize/stash.hpp"
#include "ktl/system/sys/backtrace/os.hpp"

namespace ktl::symbolize {

using sys::backtrace::Mmap;

namespace {

constexpr usize MAPPINGS_CACHE_SIZE = 4;

struct LibrarySegment {
  usize stated_virtual_memory_address;
  usize len;
};
struct Library {
  Vec<u8> name;
  Vec<LibrarySegment> segments;
  usize bias;
};

// Dropped in reverse order: the context, then the file mapping, then the
// stash.
struct Mapping {
  Stash stash;
  Option<Mmap> map;
  Box<Context> cx;
};
struct Entry {
  usize lib;
  Mapping mapping;
};

struct Cache {
  Vec<Library> libraries;
  Vec<Entry> mappings;  // most recently used first, at most MAPPINGS_CACHE_SIZE
};

Cache* MAPPINGS_CACHE = nullptr;
u8 DEBUG_PATH_EXISTS = 0;  // 0 unknown, 1 a directory, 2 not
Vec<u8>* DEBUG_PATH_OVERRIDE = nullptr;
usize MAPPINGS_CREATED = 0;

Slice<const u8> bytes(const char* s) { return Slice<const u8>(reinterpret_cast<const u8*>(s), ::strlen(s)); }

Slice<const u8> debug_path() {
  if (DEBUG_PATH_OVERRIDE != nullptr) return DEBUG_PATH_OVERRIDE->as_slice();
  return bytes("/usr/lib/debug");
}

bool debug_path_exists() {
  if (DEBUG_PATH_EXISTS == 0) DEBUG_PATH_EXISTS = sys::backtrace::is_dir(debug_path()) ? 1 : 2;
  return DEBUG_PATH_EXISTS == 1;
}

bool is_absolute(Slice<const u8> p) { return !p.is_empty() && p[0] == '/'; }

// Path joining: an absolute `b` replaces `a`.
Vec<u8> join(Slice<const u8> a, Slice<const u8> b) {
  if (is_absolute(b)) return Vec<u8>::from_slice(b);
  Vec<u8> out = Vec<u8>::from_slice(a);
  if (!out.is_empty() && out[out.len() - 1] != '/') out.push('/');
  out.extend_from_slice(b);
  return out;
}

// Everything before the last component; None for "/" and for a bare name.
Option<Slice<const u8>> parent(Slice<const u8> p) {
  usize n = p.len();
  while (n > 1 && p[n - 1] == '/') --n;
  usize i = n;
  while (i > 0 && p[i - 1] != '/') --i;
  if (i == 0) return n == 0 || (n == 1 && p[0] == '/') ? Option<Slice<const u8>>(None) : Slice<const u8>();
  if (i == n) return None;  // the root itself
  usize end = i;
  while (end > 1 && p[end - 1] == '/') --end;
  return p.slice_to(end);
}

bool eq(Slice<const u8> a, Slice<const u8> b) {
  return a.len() == b.len() && (a.len() == 0 || ::memcmp(a.as_ptr(), b.as_ptr(), a.len()) == 0);
}

Option<Vec<u8>> locate_build_id(Slice<const u8> id) {
  if (id.len() < 2 || !debug_path_exists()) return None;
  static constexpr char HEX[] = "0123456789abcdef";
  Vec<u8> path = join(debug_path(), bytes(".build-id/"));
  for (usize i = 0; i < id.len(); ++i) {
    path.push(HEX[id[i] >> 4]);
    path.push(HEX[id[i] & 15]);
    if (i == 0) path.push('/');
  }
  path.extend_from_slice(bytes(".debug"));
  return path;
}

Option<Vec<u8>> locate_debuglink(Slice<const u8> path, Slice<const u8> filename) {
  Option<Vec<u8>> canon = sys::backtrace::canonicalize(path);
  if (canon.is_none()) return None;
  Option<Slice<const u8>> dir = parent(canon.unwrap_unchecked().as_slice());
  if (dir.is_none()) return None;
  Slice<const u8> parent_dir = dir.unwrap_unchecked();
  Vec<u8> first = join(parent_dir, filename);
  if (!eq(first.as_slice(), canon.unwrap_unchecked().as_slice()) && sys::backtrace::is_file(first.as_slice()))
    return first;
  Vec<u8> second = join(join(parent_dir, bytes(".debug")).as_slice(), filename);
  if (sys::backtrace::is_file(second.as_slice())) return second;
  if (debug_path_exists()) {
    Slice<const u8> rel = parent_dir;
    while (!rel.is_empty() && rel[0] == '/') rel = rel.slice_from(1);
    Vec<u8> third = join(join(debug_path(), rel).as_slice(), filename);
    if (sys::backtrace::is_file(third.as_slice())) return third;
  }
  return None;
}

Option<Vec<u8>> locate_debugaltlink(Slice<const u8> path, Slice<const u8> filename, Slice<const u8> build_id) {
  if (is_absolute(filename)) {
    if (sys::backtrace::is_file(filename)) return Vec<u8>::from_slice(filename);
  } else {
    Option<Vec<u8>> canon = sys::backtrace::canonicalize(path);
    if (canon.is_some()) {
      Option<Slice<const u8>> dir = parent(canon.unwrap_unchecked().as_slice());
      if (dir.is_some()) {
        Vec<u8> p = join(dir.unwrap_unchecked(), filename);
        if (sys::backtrace::is_file(p.as_slice())) return p;
      }
    }
  }
  return locate_build_id(build_id);
}

// "/bin/tool" gives "/bin/tool.dwp", "/lib/libx.so" gives "/lib/libx.so.dwp".
Option<Object> load_dwarf_package(Slice<const u8> path, Stash& stash) {
  Vec<u8> dwp = Vec<u8>::from_slice(path);
  dwp.extend_from_slice(bytes(".dwp"));
  Option<Mmap> map = Mmap::map_file(dwp.as_slice());
  if (map.is_none()) return None;
  return Object::parse(stash.cache_mmap(std::move(map).unwrap_unchecked()));
}

Option<Mapping> new_debug(Slice<const u8> object_path, Slice<const u8> path) {
  Option<Mmap> map = Mmap::map_file(path);
  if (map.is_none()) return None;
  Option<Object> obj = Object::parse(map.unwrap_unchecked().bytes());
  if (obj.is_none()) return None;
  Stash stash;
  Option<Object> sup = None;
  auto alt = obj.unwrap_unchecked().gnu_debugaltlink();
  if (alt.is_some()) {
    auto [filename, build_id] = alt.unwrap_unchecked();
    Option<Vec<u8>> sup_path = locate_debugaltlink(path, filename, build_id);
    if (sup_path.is_some()) {
      Option<Mmap> m = Mmap::map_file(sup_path.unwrap_unchecked().as_slice());
      if (m.is_some()) {
        Option<Object> o = Object::parse(stash.cache_mmap(std::move(m).unwrap_unchecked()));
        if (o.is_some()) {
          Option<Slice<const u8>> id = o.unwrap_unchecked().build_id();
          if (id.is_some() && eq(id.unwrap_unchecked(), build_id)) sup = std::move(o);
        }
      }
    }
  }
  Option<Object> dwp = load_dwarf_package(object_path, stash);
  Option<Box<Context>> cx = Context::create(stash, std::move(obj).unwrap_unchecked(), std::move(sup), std::move(dwp));
  if (cx.is_none()) return None;
  return Mapping{std::move(stash), std::move(map), std::move(cx).unwrap_unchecked()};
}

Option<Mapping> create_mapping(const Library& lib) {
  Slice<const u8> path = lib.name.as_slice();
  Option<Mmap> map = Mmap::map_file(path);
  if (map.is_none()) return None;
  Option<Object> obj = Object::parse(map.unwrap_unchecked().bytes());
  if (obj.is_none()) return None;
  Option<Slice<const u8>> id = obj.unwrap_unchecked().build_id();
  if (id.is_some()) {
    Option<Vec<u8>> p = locate_build_id(id.unwrap_unchecked());
    if (p.is_some()) {
      Option<Mapping> m = new_debug(path, p.unwrap_unchecked().as_slice());
      if (m.is_some()) return m;  // the object's own mapping goes
    }
  }
  auto link = obj.unwrap_unchecked().gnu_debuglink();
  if (link.is_some()) {
    // The CRC is not compared: a stale debug file is used as it is.
    Option<Vec<u8>> p = locate_debuglink(path, link.unwrap_unchecked().first);
    if (p.is_some()) {
      Option<Mapping> m = new_debug(path, p.unwrap_unchecked().as_slice());
      if (m.is_some()) return m;
    }
  }
  Stash stash;
  Option<Object> dwp = load_dwarf_package(path, stash);
  Option<Box<Context>> cx = Context::create(stash, std::move(obj).unwrap_unchecked(), None, std::move(dwp));
  if (cx.is_none()) return None;
  return Mapping{std::move(stash), std::move(map), std::move(cx).unwrap_unchecked()};
}

struct Gather {
  Vec<Library>* libs;
  Option<Vec<MapsEntry>>* maps;
};

Vec<u8> current_exe_or_empty() { return sys::backtrace::current_exe().unwrap_or(Vec<u8>()); }

Vec<u8> infer_current_exe(const Option<Vec<MapsEntry>>& maps, usize base) {
  if (maps.is_some())
    for (const MapsEntry& e : maps.unwrap_unchecked())
      if (e.ip_matches(base) && !e.pathname.is_empty()) return e.pathname.clone();
  return current_exe_or_empty();
}

void add_library(void* ctx, const sys::backtrace::LoadedObject& o) {
  auto* g = static_cast<Gather*>(ctx);
  Library lib{Vec<u8>(), Vec<LibrarySegment>(), o.addr};
  if (o.addr == 0) lib.name = current_exe_or_empty();
  else if (g->libs->is_empty() && (o.name == nullptr || o.name[0] == 0)) lib.name = infer_current_exe(*g->maps, o.addr);
  else if (o.name != nullptr) lib.name = Vec<u8>::from_slice(bytes(o.name));
  const auto* ph = static_cast<const Elf64_Phdr*>(o.phdr);
  for (u16 i = 0; i < o.phnum; ++i)
    lib.segments.push(LibrarySegment{static_cast<usize>(ph[i].p_vaddr), static_cast<usize>(ph[i].p_memsz)});
  g->libs->push(std::move(lib));
}

Cache& with_global() {
  if (MAPPINGS_CACHE == nullptr) {
    MAPPINGS_CACHE = ::new (alloc::exchange_malloc(sizeof(Cache), alignof(Cache))) Cache();
    Option<Vec<MapsEntry>> maps = parse_maps();
    Gather g{&MAPPINGS_CACHE->libraries, &maps};
    sys::backtrace::for_each_loaded_object(&add_library, &g);
  }
  return *MAPPINGS_CACHE;
}

bool avma_to_svma(const Cache& c, usize addr, usize& lib, usize& svma) {
  for (usize i = 0; i < c.libraries.len(); ++i) {
    const Library& l = c.libraries[i];
    for (const LibrarySegment& s : l.segments) {
      usize start = s.stated_virtual_memory_address + l.bias;
      if (start <= addr && addr - start < s.len) {
        lib = i;
        svma = addr - l.bias;
        return true;
      }
    }
  }
  return false;
}

Mapping* mapping_for_lib(Cache& c, usize lib) {
  for (usize i = 0; i < c.mappings.len(); ++i) {
    if (c.mappings[i].lib != lib) continue;
    if (i != 0) {
      Entry e = c.mappings.remove(i);
      c.mappings.insert(0, std::move(e));
    }
    return &c.mappings[0].mapping;
  }
  Option<Mapping> m = create_mapping(c.libraries[lib]);
  if (m.is_none()) return nullptr;
  ++MAPPINGS_CREATED;
  if (c.mappings.len() == MAPPINGS_CACHE_SIZE) (void)c.mappings.pop();
  c.mappings.insert(0, Entry{lib, std::move(m).unwrap_unchecked()});
  return &c.mappings[0].mapping;
}

}  // namespace

void resolve(usize ip, void (*f)(void* ctx, const Symbol& s), void* ctx) {
  usize addr = ip == 0 ? 0 : ip - 1;
  Cache& c = with_global();
  usize lib = 0, svma = 0;
  if (!avma_to_svma(c, addr, lib, svma)) return;
  Mapping* m = mapping_for_lib(c, lib);
  if (m == nullptr) return;
  bool any = false;
  Context& cx = *m->cx;
  cx.find_frames(m->stash, svma, [&](const FoundFrame& fr) {
    any = true;
    Symbol s{Symbol::Kind::Frame, svma, fr.name.is_some() ? fr.name : cx.object().search_symtab(svma), None, None, None};
    if (fr.location.is_some()) {
      const SourceLocation& l = fr.location.unwrap_unchecked();
      s.filename = l.file, s.lineno = l.line, s.colno = l.column;
    }
    f(ctx, s);
  });
  if (any) return;
  Option<Slice<const u8>> name = cx.object().search_symtab(svma);
  if (name.is_some()) f(ctx, Symbol{Symbol::Kind::Symtab, svma, name, None, None, None});
}

namespace detail {

void set_debug_path(Slice<const u8> dir) {
  if (DEBUG_PATH_OVERRIDE == nullptr)
    DEBUG_PATH_OVERRIDE = ::new (alloc::exchange_malloc(sizeof(Vec<u8>), alignof(Vec<u8>))) Vec<u8>();
  *DEBUG_PATH_OVERRIDE = Vec<u8>::from_slice(dir);
  DEBUG_PATH_EXISTS = 0;
}

void reset_cache() {
  if (MAPPINGS_CACHE == nullptr) return;
  MAPPINGS_CACHE->~Cache();
  alloc::box_free(MAPPINGS_CACHE, sizeof(Cache), alignof(Cache));
  MAPPINGS_CACHE = nullptr;
}

usize mapping_count() { return MAPPINGS_CACHE == nullptr ? 0 : MAPPINGS_CACHE->mappings.len(); }
usize mappings_created() { return MAPPINGS_CREATED; }

}  // namespace detail

}  // namespace ktl::symbolize
