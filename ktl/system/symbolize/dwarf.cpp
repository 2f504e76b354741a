/*
 * Turns a code address into function names and source positions by reading DWARF through libdwarf.
 * Context::create opens the section sets and records the units with their address ranges; a unit's
 * line rows and function tree are read on the first lookup that lands in it. A lookup bisects the
 * unit ranges, then the rows, then the nested functions, and reports the innermost inlined frame
 * first. Units whose details live in a package or .dwo file take their tree from there but their
 * addresses from the main file. Names and section data are borrowed views, so the stash and
 * objects must outlive the context's use.
 */
#include "ktl/system/symbolize/dwarf.hpp"

#include <libdwarf/dwarf.h>
#include <libdwarf/libdwarf.h>
#include <string.h>


#include "ktl/foundation/slice/sort.hpp"
#include "ktl/heap/alloc.hpp"
#include "ktl/system/sys/backtrace/os.hpp"

namespace ktl::symbolize {

namespace {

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
  // The bytes are borrowed and are not freed with the table.
  struct Sec {
    const char* name;
    const u8* data;
    u64 size;
  };
  // Slot 0 is filled by the constructor, so n starts at 1 and real sections are appended from
  // there.
  Sec secs[20];
  usize n = 1;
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

// One open libdwarf reader with the section table it reads through. The destructor body finishes
// dbg while `sections` is still alive; a null dbg means the reader never opened.
struct Dwarf {
  Sections sections;
  Dwarf_Debug dbg = nullptr;
  ~Dwarf() {
    if (dbg != nullptr) {
      Err e(dbg);
      dwarf_object_finish(dbg, e.p());
    }
  }
};

// A function or inlined call that has code. Functions are stored in DIE order, parents before
// children, so a subtree is the index span from the function to `end`. If A holds B, B holds C,
// and D follows, the ends are 3, 3, 3 and 4, and stepping from a child to its `end` lands on the
// next sibling.
struct Func {
  Option<Slice<const u8>> name;
  bool linkage;  // the name is a linkage name
  u32 call_file, call_line, call_column;
  usize end;  // one past the last descendant
  usize ranges_start, ranges_len;
  u64 lo_min, hi_max;  // the hull of the ranges: most misses stop here
  usize kids_start = 0, kids_len = 0;  // the ranges of the direct children, by address
};
// Half-open, as are the other address pairs here: lo belongs to the range and hi does not.
struct Range {
  u64 lo, hi;
};
struct TopRange {
  u64 lo, hi;
  usize func;
};
// One line-table entry, stretched from its own address to that of the entry after it.
struct Row {
  u64 lo, hi;
  u32 file, line, column;
};

// What is known about one unit. The fields up to `loaded` are set when the context is created; the
// rest stay empty until load_unit fills them.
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
  // Borrowed either from split_own or from the shared package; in the package case split_own stays
  // null and the unit frees nothing.
  Dwarf_Debug split_dbg = nullptr;  // where its DIE tree lives
  Dwarf_Off split_offset = 0;
  u16 split_version = 0;
  Slice<const u8> split_rnglists;  // its range lists (a package: its contribution)

