#include "ktl/system/symbolize/dwarf.hpp"

#include <libdwarf/dwarf.h>
#include <libdwarf/libdwarf.h>
#include <string.h>


#include "ktl/foundation/slice/sort.hpp"
#include "ktl/heap/alloc.hpp"
#include "ktl/system/symbolize/libdwarf_calls.hpp"
#include "ktl/system/symbolize/line_table.hpp"
#include "ktl/system/symbolize/range_lists.hpp"
#include "ktl/system/sys/backtrace/os.hpp"

namespace ktl::symbolize {

namespace {

// The reader's entry points; set by the first Context::create that finds
// the library (every call below comes after one).
const outside::Libdwarf* LIBDWARF = nullptr;

// Pairs with del_obj of the same T: the size and alignment given here must be the ones handed back
// when the block is freed.
template <class T, class... A>
T* new_obj(A&&... args) {
  return ::new (alloc::exchange_malloc(sizeof(T), alignof(T))) T(std::forward<A>(args)...);
}
template <class T>
void del_obj(T* p) {
  if (p == nullptr) return;
  p->~T();
  alloc::box_free(p, sizeof(T), alignof(T));
}

// A libdwarf error slot that frees what it received.
class Err {
 public:
  explicit Err(Dwarf_Debug dbg) : dbg_(dbg) {}
  ~Err() { clear(); }
  // Clears the slot before lending it out, so one Err can serve a run of libdwarf calls without
  // leaking the error of an earlier one.
  Dwarf_Error* p() {
    clear();
    return &e_;
  }
  void clear() {
    if (e_ != nullptr) dwarf_dealloc_error(dbg_, e_);
    e_ = nullptr;
  }

 private:
  Dwarf_Debug dbg_;
  Dwarf_Error e_ = nullptr;
};

// A DIE that is freed when dropped.
class Die {
 public:
  Die() = default;
  explicit Die(Dwarf_Die d) : d_(d) {}
  Die(Die&& o) noexcept : d_(o.d_) { o.d_ = nullptr; }
  // Swapping hands the old DIE to the temporary on the right, which frees it at the end of the
  // statement. walk relies on this: the next sibling has already been read from the old DIE by
  // then.
  Die& operator=(Die&& o) noexcept {
    std::swap(d_, o.d_);
    return *this;
  }
  ~Die() {
    if (d_ != nullptr) dwarf_dealloc_die(d_);
  }
  Dwarf_Die get() const { return d_; }
  explicit operator bool() const { return d_ != nullptr; }

 private:
  Dwarf_Die d_ = nullptr;
};

// Sections are looked up by these exact names. A list may hold at most 19 names that are present,
// as Sections has 20 slots and the first is the null section; this one has 15 and the other two
// have 11 each.
constexpr const char* MAIN_SECTIONS[] = {
    ".debug_abbrev",   ".debug_addr",        ".debug_aranges", ".debug_info", ".debug_line",
    ".debug_line_str", ".debug_macinfo",     ".debug_macro",   ".debug_str",  ".debug_str_offsets",
    ".debug_types",    ".debug_loc",         ".debug_loclists", ".debug_ranges", ".debug_rnglists"};
constexpr const char* PACKAGE_SECTIONS[] = {
    ".debug_cu_index",      ".debug_tu_index",         ".debug_abbrev.dwo", ".debug_info.dwo",
    ".debug_line.dwo",      ".debug_str.dwo",          ".debug_str_offsets.dwo", ".debug_loc.dwo",
    ".debug_loclists.dwo",  ".debug_rnglists.dwo",     ".debug_types.dwo"};
constexpr const char* DWO_SECTIONS[] = {
    ".debug_abbrev.dwo", ".debug_info.dwo",     ".debug_line.dwo",     ".debug_macinfo.dwo",
    ".debug_macro.dwo",  ".debug_str.dwo",      ".debug_str_offsets.dwo", ".debug_types.dwo",
    ".debug_loc.dwo",    ".debug_loclists.dwo", ".debug_rnglists.dwo"};

}  // namespace

namespace detail {

// The object-access interface libdwarf reads through: named section bytes
// (already inflated), index 0 being the null section.
struct Sections {
  struct Sec {
    const char* name;
    const u8* data;
    u64 size;
  };
  Sec secs[20];
  usize n = 1;
  // Sections ktl reads itself and the reader never sees.
  Sec own[4];
  usize n_own = 0;
  Dwarf_Obj_Access_Methods methods;
  Dwarf_Obj_Access_Interface iface;

  static int info(void* obj, Dwarf_Half i, Dwarf_Obj_Access_Section* out, int* error) {
    auto* s = static_cast<Sections*>(obj);
    if (i >= s->n) {
      *error = 0;
      return DW_DLV_NO_ENTRY;
    }
    ::memset(out, 0, sizeof *out);
    out->type = i == 0 ? 0 : 1;  // SHT_NULL, SHT_PROGBITS
    out->size = s->secs[i].size;
    out->name = s->secs[i].name;
    return DW_DLV_OK;
  }
  // These three answers fix the reader to little-endian objects with 4-byte lengths and 8-byte
  // pointers, whatever the object itself says.
  static Dwarf_Endianness order(void*) { return DW_OBJECT_LSB; }
  static Dwarf_Small length_size(void*) { return 4; }
  static Dwarf_Small pointer_size(void*) { return 8; }
  static Dwarf_Unsigned count(void* obj) { return static_cast<Sections*>(obj)->n; }
  // The bytes are in memory already, so loading just lends the pointer; the cast is there because
  // libdwarf's signature is not const. The null section has no bytes and gives no entry.
  static int load(void* obj, Dwarf_Half i, Dwarf_Small** data, int* error) {
    auto* s = static_cast<Sections*>(obj);
    if (i >= s->n || i == 0) {
      *error = 0;
      return DW_DLV_NO_ENTRY;
    }
    *data = const_cast<Dwarf_Small*>(s->secs[i].data);
    return DW_DLV_OK;
  }

  Sections() {
    secs[0] = Sec{"", nullptr, 0};
    methods = Dwarf_Obj_Access_Methods{&info, &order, &length_size, &pointer_size, &count, &load, nullptr};
    // iface points back into this same object, so a Sections must not be copied or moved once
    // built. Dwarf is therefore created on the heap and handled by pointer.
    iface = Dwarf_Obj_Access_Interface{this, &methods};
  }
};

struct Dwarf {
  Sections sections;
  Dwarf_Debug dbg = nullptr;
  ~Dwarf() {
    // An error record of the finish itself would belong to the freed
    // instance: it is left alone.
    Dwarf_Error e = nullptr;
    if (dbg != nullptr) dwarf_object_finish(dbg, &e);
  }
};

struct Func {
  Option<Slice<const u8>> name;
  bool linkage;  // the name is a linkage name
  u32 call_file, call_line, call_column;
  usize end;  // one past the last descendant
  usize ranges_start, ranges_len;
  u64 lo_min, hi_max;  // the hull of the ranges: most misses stop here
  usize kids_start = 0, kids_len = 0;  // the ranges of the direct children, by address
};
using Range = AddrRange;
struct TopRange {
  u64 lo, hi;
  usize func;
};
// One line-table entry, stretched from its own address to that of the entry after it.
struct Row {
  u64 lo, hi;
  u32 file, line, column;
};

struct Unit {
  Dwarf_Off die_offset = 0;
  u16 version = 0;
  bool mangled_language = true;  // C++: plain names are not linkage names
  bool skeleton = false;
  u8 dwo_id[8] = {};
  Option<Slice<const u8>> comp_dir;
  Option<Slice<const u8>> dwo_name;

