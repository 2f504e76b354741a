#include "ktl/system/symbolize/symbolize.hpp"

#include <elf.h>
#include <string.h>

#include "ktl/foundation/slice/sort.hpp"
#include "ktl/heap/alloc.hpp"
#include "ktl/heap/box.hpp"
#include "ktl/system/symbolize/dwarf.hpp"
#include "ktl/system/symbolize/elf.hpp"
#include "ktl/system/symbolize/maps.hpp"
#include "ktl/system/symbolize/stash.hpp"
#include "ktl/system/fs.hpp"
#include "ktl/system/path.hpp"
#include "ktl/system/sys/backtrace/os.hpp"
#include "ktl/system/sys/env/unix.hpp"

namespace ktl::symbolize {

using sys::backtrace::Mmap;

namespace {

constexpr usize MAPPINGS_CACHE_SIZE = 4;

// A program header's range as the file states it; the library's bias must be added to get a
// runtime address.
struct LibrarySegment {
  usize stated_virtual_memory_address;
  usize len;
};
struct Library {
  PathBuf name;
  Vec<LibrarySegment> segments;
  // Runtime address minus stated address: with bias 0x4000, runtime address 0x5010 is looked up as
  // 0x1010.
  usize bias;
};

// Dropped in reverse order: the context, then the file mapping, then the
// stash.
struct Mapping {
  Stash stash;
  Option<Mmap> map;
  // Holds objects whose slices point into `map` and `stash`, so it must stay the last member.
  Box<Context> cx;
};
struct Entry {
  usize lib;
  Box<Mapping> mapping;  // boxed: reordering the list moves two words
};

// A range of runtime addresses, bias already added; `lib` indexes Cache::libraries.
struct SegmentRange {
  usize start, len, lib;
};

// The symbols of recently resolved addresses, one slot per address hash: a
// stack printed or captured again asks for the same return addresses. The
// symbols point into the mappings' data, so losing a mapping empties it.
struct FrameCache {
  static constexpr usize SLOTS = 256;
  struct Slot {
    usize addr = 0;
    usize lib = 0;  // ~0: outside every object (nothing found)
    bool used = false;
    Vec<Symbol> symbols;
  };
  Slot slots[SLOTS];