  Vec<Row> rows;
  // The start value is larger than any index, so the bounds test in the lookup rejects it until a
  // real hit is stored.
  usize last_row = ~usize(0);  // the row of the previous lookup
  usize last_top = ~usize(0);  // the function range of the previous lookup
  Vec<Vec<u8>> line_files;
  Vec<Vec<u8>> call_files;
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

// The skeleton's slice of .debug_addr: indexed addresses of a split unit
// that the reader cannot resolve through the package are read here.
struct AddrTable {
  Slice<const u8> debug_addr;
  u64 base;
  Slice<const u8> rnglists;  // the split unit's .debug_rnglists.dwo contribution
  // Reads DW_AT_low_pc as an index into the address table rather than as an address, for when
  // libdwarf cannot resolve the index itself.
  bool low_pc(Dwarf_Debug dbg, Dwarf_Die die, Dwarf_Addr& out) const {
    Err e(dbg);
    Dwarf_Attribute a;
    if (dwarf_attr(die, DW_AT_low_pc, &a, e.p()) != DW_DLV_OK) return false;
    Dwarf_Unsigned index = 0;
    int r = dwarf_get_debug_addr_index(a, &index, e.p());
    dwarf_dealloc_attribute(a);
    if (r != DW_DLV_OK) return false;
    return at(index, out);
  }
  bool at(u64 index, Dwarf_Addr& out) const {
    // Keeps index * 8 from overflowing 64 bits; the next check then catches a sum with `base` that
    // wraps.
    if (index > (u64(1) << 56)) return false;
    u64 off = base + index * 8;
    // Compares by subtraction so that no sum can wrap near the end of the section. With base 8 and
    // index 2 the entry is at offset 24, and the section must be at least 32 bytes long.
    if (off < base || off > debug_addr.len() || debug_addr.len() - off < 8) return false;
    ::memcpy(&out, debug_addr.as_ptr() + off, 8);
    return true;
  }
};

// A null pointer means no string, while an empty string stays a present, zero-length one. The
// result points into the caller's memory.
Option<Slice<const u8>> cstr_bytes(const char* s) {
  if (s == nullptr) return None;
  return Slice<const u8>(reinterpret_cast<const u8*>(s), ::strlen(s));
}

// Opens a reader over those of the named sections that exist and are not empty. On a null result
// `empty` tells the two cases apart: true when libdwarf found no debug information, false when it
// failed on what it found.
Dwarf* open_dwarf(Stash& stash, const Object& obj, const char* const* names, usize count, bool& empty) {
  Dwarf* d = new_obj<Dwarf>();
  for (usize i = 0; i < count; ++i) {
    const char* name = names[i];
    Option<Slice<const u8>> s = obj.section(stash, str::from_utf8_unchecked(name, ::strlen(name)));
    if (s.is_some() && !s.unwrap_unchecked().is_empty() && d->sections.n < 20)
      d->sections.secs[d->sections.n++] = detail::Sections::Sec{name, s.unwrap_unchecked().as_ptr(),
                                                                  s.unwrap_unchecked().len()};
  }
  Dwarf_Error e = nullptr;
  int r = dwarf_object_init_b(&d->sections.iface, nullptr, nullptr, DW_GROUPNUMBER_ANY, &d->dbg, &e);
  // No usable reader exists at this point, so the error is released without one.
  if (e != nullptr) dwarf_dealloc_error(nullptr, e);
  empty = r == DW_DLV_NO_ENTRY;
  if (r != DW_DLV_OK) {
    // Cleared so that the destructor does not try to finish a reader that never opened.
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
  int r = dwarf_formudata(a, &v, e.p());
  // Attributes such as DW_AT_addr_base are stored as section offsets, which dwarf_formudata
  // refuses, so the value is read a second time as an offset.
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
Option<Slice<const u8>> attr_string(Dwarf_Debug dbg, Dwarf_Die die, Dwarf_Half at) {
  Err e(dbg);
  Dwarf_Attribute a;
  if (dwarf_attr(die, at, &a, e.p()) != DW_DLV_OK) return None;
  Dwarf_Half form = 0;
  dwarf_whatform(a, &form, e.p());
  if (form == FORM_GNU_STRP_ALT || form == DW_FORM_strp_sup) {
    Dwarf_Debug tied = nullptr;
    if (dwarf_get_tied_dbg(dbg, &tied, e.p()) != DW_DLV_OK || tied == nullptr) {
      dwarf_dealloc_attribute(a);
      return None;
    }
  }
  char* s = nullptr;
  int r = dwarf_formstring(a, &s, e.p());
  // The attribute can go before the string is used: the text lies in the section data, not in the
  // attribute.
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
Option<Slice<const u8>> die_name(Dwarf_Debug dbg, Dwarf_Die die, bool& linkage, Dwarf_Debug alt, int depth = 0) {
  for (Dwarf_Half at : {Dwarf_Half(DW_AT_linkage_name), Dwarf_Half(DW_AT_MIPS_linkage_name)}) {
    Option<Slice<const u8>> n = attr_string(dbg, die, at);
    linkage = true;
    if (n.is_some()) return n;
  }
  linkage = false;
  Option<Slice<const u8>> plain = attr_string(dbg, die, DW_AT_name);
  // Damaged data can link DIEs in a circle, so at most eight links are followed in a row.
  if (depth < 8) {
    for (Dwarf_Half at : {Dwarf_Half(DW_AT_abstract_origin), Dwarf_Half(DW_AT_specification)}) {
      Option<Ref> ref = attr_ref(dbg, die, at);
      if (ref.is_none()) continue;
      Dwarf_Debug in = ref.unwrap_unchecked().alt ? alt : dbg;
      // A link into the supplementary file cannot be followed when that file is not open; the
      // other link is still tried.
      if (in == nullptr) continue;
      Err e(in);
      Dwarf_Die other;
      if (dwarf_offdie_b(in, ref.unwrap_unchecked().off, true, &other, e.p()) != DW_DLV_OK) continue;
      Die held(other);
      bool inner = false;
      Option<Slice<const u8>> n = die_name(in, other, inner, alt, depth + 1);
      // A linkage name found through a link beats this DIE's own plain name, but a plain name
      // found there is used just when this DIE has none. An out-of-line copy without a name thus
      // takes the one of the declaration it points to.
      if (n.is_some() && (inner || plain.is_none())) {
        linkage = inner;
        return n;
      }
    }
  }
  return plain;
}

// One range list of a split unit by index (DWARF 5 .debug_rnglists
// layout: a 12-byte header, the 32-bit offset table, then the entries).
void split_rnglist(const AddrTable& t, u64 index, u64 base, Vec<Range>& out) {
  Slice<const u8> sec = t.rnglists;
  if (sec.len() < 12) return;
  u32 unit_length;
  ::memcpy(&unit_length, sec.as_ptr(), 4);
  u32 count;
  ::memcpy(&count, sec.as_ptr() + 8, 4);
  // The value 0xffffffff announces the 64-bit layout, which is not read here. The widened product
  // keeps a huge count from wrapping past the length check.
  if (unit_length == 0xffffffff || index >= count || 12 + u64(count) * 4 > sec.len()) return;
  u32 rel;
  ::memcpy(&rel, sec.as_ptr() + 12 + index * 4, 4);
  // List offsets count from the end of the header. With two lists the offset table fills bytes 12
  // to 19, so an offset of 8 puts the list at byte 20, right after the table.
  usize pos = 12 + usize(rel);
  const u8* p = sec.as_ptr();
  usize n = sec.len();
  // Reads a variable-length number, seven bits per byte with the lowest first: 0x90 0x03 gives 16
  // + (3 << 7) = 400. It fails when the section ends early or when ten bytes pass without a final
  // one.
  auto uleb = [&](u64& v) -> bool {
    v = 0;
    for (u32 shift = 0; pos < n && shift < 64; shift += 7) {
      u8 b = p[pos++];
      v |= u64(b & 0x7f) << shift;
      if ((b & 0x80) == 0) return true;
    }
    return false;
  };
  auto addr8 = [&](u64& v) -> bool {
    // Testing pos > n first keeps the subtraction from wrapping, since an offset from the table
    // may point past the section.
    if (pos > n || n - pos < 8) return false;
    ::memcpy(&v, p + pos, 8);
    pos += 8;
    return true;
  };
  // Each turn consumes at least one byte, and the guard also caps the entries read from a damaged
  // list. Ranges pushed before an early return are kept.
  for (usize guard = 0; pos < n && guard < 100000; ++guard) {
    u8 kind = p[pos++];
    u64 x = 0, y = 0;
    Dwarf_Addr ax = 0, ay = 0;
    switch (kind) {
      case DW_RLE_end_of_list: return;
      case DW_RLE_base_addressx:
        if (!uleb(x) || !t.at(x, ax)) return;
        // Emits nothing by itself; it moves the base for the offset pairs that follow.
        base = ax;
        break;
      case DW_RLE_startx_endx:
        if (!uleb(x) || !uleb(y) || !t.at(x, ax) || !t.at(y, ay)) return;
        if (ay > ax) out.push(Range{ax, ay});
        break;
      case DW_RLE_startx_length:
        if (!uleb(x) || !uleb(y) || !t.at(x, ax)) return;
        if (y != 0) out.push(Range{ax, ax + y});
        break;
      case DW_RLE_offset_pair:
        if (!uleb(x) || !uleb(y)) return;
        // Offsets are relative to the current base: base 0x1000 with the pair 0x10, 0x30 gives
        // 0x1010 to 0x1030. Empty and reversed pairs are dropped here as in the other cases.
        if (y > x) out.push(Range{base + x, base + y});
        break;
      case DW_RLE_base_address:
        if (!addr8(x)) return;
        base = x;
        break;
      case DW_RLE_start_end:
        if (!addr8(x) || !addr8(y)) return;
        if (y > x) out.push(Range{x, y});
        break;
      case DW_RLE_start_length:
        if (!addr8(x) || !uleb(y)) return;
        if (y != 0) out.push(Range{x, x + y});
        break;
      // The operand size of an unknown kind is unknown too, so the next entry cannot be found and
      // reading stops.
      default: return;
    }
  }
}

// The address ranges of a DIE (low/high pc or its range list).
void die_ranges(Dwarf_Debug dbg, Dwarf_Die die, u64 base, Vec<Range>& out, const AddrTable* addrs = nullptr) {
  Err e(dbg);
  Dwarf_Addr lo = 0, hi = 0;
  Dwarf_Half form = 0;
  enum Dwarf_Form_Class cls = DW_FORM_CLASS_UNKNOWN;
  bool have_lo = dwarf_lowpc(die, &lo, e.p()) == DW_DLV_OK || (addrs != nullptr && addrs->low_pc(dbg, die, lo));
  if (have_lo && dwarf_highpc_b(die, &hi, &form, &cls, e.p()) == DW_DLV_OK) {
    // A constant high pc is a length, not an address: low 0x1000 with high 0x40 ends at 0x1040.
    if (cls == DW_FORM_CLASS_CONSTANT) hi += lo;
    if (hi > lo) out.push(Range{lo, hi});
    return;
  }
  Dwarf_Attribute a;
  if (dwarf_attr(die, DW_AT_ranges, &a, e.p()) != DW_DLV_OK) return;
  Dwarf_Half version = 0, offset_size = 0;
  dwarf_get_version_of_die(die, &version, &offset_size);
  dwarf_whatform(a, &form, e.p());
  if (form == DW_FORM_rnglistx && addrs != nullptr && !addrs->rnglists.is_empty()) {
    // The reader cannot always follow a split unit's range-list index
    // (it wants the skeleton's file for that), so the list is read here.
    Dwarf_Unsigned index = 0;
    if (dwarf_formudata(a, &index, e.p()) == DW_DLV_OK) split_rnglist(*addrs, index, base, out);
  } else if (version >= 5 || form == DW_FORM_rnglistx) {
    Dwarf_Unsigned value = 0;
    if (form == DW_FORM_rnglistx) {
      // All ones marks a value that could not be read, and the list is then skipped below. An
      // index is passed on as it is, while the other form needs an offset.
      if (dwarf_formudata(a, &value, e.p()) != DW_DLV_OK) value = ~Dwarf_Unsigned(0);
    } else {
      Dwarf_Off off = 0;
      if (dwarf_global_formref(a, &off, e.p()) != DW_DLV_OK) off = ~Dwarf_Off(0);
      value = off;
    }
    Dwarf_Rnglists_Head head = nullptr;
    Dwarf_Unsigned count = 0, global = 0;
    if (value != ~Dwarf_Unsigned(0) &&
        dwarf_rnglists_get_rle_head(a, form, value, &head, &count, &global, e.p()) == DW_DLV_OK) {
      for (Dwarf_Unsigned i = 0; i < count; ++i) {
        unsigned len = 0, code = 0;
        Dwarf_Unsigned raw1, raw2, c1, c2;
        Dwarf_Bool unavailable = false;
        if (dwarf_get_rnglists_entry_fields_a(head, i, &len, &code, &raw1, &raw2, &unavailable, &c1, &c2,
                                              e.p()) != DW_DLV_OK)
          break;
        if (addrs != nullptr) {
          // A split unit: the entries are cooked here from the skeleton's
          // address table, which the reader may not reach.
          Dwarf_Addr x = 0, y = 0;
          switch (code) {
            case DW_RLE_base_addressx:
              // If the table has no such entry the previous base stays in force.
              if (addrs->at(raw1, x)) base = x;
              continue;
            case DW_RLE_base_address: base = raw1; continue;
            case DW_RLE_startx_endx:
              if (addrs->at(raw1, x) && addrs->at(raw2, y) && y > x) out.push(Range{x, y});
              continue;
            case DW_RLE_startx_length:
              if (addrs->at(raw1, x) && raw2 != 0) out.push(Range{x, x + raw2});
              continue;
            case DW_RLE_offset_pair:
              if (raw2 > raw1) out.push(Range{base + raw1, base + raw2});
              continue;
            case DW_RLE_start_end:
              if (raw2 > raw1) out.push(Range{raw1, raw2});
              continue;
            case DW_RLE_start_length:
              if (raw2 != 0) out.push(Range{raw1, raw1 + raw2});
              continue;
            default: continue;
          }
        }
        // libdwarf could not resolve this entry's address index, so its cooked values are not
        // usable.
        if (unavailable) continue;
        // For these kinds the cooked pair holds final addresses with the base already applied.
        // Base changes and the end marker carry no range and are passed over.
        if (code == DW_RLE_startx_endx || code == DW_RLE_startx_length || code == DW_RLE_offset_pair ||
            code == DW_RLE_start_end || code == DW_RLE_start_length)
          if (c2 > c1) out.push(Range{c1, c2});
      }
      dwarf_dealloc_rnglists_head(head);
    }
  } else {
    // Before version 5 the list is in .debug_ranges, and its entries are raw offsets from the
    // base.
    Dwarf_Off off = 0;
    if (dwarf_global_formref(a, &off, e.p()) == DW_DLV_OK) {
      Dwarf_Ranges* buf = nullptr;
      Dwarf_Signed count = 0;
      Dwarf_Unsigned bytes = 0;
      Dwarf_Off real = 0;
      if (dwarf_get_ranges_b(dbg, off, die, &real, &buf, &count, &bytes, e.p()) == DW_DLV_OK) {
        for (Dwarf_Signed i = 0; i < count; ++i) {
          // A selection entry sets a new base for the entries after it and is no range itself; the
          // new base is in the second field.
          if (buf[i].dwr_type == DW_RANGES_ADDRESS_SELECTION) base = buf[i].dwr_addr2;
          else if (buf[i].dwr_type == DW_RANGES_ENTRY && buf[i].dwr_addr2 > buf[i].dwr_addr1)
            out.push(Range{base + buf[i].dwr_addr1, base + buf[i].dwr_addr2});
        }
        dwarf_ranges_dealloc(dbg, buf, count);
      }
    }
  }
  dwarf_dealloc_attribute(a);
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

// Builds the unit's address-sorted rows and its file table. A row needs the address after it to
// know where it ends, so rows are read in pairs.
void load_rows(Dwarf_Debug dbg, Dwarf_Die cu, Unit& u) {
  Err e(dbg);
  Dwarf_Unsigned version = 0;
  Dwarf_Small tables = 0;
  Dwarf_Line_Context lctx = nullptr;
  if (dwarf_srclines_b(cu, &version, &tables, &lctx, e.p()) != DW_DLV_OK) return;
  Dwarf_Line* lines = nullptr;
  Dwarf_Signed count = 0;
  if (tables != 0 && dwarf_srclines_from_linecontext(lctx, &lines, &count, e.p()) == DW_DLV_OK) {
    u.rows.reserve(static_cast<usize>(count));
    // The last row is never the start of a span. The signed comparison also makes a count of zero
    // end the loop at once.
    for (Dwarf_Signed i = 0; i + 1 < count; ++i) {
      Dwarf_Bool end = false;
      dwarf_lineendsequence(lines[i], &end, e.p());
      // An end-of-sequence row just closes the row before it; a span starting here would cover the
      // gap up to the next sequence.
      if (end) continue;
      Dwarf_Addr a = 0, b = 0;
      Dwarf_Unsigned line = 0, col = 0, file = 0;
      dwarf_lineaddr(lines[i], &a, e.p());
      dwarf_lineaddr(lines[i + 1], &b, e.p());
      // Of several rows at one address the last one wins. With rows at 0x10, 0x10 and 0x18 the
      // first is dropped and the second covers 0x10 to 0x18.
      if (b <= a) continue;
      dwarf_lineno(lines[i], &line, e.p());
      dwarf_lineoff_b(lines[i], &col, e.p());
      dwarf_line_srcfileno(lines[i], &file, e.p());
      u.rows.push(Row{a, b, static_cast<u32>(file), static_cast<u32>(line), static_cast<u32>(col)});
    }
    // Sequences need not come in address order, but the lookup bisects the rows.
    sort_unstable_by_key(u.rows, [](const Row& r) { return r.lo; });
  }
  // The lines belong to this context, so it is released after the last of them has been read.
  dwarf_srclines_dealloc_b(lctx);
  u.line_files = src_files(dbg, cu);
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

// Records the functions below `parent` in depth-first order, parents first. A function without
// ranges gets no entry, and its children count as those of the nearest recorded function around
// it. Namespaces and lexical blocks are passed through in the same way.
void walk(Dwarf_Debug dbg, Dwarf_Die parent, u64 base, Unit& u, bool in_func, int depth, const AddrTable* addrs,
          Dwarf_Debug alt) {
  if (depth > 64) return;
  Err e(dbg);
  Dwarf_Die c;
  if (dwarf_child(parent, &c, e.p()) != DW_DLV_OK) return;
  Die cur(c);
  while (cur) {
    Dwarf_Half tag = 0;
    dwarf_tag(cur.get(), &tag, e.p());
    if (!is_type_tag(tag)) {
      usize me = ~usize(0);
      if (tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine) {
        usize start = u.ranges.len();
        die_ranges(dbg, cur.get(), base, u.ranges, addrs);
        if (u.ranges.len() > start) {
          // The index is kept rather than a pointer, because the recursion below appends to funcs
          // and may move its storage.
          me = u.funcs.len();
          bool linkage = false;
          Option<Slice<const u8>> name = die_name(dbg, cur.get(), linkage, alt);
          // `end` is 0 for now; its real value is known after the children have been walked.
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
          // Just outermost functions go into the table that a lookup searches first; nested ones
          // are reached through their parent.
          if (!in_func)
            for (usize i = start; i < u.ranges.len(); ++i)
              u.top.push(TopRange{u.ranges[i].lo, u.ranges[i].hi, me});
        }
      }
      walk(dbg, cur.get(), base, u, in_func || me != ~usize(0), depth + 1, addrs, alt);
      // All descendants have been appended by now, so the current length is one past the last of
      // them.
      if (me != ~usize(0)) u.funcs[me].end = u.funcs.len();
    }
    Dwarf_Die next;
    if (dwarf_siblingof_b(dbg, cur.get(), true, &next, e.p()) != DW_DLV_OK) break;
    cur = Die(next);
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

Option<Box<Context>> Context::create(Stash& stash, Object object, Option<Object> sup, Option<Object> package) {
  Box<Context> ctx = make_box<Context>(std::move(object));
  ctx->sup_ = std::move(sup);
  bool empty = false;
  ctx->main_ = open_dwarf(stash, ctx->object_, MAIN_SECTIONS, sizeof MAIN_SECTIONS / sizeof *MAIN_SECTIONS, empty);
  // A file with no debug information still gives a context, whose lookups report nothing; a file
  // that libdwarf cannot open gives None.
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
    if (ctx->package_ != nullptr && ctx->main_ != nullptr) {
      Err e(ctx->package_->dbg);
      // Split units keep indexes instead of addresses, and the tie lets libdwarf look them up in
      // the main file.
      dwarf_set_tied_dbg(ctx->package_->dbg, ctx->main_->dbg, e.p());
    }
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
    // With a null DIE this call returns the top DIE of the unit whose header was just read. If
    // there is none, the loop moves on to the next header.
    if (dwarf_siblingof_b(dbg, nullptr, true, &cu_raw, e.p()) != DW_DLV_OK) continue;
    Die cu(cu_raw);
    Unit* u = new_obj<Unit>();
    Dwarf_Off off = 0;
    dwarf_dieoffset(cu.get(), &off, e.p());
    u->die_offset = off;
    u->version = version;
    u->comp_dir = attr_string(dbg, cu.get(), DW_AT_comp_dir);
    // A unit that states no language is treated as C++, so its plain names are not taken for
    // linkage names.
    u64 lang = attr_udata(dbg, cu.get(), DW_AT_language).unwrap_or(DW_LANG_C_plus_plus);
    u->mangled_language = lang == DW_LANG_C_plus_plus || lang == DW_LANG_C_plus_plus_03 ||
                          lang == DW_LANG_C_plus_plus_11 || lang == DW_LANG_C_plus_plus_14;
    Option<Slice<const u8>> dwo = attr_string(dbg, cu.get(), DW_AT_dwo_name);
    if (dwo.is_none()) dwo = attr_string(dbg, cu.get(), DW_AT_GNU_dwo_name);
    if (cu_type == DW_UT_skeleton || dwo.is_some()) {
      u->skeleton = true;
      u->dwo_name = dwo;
      // A version 5 skeleton has its id in the unit header, while the older GNU form keeps it in
      // an attribute. The id is what later finds the unit in the package.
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
    // Without an address table here, as the main file's own ranges are left to libdwarf to
    // resolve. A unit that gives no ranges is kept in units_ but cannot be found by address.
    die_ranges(dbg, cu.get(), base, rs);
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

Slice<const u8> section_bytes(const Dwarf& d, const char* name) {
  for (usize i = 1; i < d.sections.n; ++i)
    if (::strcmp(d.sections.secs[i].name, name) == 0)
      return Slice<const u8>(d.sections.secs[i].data, d.sections.secs[i].size);
  return Slice<const u8>();
}

// The split unit of a skeleton: from the package when it holds that id,
// else from its .dwo file. False when neither is there.
bool handle_split_dwarf(Dwarf* package, Dwarf* main, Stash& stash, Unit& u) {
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
      // split_own is left null because the package reader belongs to the context and is shared
      // between units.
      u.split_dbg = package->dbg, u.split_offset = off, u.split_version = v;
      Slice<const u8> all = section_bytes(*package, ".debug_rnglists.dwo");
      Dwarf_Debug_Fission_Per_CU fission;
      ::memset(&fission, 0, sizeof fission);
      // A package joins the range lists of many units in one section. The slice is cut down to
      // this unit's part, since split_rnglist expects the list header at its first byte.
      if (!all.is_empty() && dwarf_get_debugfission_for_die(d, &fission, e.p()) == DW_DLV_OK) {
        u64 o = fission.pcu_offset[DW_SECT_RNGLISTS], z = fission.pcu_size[DW_SECT_RNGLISTS];
        // Subtracting keeps the check from wrapping; a part that does not fit leaves the slice
        // empty, and die_ranges then goes through libdwarf.
        if (o <= all.len() && z <= all.len() - o) u.split_rnglists = Slice<const u8>(all.as_ptr() + o, z);
      }
      return true;
    }
  }
  if (u.dwo_name.is_none()) return false;
  Path dwo = Path::from_bytes(u.dwo_name.unwrap_unchecked());
  PathBuf path = u.comp_dir.is_some() ? Path::from_bytes(u.comp_dir.unwrap_unchecked()).join(dwo) : PathBuf::from(dwo);
  Option<sys::backtrace::Mmap> map = mmap_file(path.as_path());
  if (map.is_none()) return false;
  // The stash takes over the mapping, which keeps the bytes alive after this function returns.
  Slice<const u8> bytes = stash.cache_mmap(std::move(map).unwrap_unchecked());
  Option<Object> obj = Object::parse(bytes);
  if (obj.is_none()) return false;
  bool empty = false;
  Dwarf* d = open_dwarf(stash, obj.unwrap_unchecked(), DWO_SECTIONS, sizeof DWO_SECTIONS / sizeof *DWO_SECTIONS, empty);
  if (d == nullptr) return false;
  Err e(d->dbg);
  // The .dwo file holds address indexes, and the addresses are in the main file.
  dwarf_set_tied_dbg(d->dbg, main->dbg, e.p());
  bool found = false;
  for (;;) {
    Dwarf_Unsigned len = 0, typeoff = 0, next = 0;
    Dwarf_Half version = 0, asz = 0, lsz = 0, esz = 0, cu_type = 0;
    Dwarf_Off abbr = 0;
    Dwarf_Sig8 s;
    if (dwarf_next_cu_header_d(d->dbg, true, &len, &version, &abbr, &asz, &lsz, &esz, &s, &typeoff, &next,
                               &cu_type, e.p()) != DW_DLV_OK)
      break;
    Dwarf_Die cu;
    // The first unit with a DIE is taken, and the remaining headers are just stepped over.
    if (found || dwarf_siblingof_b(d->dbg, nullptr, true, &cu, e.p()) != DW_DLV_OK) continue;
    Die held(cu);
    Dwarf_Off off = 0;
    dwarf_dieoffset(cu, &off, e.p());
    u.split_offset = off, u.split_version = version;
    found = true;
  }
  if (!found) {
    del_obj(d);
    return false;
  }
  // From here on the unit owns the reader and frees it in its destructor.
  u.split_own = d;
  u.split_dbg = d->dbg;
  u.split_rnglists = section_bytes(*d, ".debug_rnglists.dwo");
  return true;
}

void load_unit(Dwarf* main, Dwarf* package, Dwarf* sup, Stash& stash, Unit& u) {
  // Set before anything can fail, so a unit that does not load is not tried again on later
  // lookups.
  u.loaded = true;
  Dwarf_Debug dbg = main->dbg;
  Option<Die> cu = die_at(dbg, u.die_offset);
  if (cu.is_none()) return;
  Err e(dbg);
  Dwarf_Addr base = 0;
  if (dwarf_lowpc(cu.unwrap_unchecked().get(), &base, e.p()) != DW_DLV_OK) base = 0;
  // Rows come from the main file even for a split unit: its line table stays with the skeleton.
  load_rows(dbg, cu.unwrap_unchecked().get(), u);
  Dwarf_Debug tree = dbg;
  Dwarf_Off tree_off = u.die_offset;
  if (u.skeleton) {
    if (!handle_split_dwarf(package, main, stash, u)) {
      u.call_files = src_files(dbg, cu.unwrap_unchecked().get());
      return;  // the line table alone still serves
    }
    tree = u.split_dbg, tree_off = u.split_offset;
  }
  Option<Die> root = die_at(tree, tree_off);
  if (root.is_none()) return;
  // Call sites in a split unit number their files by that unit's own table, which may differ from
  // the skeleton's, so the two lists are kept apart.
  if (u.skeleton) u.call_files = src_files(tree, root.unwrap_unchecked().get());
  Option<AddrTable> addrs = None;
  if (u.skeleton) {
    Option<u64> addr_base = attr_udata(dbg, cu.unwrap_unchecked().get(), DW_AT_addr_base);
    if (addr_base.is_none()) addr_base = attr_udata(dbg, cu.unwrap_unchecked().get(), DW_AT_GNU_addr_base);
    // The table is set up when both the section and a base offset exist; otherwise addrs stays
    // None and address indexes are left to libdwarf.
    for (usize i = 1; i < main->sections.n; ++i)
      if (::strcmp(main->sections.secs[i].name, ".debug_addr") == 0 && addr_base.is_some())
        addrs = AddrTable{Slice<const u8>(main->sections.secs[i].data, main->sections.secs[i].size),
                          addr_base.unwrap_unchecked(), u.split_rnglists};
  }
  // `base` comes from the unit DIE in the main file, also when the tree is split.
  walk(tree, root.unwrap_unchecked().get(), base, u, false, 0, addrs.is_some() ? &addrs.unwrap_unchecked() : nullptr,
       sup != nullptr ? sup->dbg : nullptr);
  sort_unstable_by_key(u.top, [](const TopRange& r) { return r.lo; });
  // Each function's direct children (the DIE order nests them: a child's
  // subtree ends at its `end`), their ranges sorted for bisection.
  for (usize n = 0; n < u.funcs.len(); ++n) {
    usize start = u.kids.len();
    // Hopping by `end` visits direct children and skips their descendants. If function 0 ends at 4
    // and function 1 ends at 3, the children of 0 are 1 and 3.
    for (usize c = n + 1; c < u.funcs[n].end; c = u.funcs[c].end)
      for (usize i = 0; i < u.funcs[c].ranges_len; ++i) {
        const Range& r = u.ranges[u.funcs[c].ranges_start + i];
        u.kids.push(TopRange{r.lo, r.hi, c});
      }
    u.funcs[n].kids_start = start;
    u.funcs[n].kids_len = u.kids.len() - start;
    // Sorts just the part added for this function. The parts lie one after another in kids, and
    // each is bisected on its own.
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
    // A remembered range is accepted if the next one starts above addr. Bisection would then pick
    // the same entry, so the shortcut cannot prefer an enclosing range to a nested one.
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
    // The newest hit moves to the front and the older one is kept, which suits calls that
    // alternate between two units.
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
  // The row found may end before addr, in a gap between sequences; the location then stays
  // unknown.
  if (row != nullptr && addr < row->hi) loc = Loc{true, file_at(u.line_files, u.version, row->file), row->line, row->column};

  // The chain of functions around addr, outermost first.
  usize chain[64];
  usize depth = 0;
  const TopRange* top = nullptr;
  if (u.last_top < u.top.len() && u.top[u.last_top].lo <= addr && addr < u.top[u.last_top].hi) {
    top = &u.top[u.last_top];
  } else {
    top = last_at_or_below(u.top, addr);
    // The nearest start below addr may belong to a function that ended already, so up to eight
    // earlier entries are tried. The check covers all ranges of the function, not just the one in
    // the table.
    for (usize back = 0; top != nullptr && back < 8 && !contains(u, u.funcs[top->func], addr); ++back)
      top = top == u.top.begin() ? nullptr : top - 1;
    if (top != nullptr) u.last_top = static_cast<usize>(top - u.top.begin());
  }
  if (top != nullptr && contains(u, u.funcs[top->func], addr)) {
    usize n = top->func;
    chain[depth++] = n;
    // Goes down one inlining level per turn until no child covers addr, or until the chain is
    // full.
    while (depth < 64) {
      const Func& f = u.funcs[n];
      Slice<const TopRange> kids(u.kids.as_ptr() + f.kids_start, f.kids_len);
      usize i = partition_point(kids, [&](const TopRange& r) { return r.lo <= addr; });
      // Siblings do not overlap; a few steps back cover those that do.
      usize found = ~usize(0);
      // i counts the ranges that start at or below addr, so kids[i - 1] is the nearest candidate.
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
  // Without a function there is still one frame, which has no name but keeps the source position
  // if a row was found.
  if (depth == 0) {
    emit(None, loc, cb, cbctx);
    return;
  }
  u16 call_version = u.skeleton ? u.split_version : u.version;
  for (usize i = depth; i-- > 0;) {
    Func& fn = u.funcs[chain[i]];
    // Functions of internal linkage carry no linkage name in the debug
    // information; the symbol at the function's entry has it (looked up
    // once).
    if (i == 0 && !fn.linkage && u.mangled_language) {
      Option<Slice<const u8>> sym = object_.symbol_at(u.ranges[fn.ranges_start].lo);
      if (sym.is_some()) fn.name = sym;
      // Set even when no symbol was found, so the search is not repeated for this function.
      fn.linkage = true;
    }
    emit(fn.name, loc, cb, cbctx);
    // call_files is filled for skeleton units alone; other units use one table for both rows and
    // call sites.
    loc = Loc{true, file_at(u.call_files.is_empty() ? u.line_files : u.call_files, call_version, fn.call_file),
              fn.call_line, fn.call_column};
  }
}

}  // namespace ktl::symbolize