  bool loaded = false;
  Dwarf* split_own = nullptr;       // a .dwo file of this unit
  Dwarf_Debug split_dbg = nullptr;  // where its DIE tree lives
  Dwarf_Off split_offset = 0;
  u16 split_version = 0;
  Slice<const u8> split_rnglists;  // its range lists (a package: its contribution)
  Slice<const u8> split_str_offsets;  // its string offsets (likewise)
  Slice<const u8> split_strs;

  Vec<Row> rows;
  usize last_row = ~usize(0);  // the row of the previous lookup
  usize last_top = ~usize(0);  // the function range of the previous lookup
  u16 line_version = 0;  // of the line table: its file numbering
  Vec<Vec<u8>> line_files;
  Vec<Vec<u8>> call_files;  // a split unit's own table, when it has one
  Vec<Func> funcs;
  Vec<Range> ranges;
  Vec<TopRange> top;
  Vec<TopRange> kids;

  ~Unit() { del_obj(split_own); }
};

}  // namespace detail

using detail::Dwarf;
using detail::Func;
using detail::Range;
using detail::Row;
using detail::TopRange;
using detail::Unit;

namespace {

Slice<const u8> section_bytes(const Dwarf& d, const char* name) {
  for (usize i = 1; i < d.sections.n; ++i)
    if (::strcmp(d.sections.secs[i].name, name) == 0)
      return Slice<const u8>(d.sections.secs[i].data, d.sections.secs[i].size);
  for (usize i = 0; i < d.sections.n_own; ++i)
    if (::strcmp(d.sections.own[i].name, name) == 0)
      return Slice<const u8>(d.sections.own[i].data, d.sections.own[i].size);
  return Slice<const u8>();
}

// A split unit's indexed strings, read here: through the entry tied to
// the skeleton the reader applies the skeleton's string-offsets base to
// the split file's table, which gives another string for every unit but
// the first (and so answers that depend on what was looked up before).
struct StrTable {
  Slice<const u8> offsets;  // the unit's .debug_str_offsets.dwo contribution
  u64 base;                 // its header: 8 bytes in DWARF 5, none before
  Slice<const u8> strings;  // .debug_str.dwo
  Option<Slice<const u8>> at(u64 index) const {
    if (index > (u64(1) << 40) || base > offsets.len() || (offsets.len() - base) / 4 <= index) return None;
    u32 off;
    ::memcpy(&off, offsets.as_ptr() + base + index * 4, 4);
    if (off >= strings.len()) return None;
    const u8* p = strings.as_ptr() + off;
    const void* nul = ::memchr(p, 0, strings.len() - off);
    if (nul == nullptr) return None;
    return Slice<const u8>(p, static_cast<usize>(static_cast<const u8*>(nul) - p));
  }
};

bool is_strx(Dwarf_Half form) {
  return form == DW_FORM_strx || form == DW_FORM_strx1 || form == DW_FORM_strx2 || form == DW_FORM_strx3 ||
         form == DW_FORM_strx4 || form == DW_FORM_GNU_str_index;
}

// What the DIEs of one unit need for their ranges: the range-list
// sections and the unit's address table, both read by ktl itself (the
// reader is never handed range lists: its own loader of them breaks on
// corrupt unit lengths).
struct UnitRanges {
  AddrIndex addrs{Slice<const u8>(), 0};
  bool has_addrs = false;
  RangeSource src{Slice<const u8>(), 0, Slice<const u8>(), 0, nullptr};
  u16 version = 0;
  StrTable strs{Slice<const u8>(), 0, Slice<const u8>()};  // a split unit's strings
  bool has_strs = false;