  static usize slot_of(usize addr) { return static_cast<usize>((u64(addr) * 0x9e3779b97f4a7c15ull) >> 56); }
  void clear() {
    for (Slot& s : slots) s.used = false;
  }
};

struct Cache {
  FrameCache frames;
  Vec<Library> libraries;
  Vec<SegmentRange> segments;  // by start address
  bool overlapping = false;
  // The initial value fails the bounds check in avma_to_svma, so no separate "unset" flag is
  // needed. It is mutable because lookups take the cache as const.
  mutable usize last_segment = ~usize(0);
  Vec<Entry> mappings;  // most recently used first, at most MAPPINGS_CACHE_SIZE
};

Cache* MAPPINGS_CACHE = nullptr;
u8 DEBUG_PATH_EXISTS = 0;  // 0 unknown, 1 a directory, 2 not
Vec<u8>* DEBUG_PATH_OVERRIDE = nullptr;
// Counts successful creations only, and reset_cache leaves it alone.
usize MAPPINGS_CREATED = 0;

Path path_of(Slice<const u8> b) { return Path::from_bytes(b); }
Slice<const u8> bytes_of(Path p) { return p.as_os_str().as_bytes(); }

Path debug_path() {
  if (DEBUG_PATH_OVERRIDE != nullptr) return path_of(DEBUG_PATH_OVERRIDE->as_slice());
  return Path("/usr/lib/debug");
}

bool debug_path_exists() {
  if (DEBUG_PATH_EXISTS == 0) DEBUG_PATH_EXISTS = debug_path().is_dir() ? 1 : 2;
  return DEBUG_PATH_EXISTS == 1;
}

// Length 0 is decided before memcmp, so an empty slice's pointer is never handed to it.
bool eq(Slice<const u8> a, Slice<const u8> b) {
  return a.len() == b.len() && (a.len() == 0 || ::memcmp(a.as_ptr(), b.as_ptr(), a.len()) == 0);
}

// BUILD_ID_PATH, the first byte as two hex digits, "/", the rest, ".debug":
// ab cd ef gives .../.build-id/ab/cdef.debug.
Option<PathBuf> locate_build_id(Slice<const u8> id) {
  // At least two bytes are needed: the first names the directory and the rest the file.
  if (id.len() < 2 || !debug_path_exists()) return None;
  static constexpr char HEX[] = "0123456789abcdef";
  Vec<u8> name;
  for (usize i = 0; i < id.len(); ++i) {
    name.push(HEX[id[i] >> 4]);
    name.push(HEX[id[i] & 15]);
    if (i == 0) name.push('/');
  }
  name.extend_from_slice(str(".debug").as_bytes());
  // The file itself is not checked here; new_debug returns None if it cannot be mapped.
  return debug_path().join(Path(".build-id")).join(path_of(name.as_slice()));
}

// For /usr/bin/tool with link name tool.debug, the candidates in order are /usr/bin/tool.debug,
// /usr/bin/.debug/tool.debug and /usr/lib/debug/usr/bin/tool.debug. The path is canonicalized
// first, so a symlinked object is searched for beside its real file.
Option<PathBuf> locate_debuglink(Path path, Slice<const u8> filename) {
  io::Result<PathBuf> canon = fs::canonicalize(path);
  if (canon.is_err()) return None;
  Option<Path> dir = canon.ok_ref().as_path().parent();
  if (dir.is_none()) return None;
  Path parent = dir.unwrap_unchecked();
  PathBuf first = parent.join(path_of(filename));
  // A link may name the object's own file, which would bring no new information, so that candidate
  // is skipped.
  if (!eq(bytes_of(first), bytes_of(canon.ok_ref())) && first.as_path().is_file()) return first;
  PathBuf second = parent.join(Path(".debug")).join(path_of(filename));
  if (second.as_path().is_file()) return second;
  if (debug_path_exists()) {
    // Leading slashes are dropped to make the directory relative, so it can be joined below the
    // debug root: /usr/bin becomes usr/bin.
    Slice<const u8> rel = bytes_of(parent);
    while (!rel.is_empty() && rel[0] == '/') rel = rel.slice_from(1);
    PathBuf third = debug_path().join(path_of(rel)).join(path_of(filename));
    if (third.as_path().is_file()) return third;
  }
  return None;
}

// A relative name is resolved against the real directory of the file that contains the link. When
// no such file exists, the build id is the fallback; the caller compares the build id of whatever
// is found.
Option<PathBuf> locate_debugaltlink(Path path, Slice<const u8> filename, Slice<const u8> build_id) {
  Path name = path_of(filename);
  if (name.is_absolute()) {
    if (name.is_file()) return PathBuf::from(name);
  } else {
    io::Result<PathBuf> canon = fs::canonicalize(path);
    if (canon.is_ok()) {
      Option<Path> dir = canon.ok_ref().as_path().parent();
      if (dir.is_some()) {
        PathBuf p = dir.unwrap_unchecked().join(name);
        if (p.as_path().is_file()) return p;
      }
    }
  }
  return locate_build_id(build_id);
}

// The path with ".dwp" added to its extension: /bin/tool gives
// /bin/tool.dwp and /lib/libx.so gives /lib/libx.so.dwp.
Option<Object> load_dwarf_package(Path path, Stash& stash) {
  PathBuf dwp = PathBuf::from(path);
  Option<ffi::OsStr> ext = path.extension();
  if (ext.is_some()) {
    ffi::OsString e = ffi::OsString::from(ext.unwrap_unchecked());
    e.push(ffi::OsStr(str(".dwp")));
    if (!dwp.set_extension(e.as_os_str())) return None;
  } else if (!dwp.set_extension(ffi::OsStr(str("dwp")))) {
    return None;
  }
  Option<Mmap> map = mmap_file(dwp.as_path());
  if (map.is_none()) return None;
  // The stash takes the mapping before parsing, so the object's slices point at bytes that outlive
  // this function.
  return Object::parse(stash.cache_mmap(std::move(map).unwrap_unchecked()));
}

// The compressed sections are inflated into the stash when the context is
// made; their stored bytes in the file's mapping need no memory after.
void drop_compressed(const Mmap& map, const Context& cx) {
  for (Slice<const u8> part : cx.object().compressed_data()) map.drop_pages(part);
}

Option<Mapping> new_debug(Path object_path, Path path) {
  Option<Mmap> map = mmap_file(path);
  if (map.is_none()) return None;
  Option<Object> obj = Object::parse(map.unwrap_unchecked().bytes());
  if (obj.is_none()) return None;
  Stash stash;
  Option<Object> sup = None;
  auto alt = obj.unwrap_unchecked().gnu_debugaltlink();
  if (alt.is_some()) {
    auto [filename, build_id] = alt.unwrap_unchecked();
    Option<PathBuf> sup_path = locate_debugaltlink(path, filename, build_id);
    if (sup_path.is_some()) {
      Option<Mmap> m = mmap_file(sup_path.unwrap_unchecked().as_path());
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
  drop_compressed(map.unwrap_unchecked(), *cx.unwrap_unchecked());
  return Mapping{std::move(stash), std::move(map), std::move(cx).unwrap_unchecked()};
}

Option<Mapping> create_mapping(const Library& lib) {
  Path path = lib.name.as_path();
  Option<Mmap> map = mmap_file(path);
  if (map.is_none()) return None;
  Option<Object> obj = Object::parse(map.unwrap_unchecked().bytes());
  if (obj.is_none()) return None;
  Option<Slice<const u8>> id = obj.unwrap_unchecked().build_id();
  if (id.is_some()) {
    Option<PathBuf> p = locate_build_id(id.unwrap_unchecked());
    if (p.is_some()) {
      Option<Mapping> m = new_debug(path, p.unwrap_unchecked().as_path());
      if (m.is_some()) return m;  // the object's own mapping goes
    }
  }
  auto link = obj.unwrap_unchecked().gnu_debuglink();
  if (link.is_some()) {
    // The CRC is not compared: a stale debug file is used as it is.
    Option<PathBuf> p = locate_debuglink(path, link.unwrap_unchecked().first);
    if (p.is_some()) {
      Option<Mapping> m = new_debug(path, p.unwrap_unchecked().as_path());
      if (m.is_some()) return m;
    }
  }
  Stash stash;
  Option<Object> dwp = load_dwarf_package(path, stash);
  Option<Box<Context>> cx = Context::create(stash, std::move(obj).unwrap_unchecked(), None, std::move(dwp));
  if (cx.is_none()) return None;
  drop_compressed(map.unwrap_unchecked(), *cx.unwrap_unchecked());
  return Mapping{std::move(stash), std::move(map), std::move(cx).unwrap_unchecked()};
}

struct Gather {
  Vec<Library>* libs;
  Option<Vec<MapsEntry>>* maps;
};

PathBuf current_exe_or_empty() {
  io::Result<ffi::OsString> exe = sys::env::unix::current_exe();
  if (exe.is_err()) return PathBuf();
  return PathBuf(std::move(exe).unwrap_unchecked());
}

// Picks the first maps entry that covers `base` and has a path; without one, the executable path
// from the system is used.
PathBuf infer_current_exe(const Option<Vec<MapsEntry>>& maps, usize base) {
  if (maps.is_some())
    for (const MapsEntry& e : maps.unwrap_unchecked())
      if (e.ip_matches(base) && !e.pathname.is_empty()) return PathBuf::from_vec(e.pathname.clone());
  return current_exe_or_empty();
}

// Chooses a name by position: bias 0 means the current executable, and a nameless first object is
// taken as the main program and named from the maps. A later nameless object keeps an empty path
// but is still listed.
void add_library(void* ctx, const sys::backtrace::LoadedObject& o) {
  auto* g = static_cast<Gather*>(ctx);
  Library lib{PathBuf(), Vec<LibrarySegment>(), o.addr};
  if (o.addr == 0) lib.name = current_exe_or_empty();
  else if (g->libs->is_empty() && (o.name == nullptr || o.name[0] == 0)) lib.name = infer_current_exe(*g->maps, o.addr);
  else if (o.name != nullptr)
    lib.name = PathBuf::from(Path::from_bytes(Slice<const u8>(reinterpret_cast<const u8*>(o.name), ::strlen(o.name))));
  const auto* ph = static_cast<const Elf64_Phdr*>(o.phdr);
  // Headers of every type are recorded, not just loadable ones; with_global drops the empty ones
  // and merges overlaps.
  for (u16 i = 0; i < o.phnum; ++i)
    lib.segments.push(LibrarySegment{static_cast<usize>(ph[i].p_vaddr), static_cast<usize>(ph[i].p_memsz)});
  g->libs->push(std::move(lib));
}

// Builds the cache only while the pointer is null, so a library loaded afterwards is not found
// until reset_cache has been called.
Cache& with_global() {
  if (MAPPINGS_CACHE == nullptr) {
    MAPPINGS_CACHE = ::new (alloc::exchange_malloc(sizeof(Cache), alignof(Cache))) Cache();
    Option<Vec<MapsEntry>> maps = parse_maps();
    Gather g{&MAPPINGS_CACHE->libraries, &maps};
    sys::backtrace::for_each_loaded_object(&add_library, &g);
    // The segments as disjoint ranges (one library's headers overlap each
    // other and merge); ranges of two libraries that overlap leave the
    // lookup to the scan in library order.
    Cache& c = *MAPPINGS_CACHE;
    Vec<SegmentRange> all;
    for (usize i = 0; i < c.libraries.len(); ++i)
      for (const LibrarySegment& s : c.libraries[i].segments) {
        usize start = s.stated_virtual_memory_address + c.libraries[i].bias;
        // Drops empty ranges and those whose end wraps past the top of the address space, which
        // would break the end comparisons below.
        if (s.len != 0 && start + s.len > start) all.push(SegmentRange{start, s.len, i});
      }
    sort_unstable_by_key(all, [](const SegmentRange& r) { return r.start; });
    for (const SegmentRange& r : all) {
      if (!c.segments.is_empty()) {
        SegmentRange& last = c.segments[c.segments.len() - 1];
        usize last_end = last.start + last.len;
        // Sorting by start makes comparing with the last range enough. [0x1000, 0x3000) and
        // [0x2000, 0x5000) merge to length 0x2000 + 0x3000 - 0x1000 = 0x4000. Ranges that merely
        // touch stay separate.
        if (r.start < last_end) {
          if (r.lib != last.lib) c.overlapping = true;
          if (r.start + r.len > last_end) last.len = r.start + r.len - last.start;
          continue;
        }
      }
      c.segments.push(r);
    }
  }
  return *MAPPINGS_CACHE;
}

bool in_library(const Library& l, usize addr) {
  for (const LibrarySegment& s : l.segments) {
    usize start = s.stated_virtual_memory_address + l.bias;
    // The first test keeps the subtraction from wrapping, and comparing the distance avoids
    // computing an end that could overflow.
    if (start <= addr && addr - start < s.len) return true;
  }
  return false;
}

// The first library with a segment around addr: by bisection in the
// sorted segment table when no two segments overlap, else in order.
bool avma_to_svma(const Cache& c, usize addr, usize& lib, usize& svma) {
  if (!c.overlapping) {
    // The segment of the previous lookup first: a stack stays in a few objects.
    usize m = c.last_segment;
    if (m < c.segments.len() && c.segments[m].start <= addr && addr - c.segments[m].start < c.segments[m].len) {
      lib = c.segments[m].lib;
      svma = addr - c.libraries[lib].bias;
      return true;
    }
    // Counts the ranges starting at or before addr, so the candidate is the one before index i.
    // With starts 0x1000 and 0x5000, addr 0x2000 gives i = 1 and range 0, a hit only if that range
    // is longer than 0x1000. An i of 0 means addr lies below every range.
    usize i = partition_point(c.segments.as_slice(), [&](const SegmentRange& r) { return r.start <= addr; });
    if (i == 0 || addr - c.segments[i - 1].start >= c.segments[i - 1].len) return false;
    c.last_segment = i - 1;
    lib = c.segments[i - 1].lib;
    svma = addr - c.libraries[lib].bias;
    return true;
  }
  for (usize i = 0; i < c.libraries.len(); ++i) {
    if (in_library(c.libraries[i], addr)) {
      lib = i;
      svma = addr - c.libraries[i].bias;
      return true;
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
    return c.mappings[0].mapping.get();
  }
  Option<Mapping> m = create_mapping(c.libraries[lib]);
  if (m.is_none()) return nullptr;
  ++MAPPINGS_CREATED;
  if (c.mappings.len() == MAPPINGS_CACHE_SIZE) {
    (void)c.mappings.pop();
    c.frames.clear();
  }
  c.mappings.insert(0, Entry{lib, make_box<Mapping>(std::move(m).unwrap_unchecked())});
  return c.mappings[0].mapping.get();
}

}  // namespace

Option<Mmap> mmap_file(Path p) {
  io::Result<fs::File> f = fs::File::open(p);
  if (f.is_err()) return None;
  io::Result<fs::Metadata> meta = f.ok_ref().metadata();
  if (meta.is_err()) return None;
  // The mapping stays valid after the descriptor is closed.
  return Mmap::map_fd(f.ok_ref().as_raw_fd(), static_cast<usize>(meta.ok_ref().len()));
}

namespace {

// Moves lib's mapping to the front, as a lookup through it would.
void touch_mapping(Cache& c, usize lib) {
  for (usize i = 1; i < c.mappings.len(); ++i)
    if (c.mappings[i].lib == lib) {
      Entry e = c.mappings.remove(i);
      c.mappings.insert(0, std::move(e));
      return;
    }
}

// Resolves addr and records what was found into `out`.
void resolve_uncached(Cache& c, usize addr, usize& lib_out, Vec<Symbol>& out) {
  usize lib = 0, svma = 0;
  lib_out = ~usize(0);
  if (!avma_to_svma(c, addr, lib, svma)) return;
  Mapping* m = mapping_for_lib(c, lib);
  if (m == nullptr) return;
  lib_out = lib;
  bool any = false;
  Context& cx = *m->cx;
  cx.find_frames(m->stash, svma, [&](const FoundFrame& fr) {
    any = true;
    Symbol s{Symbol::Kind::Frame, svma, fr.name.is_some() ? fr.name : cx.object().search_symtab(svma), None, None, None};
    if (fr.location != nullptr) {
      const SourceLocation& l = *fr.location;
      s.filename = l.file, s.lineno = l.line, s.colno = l.column;
    }
    out.push(s);
  });
  if (any) return;
  Option<Slice<const u8>> name = cx.object().search_symtab(svma);
  if (name.is_some()) out.push(Symbol{Symbol::Kind::Symtab, svma, name, None, None, None});
}

}  // namespace

void resolve(usize ip, void (*f)(void* ctx, const Symbol& s), void* ctx) {
  usize addr = ip == 0 ? 0 : ip - 1;
  Cache& c = with_global();
  FrameCache::Slot& slot = c.frames.slots[FrameCache::slot_of(addr)];
  if (!slot.used || slot.addr != addr) {
    slot.used = false;
    slot.symbols.clear();
    usize lib = 0;
    resolve_uncached(c, addr, lib, slot.symbols);
    // A mapping created on the way may have emptied the cache.
    slot.addr = addr, slot.lib = lib, slot.used = true;
  } else if (slot.lib != ~usize(0)) {
    touch_mapping(c, slot.lib);
  }
  for (usize i = 0; i < slot.symbols.len(); ++i) f(ctx, slot.symbols[i]);
}

namespace detail {

void set_debug_path(Slice<const u8> dir) {
  if (DEBUG_PATH_OVERRIDE == nullptr)
    DEBUG_PATH_OVERRIDE = ::new (alloc::exchange_malloc(sizeof(Vec<u8>), alignof(Vec<u8>))) Vec<u8>();
  *DEBUG_PATH_OVERRIDE = Vec<u8>::from_slice(dir);
  // Forces the new directory to be probed. Mappings already cached keep the files they were built
  // from until reset_cache.
  DEBUG_PATH_EXISTS = 0;
}

void reset_cache() {
  if (MAPPINGS_CACHE == nullptr) return;
  // The cache was built with placement new, so it is destroyed by hand and freed with the same
  // size and alignment it was allocated with.
  MAPPINGS_CACHE->~Cache();
  alloc::box_free(MAPPINGS_CACHE, sizeof(Cache), alignof(Cache));
  MAPPINGS_CACHE = nullptr;
}

usize mapping_count() { return MAPPINGS_CACHE == nullptr ? 0 : MAPPINGS_CACHE->mappings.len(); }
usize mappings_created() { return MAPPINGS_CREATED; }

}  // namespace detail

}  // namespace ktl::symbolize