  RangeSource source() const {
    RangeSource r = src;
    r.addrs = has_addrs ? &addrs : nullptr;
    return r;
  }
  // DW_AT_low_pc as an index into the address table.
  bool low_pc(Dwarf_Debug dbg, Dwarf_Die die, Dwarf_Addr& out) const {
    if (!has_addrs) return false;
    Err e(dbg);
    Dwarf_Attribute a;
    if (dwarf_attr(die, DW_AT_low_pc, &a, e.p()) != DW_DLV_OK) return false;
    Dwarf_Unsigned index = 0;
    int r = dwarf_get_debug_addr_index(a, &index, e.p());
    dwarf_dealloc_attribute(a);
    if (r != DW_DLV_OK) return false;
    u64 v = 0;
    if (!addrs.at(index, v)) return false;
    out = v;
    return true;
  }
};

// A null pointer means no string, while an empty string stays a present, zero-length one. The
// result points into the caller's memory.
Option<Slice<const u8>> cstr_bytes(const char* s) {
  if (s == nullptr) return None;
  return Slice<const u8>(reinterpret_cast<const u8*>(s), ::strlen(s));
}

// The leading units of a .debug_info section whose headers are sound:
// the unit fits in the section, the version is 2 to 5, addresses are 8
// bytes and the abbreviations start inside their section. The reader is
// handed only those; it trusts these fields and loops or reads outside
// the section on bad ones.
u64 sound_units_prefix(Slice<const u8> info, u64 abbrev_len) {
  const u8* p = info.as_ptr();
  u64 n = info.len(), pos = 0;
  while (pos < n) {
    if (n - pos < 11) break;
    u32 len32;
    ::memcpy(&len32, p + pos, 4);
    u64 len = len32, head = 4, off_size = 4;
    if (len32 == 0xffffffff) {
      if (n - pos < 23) break;
      ::memcpy(&len, p + pos + 4, 8);
      head = 12, off_size = 8;
    } else if (len32 >= 0xfffffff0) {
      break;
    }
    if (len > n - pos - head || len < 2 + off_size + 1) break;
    const u8* u = p + pos + head;
    u16 version;
    ::memcpy(&version, u, 2);
    u64 abbrev = 0;
    u8 addr_size = 0;
    if (version == 5) {
      if (len < 2 + 2 + off_size) break;
      u8 unit_type = u[2];
      addr_size = u[3];
      if (unit_type < 1 || unit_type > 6) break;
      ::memcpy(&abbrev, u + 4, off_size);
    } else if (version >= 2 && version <= 4) {
      ::memcpy(&abbrev, u + 2, off_size);
      addr_size = u[2 + off_size];
    } else {
      break;
    }
    if (addr_size != 8 || abbrev >= abbrev_len) break;
    pos += head + len;
  }
  return pos;
}

// Range lists are read by ktl; location lists, macros, type units and the
// address-range index are not needed for frames and stay away from the
// reader, which then cannot trip over them.
bool read_by_ktl(const char* name) {
  return ::strcmp(name, ".debug_ranges") == 0 || ::strcmp(name, ".debug_rnglists") == 0 ||
         ::strcmp(name, ".debug_rnglists.dwo") == 0;
}
bool handed_to_reader(const char* name) {
  for (const char* skip : {".debug_loc", ".debug_loclists", ".debug_macinfo", ".debug_macro", ".debug_aranges",
                           ".debug_types", ".debug_loc.dwo", ".debug_loclists.dwo", ".debug_macinfo.dwo",
                           ".debug_macro.dwo", ".debug_types.dwo", ".debug_tu_index"})
    if (::strcmp(name, skip) == 0) return false;
  return true;
}

Dwarf* open_dwarf(Stash& stash, const Object& obj, const char* const* names, usize count, bool& empty) {
  Dwarf* d = new_obj<Dwarf>();
  for (usize i = 0; i < count; ++i) {
    const char* name = names[i];
    // Not even inflated when nobody reads it.
    if (!read_by_ktl(name) && !handed_to_reader(name)) continue;
    Option<Slice<const u8>> s = obj.section(stash, str::from_utf8_unchecked(name, ::strlen(name)));
    if (s.is_none() || s.unwrap_unchecked().is_empty()) continue;
    detail::Sections::Sec sec{name, s.unwrap_unchecked().as_ptr(), s.unwrap_unchecked().len()};
    if (read_by_ktl(name)) {
      if (d->sections.n_own < 4) d->sections.own[d->sections.n_own++] = sec;
    } else if (handed_to_reader(name) && d->sections.n < 20) {
      d->sections.secs[d->sections.n++] = sec;
    }
  }
  for (usize i = 1; i < d->sections.n; ++i) {
    detail::Sections::Sec& sec = d->sections.secs[i];
    if (::strcmp(sec.name, ".debug_info") == 0 || ::strcmp(sec.name, ".debug_info.dwo") == 0) {
      bool dwo = sec.name[11] == '.';
      sec.size = sound_units_prefix(Slice<const u8>(sec.data, sec.size),
                                    section_bytes(*d, dwo ? ".debug_abbrev.dwo" : ".debug_abbrev").len());
    }
  }
  Dwarf_Error e = nullptr;
  int r = dwarf_object_init_b(&d->sections.iface, nullptr, nullptr, DW_GROUPNUMBER_ANY, &d->dbg, &e);
  if (e != nullptr) dwarf_dealloc_error(nullptr, e);
  empty = r == DW_DLV_NO_ENTRY;
  if (r != DW_DLV_OK) {
    d->dbg = nullptr;
    del_obj(d);
    return nullptr;
  }
  return d;
}

Option<u64> attr_udata(Dwarf_Debug dbg, Dwarf_Die die, Dwarf_Half at) {
  Err e(dbg);
  Dwarf_Attribute a;
  if (dwarf_attr(die, at, &a, e.p()) != DW_DLV_OK) return None;
  Dwarf_Unsigned v = 0;
  Dwarf_Half form = 0;
  dwarf_whatform(a, &form, e.p());
  int r = DW_DLV_ERROR;
  if (form == DW_FORM_implicit_const) {
    // The value sits in the abbreviation; the reader gives it only as signed.
    Dwarf_Signed sv = 0;
    r = dwarf_formsdata(a, &sv, e.p());
    v = static_cast<Dwarf_Unsigned>(sv);
  } else {
    r = dwarf_formudata(a, &v, e.p());
  }
  if (r != DW_DLV_OK) {  // section offsets
    Dwarf_Off off = 0;
    r = dwarf_global_formref(a, &off, e.p());
    v = off;
  }
  dwarf_dealloc_attribute(a);
  if (r != DW_DLV_OK) return None;
  return v;
}

constexpr Dwarf_Half FORM_GNU_STRP_ALT = 0x1f21, FORM_GNU_REF_ALT = 0x1f20;

// Strings of the supplementary file come through the debug entry tied to
// this one; without it there is no string (the reader would hand out a
// placeholder text).
Option<Slice<const u8>> attr_string(Dwarf_Debug dbg, Dwarf_Die die, Dwarf_Half at, const StrTable* strx = nullptr) {
  Err e(dbg);
  Dwarf_Attribute a;
  if (dwarf_attr(die, at, &a, e.p()) != DW_DLV_OK) return None;
  Dwarf_Half form = 0;
  dwarf_whatform(a, &form, e.p());
  if (strx != nullptr && is_strx(form)) {
    Dwarf_Unsigned index = 0;
    int r = dwarf_get_debug_str_index(a, &index, e.p());
    dwarf_dealloc_attribute(a);
    if (r != DW_DLV_OK) return None;
    return strx->at(index);
  }
  if (form == FORM_GNU_STRP_ALT || form == DW_FORM_strp_sup) {
    Dwarf_Debug tied = nullptr;
    if (dwarf_get_tied_dbg(dbg, &tied, e.p()) != DW_DLV_OK || tied == nullptr) {
      dwarf_dealloc_attribute(a);
      return None;
    }
  }
  char* s = nullptr;
  int r = dwarf_formstring(a, &s, e.p());
  dwarf_dealloc_attribute(a);
  if (r != DW_DLV_OK) return None;
  return cstr_bytes(s);
}

// A reference and whether it points into the supplementary file.
struct Ref {
  Dwarf_Off off;
  bool alt;
};
Option<Ref> attr_ref(Dwarf_Debug dbg, Dwarf_Die die, Dwarf_Half at) {
  Err e(dbg);
  Dwarf_Attribute a;
  if (dwarf_attr(die, at, &a, e.p()) != DW_DLV_OK) return None;
  Dwarf_Half form = 0;
  dwarf_whatform(a, &form, e.p());
  // An alternate offset is meaningless in the current file, so the flag travels with it and
  // die_name picks the reader to follow it in.
  bool alt = form == FORM_GNU_REF_ALT || form == DW_FORM_ref_sup4 || form == DW_FORM_ref_sup8;
  Dwarf_Off off = 0;
  int r = dwarf_global_formref(a, &off, e.p());
  // If the offset call refuses an alternate form, the raw value is taken as the offset. Other
  // forms get no second try.
  if (r != DW_DLV_OK && alt) {
    Dwarf_Unsigned v = 0;
    r = dwarf_formudata(a, &v, e.p());
    off = v;
  }
  dwarf_dealloc_attribute(a);
  if (r != DW_DLV_OK) return None;
  return Ref{off, alt};
}

// The function's linkage name, else its name, through its
// DW_AT_abstract_origin and DW_AT_specification links.
Option<Slice<const u8>> die_name(Dwarf_Debug dbg, Dwarf_Die die, bool& linkage, Dwarf_Debug alt,
                                 const StrTable* strx, int depth = 0) {
  for (Dwarf_Half at : {Dwarf_Half(DW_AT_linkage_name), Dwarf_Half(DW_AT_MIPS_linkage_name)}) {
    Option<Slice<const u8>> n = attr_string(dbg, die, at, strx);
    linkage = true;
    if (n.is_some()) return n;
  }
  linkage = false;
  Option<Slice<const u8>> plain = attr_string(dbg, die, DW_AT_name, strx);
  if (depth < 8) {
    for (Dwarf_Half at : {Dwarf_Half(DW_AT_abstract_origin), Dwarf_Half(DW_AT_specification)}) {
      Option<Ref> ref = attr_ref(dbg, die, at);
      if (ref.is_none()) continue;
      Dwarf_Debug in = ref.unwrap_unchecked().alt ? alt : dbg;
      if (in == nullptr) continue;
      Err e(in);
      Dwarf_Die other;
      if (dwarf_offdie_b(in, ref.unwrap_unchecked().off, true, &other, e.p()) != DW_DLV_OK) continue;
      Die held(other);
      bool inner = false;
      Option<Slice<const u8>> n = die_name(in, other, inner, alt, in == dbg ? strx : nullptr, depth + 1);
      if (n.is_some() && (inner || plain.is_none())) {
        linkage = inner;
        return n;
      }
    }
  }
  return plain;
}

// The range context of a unit of the main file (a skeleton included).
UnitRanges main_unit_ranges(const Dwarf& main, Dwarf_Debug dbg, Dwarf_Die cu, u16 version) {
  UnitRanges ur;
  ur.version = version;
  Option<u64> addr_base = attr_udata(dbg, cu, DW_AT_addr_base);
  if (addr_base.is_none()) addr_base = attr_udata(dbg, cu, DW_AT_GNU_addr_base);
  if (addr_base.is_some()) {
    ur.addrs = AddrIndex{section_bytes(main, ".debug_addr"), addr_base.unwrap_unchecked()};
    ur.has_addrs = true;
  }
  ur.src.rnglists = section_bytes(main, ".debug_rnglists");
  // Without DW_AT_rnglists_base, the table right after a 32-bit header.
  ur.src.rnglists_base = attr_udata(dbg, cu, DW_AT_rnglists_base).unwrap_or(12);
  ur.src.ranges = section_bytes(main, ".debug_ranges");
  return ur;
}

// The address ranges of a DIE (low/high pc or its range list).
void die_ranges(Dwarf_Debug dbg, Dwarf_Die die, u64 base, Vec<Range>& out, const UnitRanges& ur) {
  Err e(dbg);
  Dwarf_Addr lo = 0, hi = 0;
  Dwarf_Half form = 0;
  enum Dwarf_Form_Class cls = DW_FORM_CLASS_UNKNOWN;
  bool have_lo = dwarf_lowpc(die, &lo, e.p()) == DW_DLV_OK || ur.low_pc(dbg, die, lo);
  if (have_lo && dwarf_highpc_b(die, &hi, &form, &cls, e.p()) == DW_DLV_OK) {
    if (cls == DW_FORM_CLASS_CONSTANT) hi = hi + lo < lo ? ~u64(0) : hi + lo;
    if (hi > lo) out.push(Range{lo, hi});
    return;
  }
  Dwarf_Attribute a;
  if (dwarf_attr(die, DW_AT_ranges, &a, e.p()) != DW_DLV_OK) return;
  dwarf_whatform(a, &form, e.p());
  Dwarf_Unsigned value = 0;
  bool ok = false;
  if (form == DW_FORM_sec_offset) {
    Dwarf_Off off = 0;
    ok = dwarf_global_formref(a, &off, e.p()) == DW_DLV_OK;
    value = off;
  } else {
    ok = dwarf_formudata(a, &value, e.p()) == DW_DLV_OK;
  }
  dwarf_dealloc_attribute(a);
  if (!ok) return;
  RangeSource src = ur.source();
  if (form == DW_FORM_rnglistx) {
    Option<u64> off = rnglist_offset(src, value);
    if (off.is_some()) read_rnglist(src, off.unwrap_unchecked(), base, out);
  } else if (ur.version >= 5) {
    read_rnglist(src, value, base, out);
  } else {
    read_ranges(src, value, base, out);
  }
}

// Copies a unit's file table in libdwarf's order, so that file_at can index it. A null name
// becomes an empty entry instead of being left out, as a gap would shift the later indexes. On
// failure the table is empty.
Vec<Vec<u8>> src_files(Dwarf_Debug dbg, Dwarf_Die cu) {
  Vec<Vec<u8>> out;
  Err e(dbg);
  char** files = nullptr;
  Dwarf_Signed count = 0;
  if (dwarf_srcfiles(cu, &files, &count, e.p()) != DW_DLV_OK) return out;
  for (Dwarf_Signed i = 0; i < count; ++i) {
    out.push(Vec<u8>::from_slice(cstr_bytes(files[i]).unwrap_or(Slice<const u8>())));
    dwarf_dealloc(dbg, files[i], DW_DLA_STRING);
  }
  dwarf_dealloc(dbg, files, DW_DLA_LIST);
  return out;
}

void load_rows(const Dwarf& main, Dwarf_Die cu, Unit& u) {
  Dwarf_Debug dbg = main.dbg;
  Err e(dbg);
  Dwarf_Unsigned version = 0;
  Dwarf_Small tables = 0;
  Dwarf_Line_Context lctx = nullptr;
  if (dwarf_srclines_b(cu, &version, &tables, &lctx, e.p()) != DW_DLV_OK) return;
  u.line_version = static_cast<u16>(version);
  // A version-5 table's files and file registers come from its own bytes
  // (see line_table.hpp); the reader's rows serve when they agree on the
  // rows' addresses.
  LineFiles own;
  Dwarf_Unsigned table_offset = 0;
  bool own_files = version == 5 && dwarf_srclines_table_offset(lctx, &table_offset, e.p()) == DW_DLV_OK &&
                   read_line_files(section_bytes(main, ".debug_line"), table_offset,
                                   LineStrings{section_bytes(main, ".debug_line_str"), section_bytes(main, ".debug_str")},
                                   own);
  Dwarf_Line* lines = nullptr;
  Dwarf_Signed count = 0;
  if (tables != 0 && dwarf_srclines_from_linecontext(lctx, &lines, &count, e.p()) == DW_DLV_OK) {
    if (own_files && own.rows.len() != static_cast<usize>(count)) own_files = false;
    for (Dwarf_Signed i = 0; own_files && i < count; ++i) {
      Dwarf_Addr a = 0;
      dwarf_lineaddr(lines[i], &a, e.p());
      own_files = a == own.rows[static_cast<usize>(i)].addr;
    }
    u.rows.reserve(static_cast<usize>(count));
    for (Dwarf_Signed i = 0; i + 1 < count; ++i) {
      Dwarf_Bool end = false;
      dwarf_lineendsequence(lines[i], &end, e.p());
      if (end) {
        // The reader also reports rows marked epilogue_begin as ends of
        // sequence; a true end carries no such mark.
        Dwarf_Bool prologue_end = false, epilogue_begin = false;
        Dwarf_Unsigned isa = 0, discriminator = 0;
        if (dwarf_prologue_end_etc(lines[i], &prologue_end, &epilogue_begin, &isa, &discriminator, e.p()) !=
                DW_DLV_OK ||
            !epilogue_begin)
          continue;
      }
      Dwarf_Addr a = 0, b = 0;
      Dwarf_Unsigned line = 0, col = 0, file = 0;
      dwarf_lineaddr(lines[i], &a, e.p());
      dwarf_lineaddr(lines[i + 1], &b, e.p());
      if (b <= a) continue;
      dwarf_lineno(lines[i], &line, e.p());
      dwarf_lineoff_b(lines[i], &col, e.p());
      if (own_files)
        file = own.rows[static_cast<usize>(i)].file;
      else
        dwarf_line_srcfileno(lines[i], &file, e.p());
      u.rows.push(Row{a, b, static_cast<u32>(file), static_cast<u32>(line), static_cast<u32>(col)});
    }
    sort_unstable_by_key(u.rows, [](const Row& r) { return r.lo; });
  }
  dwarf_srclines_dealloc_b(lctx);
  u.line_files = own_files ? std::move(own.names) : src_files(dbg, cu);
}

// The walk passes over DIEs with these tags together with all they contain, which spares it large
// type trees.
bool is_type_tag(Dwarf_Half tag) {
  switch (tag) {
    case DW_TAG_structure_type: case DW_TAG_class_type: case DW_TAG_union_type:
    case DW_TAG_enumeration_type: case DW_TAG_base_type: case DW_TAG_typedef:
    case DW_TAG_pointer_type: case DW_TAG_const_type: case DW_TAG_formal_parameter:
    case DW_TAG_variable: case DW_TAG_template_type_parameter: case DW_TAG_template_value_parameter:
      return true;
    default: return false;
  }
}

// `budget` counts the DIEs still to visit: every DIE takes at least one
// byte, so a well-formed tree never runs out, while sibling links that go
// backwards or skip into other subtrees cannot make the walk endless.
void walk(Dwarf_Debug dbg, Dwarf_Die parent, u64 base, Unit& u, bool in_func, int depth, const UnitRanges& ur,
          Dwarf_Debug alt, u64& budget) {
  if (depth > 64) return;
  Err e(dbg);
  Dwarf_Die c;
  if (dwarf_child(parent, &c, e.p()) != DW_DLV_OK) return;
  Die cur(c);
  Dwarf_Off at = 0;
  if (dwarf_dieoffset(cur.get(), &at, e.p()) != DW_DLV_OK) return;
  while (cur) {
    if (budget == 0) return;
    --budget;
    Dwarf_Half tag = 0;
    dwarf_tag(cur.get(), &tag, e.p());
    if (!is_type_tag(tag)) {
      usize me = ~usize(0);
      if (tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine) {
        usize start = u.ranges.len();
        die_ranges(dbg, cur.get(), base, u.ranges, ur);
        if (u.ranges.len() > start) {
          me = u.funcs.len();
          bool linkage = false;
          Option<Slice<const u8>> name = die_name(dbg, cur.get(), linkage, alt, ur.has_strs ? &ur.strs : nullptr);
          Func f{name, linkage, 0, 0, 0, 0, start, u.ranges.len() - start, ~u64(0), 0};
          for (usize i = start; i < u.ranges.len(); ++i) {
            if (u.ranges[i].lo < f.lo_min) f.lo_min = u.ranges[i].lo;
            if (u.ranges[i].hi > f.hi_max) f.hi_max = u.ranges[i].hi;
          }
          if (tag == DW_TAG_inlined_subroutine) {
            f.call_file = static_cast<u32>(attr_udata(dbg, cur.get(), DW_AT_call_file).unwrap_or(0));
            f.call_line = static_cast<u32>(attr_udata(dbg, cur.get(), DW_AT_call_line).unwrap_or(0));
            f.call_column = static_cast<u32>(attr_udata(dbg, cur.get(), DW_AT_call_column).unwrap_or(0));
          }
          u.funcs.push(std::move(f));
          if (!in_func)
            for (usize i = start; i < u.ranges.len(); ++i)
              u.top.push(TopRange{u.ranges[i].lo, u.ranges[i].hi, me});
        }
      }
      walk(dbg, cur.get(), base, u, in_func || me != ~usize(0), depth + 1, ur, alt, budget);
      if (me != ~usize(0)) u.funcs[me].end = u.funcs.len();
    }
    Dwarf_Die next;
    if (dwarf_siblingof_b(dbg, cur.get(), true, &next, e.p()) != DW_DLV_OK) break;
    cur = Die(next);
    // A sibling lies after its DIE: a link back (or to itself) ends the level.
    Dwarf_Off next_at = 0;
    if (dwarf_dieoffset(cur.get(), &next_at, e.p()) != DW_DLV_OK || next_at <= at) break;
    at = next_at;
  }
}

Option<Die> die_at(Dwarf_Debug dbg, Dwarf_Off off) {
  Err e(dbg);
  Dwarf_Die d;
  if (dwarf_offdie_b(dbg, off, true, &d, e.p()) != DW_DLV_OK) return None;
  return Die(d);
}

bool contains(const Unit& u, const Func& f, u64 addr) {
  if (addr < f.lo_min || addr >= f.hi_max) return false;
  // With a single range the hull is that range, and the test above has already settled the answer.
  if (f.ranges_len == 1) return true;
  for (usize i = 0; i < f.ranges_len; ++i) {
    const Range& r = u.ranges[f.ranges_start + i];
    if (r.lo <= addr && addr < r.hi) return true;
  }
  return false;
}

const Vec<u8>* file_at(const Vec<Vec<u8>>& files, u16 version, u32 index) {
  // Version 5 numbers files from 0, earlier versions from 1 with 0 meaning none. Index 1 is thus
  // files[1] in version 5 but files[0] in version 4, and the no-file case becomes an index that
  // fails the bounds test.
  usize i = version >= 5 ? index : index == 0 ? ~usize(0) : index - 1;
  if (i >= files.len()) return nullptr;
  return &files[i];
}

// A location as plain fields; the callback's view is built once, in place.
struct Loc {
  bool known = false;
  const Vec<u8>* file = nullptr;
  u32 line = 0, column = 0;
};
// Builds the callback's view on the stack, so the frame and its location are valid just during the
// call. A file, line or column that is missing or zero is passed as None.
void emit(Option<Slice<const u8>> name, const Loc& l, void (*cb)(void*, const FoundFrame&), void* ctx) {
  if (!l.known) {
    FoundFrame f{name, nullptr};
    cb(ctx, f);
    return;
  }
  SourceLocation sl{None, None, None};
  if (l.file != nullptr) sl.file = Slice<const u8>(l.file->as_ptr(), l.file->len());
  if (l.line != 0) sl.line = l.line;
  if (l.column != 0) sl.column = l.column;
  FoundFrame f{name, &sl};
  cb(ctx, f);
}


}  // namespace

// The package's unit index, checked before the reader follows it: the
// header and tables lie inside the section, every row number is in range
// and every contribution lies inside its section. (The reader trusts
// these offsets.) An index that fails makes the package unreadable.
bool unit_index_is_sound(const Dwarf& package) {
  Slice<const u8> idx = section_bytes(package, ".debug_cu_index");
  if (idx.is_empty()) return true;
  const u8* p = idx.as_ptr();
  usize n = idx.len();
  if (n < 16) return false;
  u32 version, columns, units, slots;
  ::memcpy(&version, p, 4);
  ::memcpy(&columns, p + 4, 4);
  ::memcpy(&units, p + 8, 4);
  ::memcpy(&slots, p + 12, 4);
  bool v5 = (version & 0xffff) == 5;
  if (!v5 && version != 2) return false;
  if (columns == 0 || columns > 16 || units > slots || slots > (u32(1) << 24) || (slots & (slots - 1)) != 0)
    return false;
  u64 hashes = 16, rows = hashes + u64(slots) * 8, heads = rows + u64(slots) * 4;
  u64 offsets = heads + u64(columns) * 4, sizes = offsets + u64(units) * columns * 4;
  if (sizes + u64(units) * columns * 4 > n) return false;
  for (u32 i = 0; i < slots; ++i) {
    u32 row;
    ::memcpy(&row, p + rows + u64(i) * 4, 4);
    if (row > units) return false;
  }
  static constexpr const char* V5_NAMES[] = {nullptr, ".debug_info.dwo", nullptr, ".debug_abbrev.dwo",
                                             ".debug_line.dwo", ".debug_loclists.dwo", ".debug_str_offsets.dwo",
                                             ".debug_macro.dwo", ".debug_rnglists.dwo"};
  static constexpr const char* V2_NAMES[] = {nullptr, ".debug_info.dwo", ".debug_types.dwo", ".debug_abbrev.dwo",
                                             ".debug_line.dwo", ".debug_loc.dwo", ".debug_str_offsets.dwo",
                                             ".debug_macinfo.dwo", ".debug_macro.dwo"};
  for (u32 c = 0; c < columns; ++c) {
    u32 id;
    ::memcpy(&id, p + heads + u64(c) * 4, 4);
    if (id == 0 || id > 8 || (v5 && id == 2)) return false;
    const char* name = v5 ? V5_NAMES[id] : V2_NAMES[id];
    u64 limit = section_bytes(package, name).len();
    bool seen = limit != 0 || ::strcmp(name, ".debug_info.dwo") == 0 || ::strcmp(name, ".debug_abbrev.dwo") == 0;
    if (!seen) continue;  // a section the reader is not handed
    for (u32 r = 0; r < units; ++r) {
      u32 off, size;
      ::memcpy(&off, p + offsets + (u64(r) * columns + c) * 4, 4);
      ::memcpy(&size, p + sizes + (u64(r) * columns + c) * 4, 4);
      if (u64(off) + size > limit) return false;
    }
  }
  return true;
}

Option<Box<Context>> Context::create(Stash& stash, Object object, Option<Object> sup, Option<Object> package) {
  Box<Context> ctx = make_box<Context>(std::move(object));
  ctx->sup_ = std::move(sup);
  // Without the reader, the symbol table still serves.
  if (LIBDWARF == nullptr) LIBDWARF = outside::libdwarf();
  if (LIBDWARF == nullptr) return ctx;
  bool empty = false;
  ctx->main_ = open_dwarf(stash, ctx->object_, MAIN_SECTIONS, sizeof MAIN_SECTIONS / sizeof *MAIN_SECTIONS, empty);
  if (ctx->main_ == nullptr && !empty) return None;
  if (ctx->sup_.is_some() && ctx->main_ != nullptr) {
    // The supplementary file's strings reach the main entry through the
    // tie; its DIEs are read from its own entry.
    bool sempty = false;
    ctx->sup_dwarf_ = open_dwarf(stash, ctx->sup_.unwrap_unchecked(), MAIN_SECTIONS,
                                 sizeof MAIN_SECTIONS / sizeof *MAIN_SECTIONS, sempty);
    if (ctx->sup_dwarf_ != nullptr) {
      Err e(ctx->main_->dbg);
      dwarf_set_tied_dbg(ctx->main_->dbg, ctx->sup_dwarf_->dbg, e.p());
    }
  }
  if (package.is_some()) {
    ctx->package_obj_ = std::move(package);
    bool pempty = false;
    ctx->package_ = open_dwarf(stash, ctx->package_obj_.unwrap_unchecked(), PACKAGE_SECTIONS,
                               sizeof PACKAGE_SECTIONS / sizeof *PACKAGE_SECTIONS, pempty);
    if (ctx->package_ == nullptr && !pempty) return None;
    if (ctx->package_ != nullptr && !unit_index_is_sound(*ctx->package_)) return None;
    // Not tied to the skeletons' entry: ktl reads split units' indexed
    // addresses, strings and range lists itself, and through a tie the
    // reader searches every unit of the main file for each of them (on a
    // corrupt main file, for ever).
  }
  if (ctx->main_ == nullptr) return ctx;

  // Every unit and its address ranges, once.
  Dwarf_Debug dbg = ctx->main_->dbg;
  Err e(dbg);
  for (;;) {
    Dwarf_Unsigned len = 0, typeoff = 0, next = 0;
    Dwarf_Half version = 0, asz = 0, lsz = 0, esz = 0, cu_type = 0;
    Dwarf_Off abbr = 0;
    Dwarf_Sig8 sig;
    ::memset(&sig, 0, sizeof sig);
    if (dwarf_next_cu_header_d(dbg, true, &len, &version, &abbr, &asz, &lsz, &esz, &sig, &typeoff, &next,
                               &cu_type, e.p()) != DW_DLV_OK)
      break;
    Dwarf_Die cu_raw;
    if (dwarf_siblingof_b(dbg, nullptr, true, &cu_raw, e.p()) != DW_DLV_OK) continue;
    Die cu(cu_raw);
    Unit* u = new_obj<Unit>();
    Dwarf_Off off = 0;
    dwarf_dieoffset(cu.get(), &off, e.p());
    u->die_offset = off;
    u->version = version;
    u->comp_dir = attr_string(dbg, cu.get(), DW_AT_comp_dir);
    u64 lang = attr_udata(dbg, cu.get(), DW_AT_language).unwrap_or(DW_LANG_C_plus_plus);
    u->mangled_language = lang == DW_LANG_C_plus_plus || lang == DW_LANG_C_plus_plus_03 ||
                          lang == DW_LANG_C_plus_plus_11 || lang == DW_LANG_C_plus_plus_14;
    Option<Slice<const u8>> dwo = attr_string(dbg, cu.get(), DW_AT_dwo_name);
    if (dwo.is_none()) dwo = attr_string(dbg, cu.get(), DW_AT_GNU_dwo_name);
    if (cu_type == DW_UT_skeleton || dwo.is_some()) {
      u->skeleton = true;
      u->dwo_name = dwo;
      if (cu_type == DW_UT_skeleton) {
        ::memcpy(u->dwo_id, sig.signature, 8);
      } else {
        u64 id = attr_udata(dbg, cu.get(), DW_AT_GNU_dwo_id).unwrap_or(0);
        ::memcpy(u->dwo_id, &id, 8);
      }
    }
    Dwarf_Addr base = 0;
    if (dwarf_lowpc(cu.get(), &base, e.p()) != DW_DLV_OK) base = 0;
    Vec<Range> rs;
    die_ranges(dbg, cu.get(), base, rs, main_unit_ranges(*ctx->main_, dbg, cu.get(), version));
    usize index = ctx->units_.len();
    ctx->units_.push(u);
    for (const Range& r : rs) ctx->ranges_.push(UnitRange{r.lo, r.hi, index});
  }
  sort_unstable_by_key(ctx->ranges_, [](const UnitRange& r) { return r.lo; });
  return ctx;
}

Context::~Context() {
  // A unit may own a .dwo reader that is tied to main_, as the package is, so both are freed
  // before main_.
  for (Unit* u : units_) del_obj(u);
  del_obj(package_);
  del_obj(sup_dwarf_);
  del_obj(main_);
}

namespace {


// The split unit of a skeleton: from the package when it holds that id,
// else from its .dwo file. False when neither is there.
bool handle_split_dwarf(Dwarf* package, Stash& stash, Unit& u) {
  Dwarf_Sig8 sig;
  ::memcpy(sig.signature, u.dwo_id, 8);
  if (package != nullptr) {
    Err e(package->dbg);
    Dwarf_Die d;
    if (dwarf_die_from_hash_signature(package->dbg, &sig, "cu", &d, e.p()) == DW_DLV_OK) {
      Die held(d);
      Dwarf_Off off = 0;
      dwarf_dieoffset(d, &off, e.p());
      Dwarf_Half v = 0, os = 0;
      dwarf_get_version_of_die(d, &v, &os);
      u.split_dbg = package->dbg, u.split_offset = off, u.split_version = v;
      Slice<const u8> all = section_bytes(*package, ".debug_rnglists.dwo");
      Dwarf_Debug_Fission_Per_CU fission;
      ::memset(&fission, 0, sizeof fission);
      if (!all.is_empty() && dwarf_get_debugfission_for_die(d, &fission, e.p()) == DW_DLV_OK) {
        u64 o = fission.pcu_offset[DW_SECT_RNGLISTS], z = fission.pcu_size[DW_SECT_RNGLISTS];
        if (o <= all.len() && z <= all.len() - o) u.split_rnglists = Slice<const u8>(all.as_ptr() + o, z);
      }
      Slice<const u8> offs = section_bytes(*package, ".debug_str_offsets.dwo");
      if (!offs.is_empty() && dwarf_get_debugfission_for_die(d, &fission, e.p()) == DW_DLV_OK) {
        u64 o = fission.pcu_offset[DW_SECT_STR_OFFSETS], z = fission.pcu_size[DW_SECT_STR_OFFSETS];
        if (o <= offs.len() && z <= offs.len() - o) u.split_str_offsets = Slice<const u8>(offs.as_ptr() + o, z);
      }
      u.split_strs = section_bytes(*package, ".debug_str.dwo");
      return true;
    }
  }
  if (u.dwo_name.is_none()) return false;
  Path dwo = Path::from_bytes(u.dwo_name.unwrap_unchecked());
  PathBuf path = u.comp_dir.is_some() ? Path::from_bytes(u.comp_dir.unwrap_unchecked()).join(dwo) : PathBuf::from(dwo);
  Option<sys::backtrace::Mmap> map = mmap_file(path.as_path());
  if (map.is_none()) return false;
  Slice<const u8> bytes = stash.cache_mmap(std::move(map).unwrap_unchecked());
  Option<Object> obj = Object::parse(bytes);
  if (obj.is_none()) return false;
  bool empty = false;
  Dwarf* d = open_dwarf(stash, obj.unwrap_unchecked(), DWO_SECTIONS, sizeof DWO_SECTIONS / sizeof *DWO_SECTIONS, empty);
  if (d == nullptr) return false;
  // The error record belongs to d's instance: it is freed before d is.
  bool found = false;
  {
    Err e(d->dbg);
    for (;;) {
      Dwarf_Unsigned len = 0, typeoff = 0, next = 0;
      Dwarf_Half version = 0, asz = 0, lsz = 0, esz = 0, cu_type = 0;
      Dwarf_Off abbr = 0;
      Dwarf_Sig8 s;
      if (dwarf_next_cu_header_d(d->dbg, true, &len, &version, &abbr, &asz, &lsz, &esz, &s, &typeoff, &next,
                                 &cu_type, e.p()) != DW_DLV_OK)
        break;
      Dwarf_Die cu;
      if (found || dwarf_siblingof_b(d->dbg, nullptr, true, &cu, e.p()) != DW_DLV_OK) continue;
      Die held(cu);
      Dwarf_Off off = 0;
      dwarf_dieoffset(cu, &off, e.p());
      u.split_offset = off, u.split_version = version;
      found = true;
    }
  }
  if (!found) {
    del_obj(d);
    return false;
  }
  u.split_own = d;
  u.split_dbg = d->dbg;
  u.split_rnglists = section_bytes(*d, ".debug_rnglists.dwo");
  u.split_str_offsets = section_bytes(*d, ".debug_str_offsets.dwo");
  u.split_strs = section_bytes(*d, ".debug_str.dwo");
  return true;
}

void load_unit(Dwarf* main, Dwarf* package, Dwarf* sup, Stash& stash, Unit& u) {
  u.loaded = true;
  Dwarf_Debug dbg = main->dbg;
  Option<Die> cu = die_at(dbg, u.die_offset);
  if (cu.is_none()) return;
  Err e(dbg);
  Dwarf_Addr base = 0;
  if (dwarf_lowpc(cu.unwrap_unchecked().get(), &base, e.p()) != DW_DLV_OK) base = 0;
  load_rows(*main, cu.unwrap_unchecked().get(), u);
  Dwarf_Debug tree = dbg;
  Dwarf_Off tree_off = u.die_offset;
  if (u.skeleton) {
    if (!handle_split_dwarf(package, stash, u)) return;  // the line table alone still serves
    tree = u.split_dbg, tree_off = u.split_offset;
  }
  Option<Die> root = die_at(tree, tree_off);
  if (root.is_none()) return;
  if (u.skeleton) u.call_files = src_files(tree, root.unwrap_unchecked().get());
  UnitRanges ur = main_unit_ranges(*main, dbg, cu.unwrap_unchecked().get(), u.version);
  if (u.skeleton) {
    // A split unit's lists: its own contribution, indexed from its table;
    // DWARF 4 offsets into the main file's .debug_ranges are relative to
    // the skeleton's base.
    ur.version = u.split_version;
    ur.src.rnglists = u.split_rnglists;
    ur.src.rnglists_base = attr_udata(tree, root.unwrap_unchecked().get(), DW_AT_rnglists_base).unwrap_or(12);
    ur.src.ranges_base = attr_udata(dbg, cu.unwrap_unchecked().get(), DW_AT_GNU_ranges_base).unwrap_or(0);
    ur.strs = StrTable{u.split_str_offsets, u.split_version >= 5 ? u64(8) : u64(0), u.split_strs};
    ur.has_strs = !u.split_strs.is_empty() && !u.split_str_offsets.is_empty();
  }
  const Dwarf& tree_dwarf = !u.skeleton ? *main : u.split_own != nullptr ? *u.split_own : *package;
  u64 budget = section_bytes(tree_dwarf, u.skeleton ? ".debug_info.dwo" : ".debug_info").len() + 1;
  walk(tree, root.unwrap_unchecked().get(), base, u, false, 0, ur, sup != nullptr ? sup->dbg : nullptr, budget);
  sort_unstable_by_key(u.top, [](const TopRange& r) { return r.lo; });
  // Each function's direct children (the DIE order nests them: a child's
  // subtree ends at its `end`), their ranges sorted for bisection.
  for (usize n = 0; n < u.funcs.len(); ++n) {
    usize start = u.kids.len();
    for (usize c = n + 1; c < u.funcs[n].end; c = u.funcs[c].end)
      for (usize i = 0; i < u.funcs[c].ranges_len; ++i) {
        const Range& r = u.ranges[u.funcs[c].ranges_start + i];
        u.kids.push(TopRange{r.lo, r.hi, c});
      }
    u.funcs[n].kids_start = start;
    u.funcs[n].kids_len = u.kids.len() - start;
    sort_unstable_by_key(Slice<TopRange>(u.kids.as_mut_ptr() + start, u.funcs[n].kids_len),
                         [](const TopRange& r) { return r.lo; });
  }
}

// Needs v sorted by lo. It does not look at hi, so the caller must check that the address is
// inside: with starts 0x10, 0x20 and 0x30, address 0x25 gives the entry at 0x20. Null means that
// all entries start above addr.
template <class T>
const T* last_at_or_below(const Vec<T>& v, u64 addr) {
  const T* it = v.begin() + partition_point(v.as_slice(), [&](const T& x) { return x.lo <= addr; });
  return it == v.begin() ? nullptr : it - 1;
}

}  // namespace

void Context::find_frames_impl(Stash& stash, u64 addr, void (*cb)(void*, const FoundFrame&), void* cbctx) {
  if (main_ == nullptr) return;
  // Stacks come back to the same code (loops, recursion, calls between two
  // units): the ranges of the two previous lookups are tried first.
  const UnitRange* ur = nullptr;
  for (usize k = 0; k < 2 && ur == nullptr; ++k) {
    usize m = last_range_[k];
    if (m < ranges_.len() && ranges_[m].lo <= addr && addr < ranges_[m].hi &&
        (m + 1 == ranges_.len() || ranges_[m + 1].lo > addr))
      ur = &ranges_[m];
  }
  if (ur == nullptr) {
    ur = last_at_or_below(ranges_, addr);
    // Unit ranges may nest when a unit lists an enclosing range: look back a little.
    for (usize back = 0; ur != nullptr && back < 4 && !(addr < ur->hi); ++back)
      ur = ur == ranges_.begin() ? nullptr : ur - 1;
    if (ur == nullptr || !(ur->lo <= addr && addr < ur->hi)) return;
    last_range_[1] = last_range_[0];
    last_range_[0] = static_cast<usize>(ur - ranges_.begin());
  }
  Unit& u = *units_[ur->unit];
  if (!u.loaded) load_unit(main_, package_, sup_dwarf_, stash, u);

  const Row* row = nullptr;
  if (u.last_row < u.rows.len() && u.rows[u.last_row].lo <= addr && addr < u.rows[u.last_row].hi) {
    row = &u.rows[u.last_row];
  } else {
    row = last_at_or_below(u.rows, addr);
    if (row != nullptr) u.last_row = static_cast<usize>(row - u.rows.begin());
  }
  Loc loc;
  if (row != nullptr && addr < row->hi) loc = Loc{true, file_at(u.line_files, u.line_version, row->file), row->line, row->column};

  // The chain of functions around addr, outermost first.
  usize chain[64];
  usize depth = 0;
  const TopRange* top = nullptr;
  if (u.last_top < u.top.len() && u.top[u.last_top].lo <= addr && addr < u.top[u.last_top].hi) {
    top = &u.top[u.last_top];
  } else {
    top = last_at_or_below(u.top, addr);
    for (usize back = 0; top != nullptr && back < 8 && !contains(u, u.funcs[top->func], addr); ++back)
      top = top == u.top.begin() ? nullptr : top - 1;
    if (top != nullptr) u.last_top = static_cast<usize>(top - u.top.begin());
  }
  if (top != nullptr && contains(u, u.funcs[top->func], addr)) {
    usize n = top->func;
    chain[depth++] = n;
    while (depth < 64) {
      const Func& f = u.funcs[n];
      Slice<const TopRange> kids(u.kids.as_ptr() + f.kids_start, f.kids_len);
      usize i = partition_point(kids, [&](const TopRange& r) { return r.lo <= addr; });
      // Siblings do not overlap; a few steps back cover those that do.
      usize found = ~usize(0);
      for (usize back = 0; i > 0 && back < 4; ++back, --i)
        if (addr < kids[i - 1].hi) {
          found = kids[i - 1].func;
          break;
        }
      if (found == ~usize(0)) break;
      chain[depth++] = found;
      n = found;
    }
  }
  if (depth == 0) {
    emit(None, loc, cb, cbctx);
    return;
  }
  // Call sites name files of the unit's line table, or of a split unit's own.
  bool split_files = !u.call_files.is_empty();
  const Vec<Vec<u8>>& call_files = split_files ? u.call_files : u.line_files;
  u16 call_version = split_files ? u.split_version : u.line_version;
  for (usize i = depth; i-- > 0;) {
    Func& fn = u.funcs[chain[i]];
    // Functions of internal linkage carry no linkage name in the debug
    // information; the symbol at the function's entry has it (looked up
    // once).
    if (i == 0 && !fn.linkage && u.mangled_language) {
      Option<Slice<const u8>> sym = object_.symbol_at(u.ranges[fn.ranges_start].lo);
      if (sym.is_some()) fn.name = sym;
      fn.linkage = true;
    }
    emit(fn.name, loc, cb, cbctx);
    loc = Loc{true, file_at(call_files, call_version, fn.call_file),
              fn.call_line, fn.call_column};
  }
}

}  // namespace ktl::symbolize
