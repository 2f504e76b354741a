// The symbolizer's outside libraries (libdwarf, zlib), loaded when a
// backtrace is first resolved rather than at program start: libktl.so does
// not link them, so a program that never resolves a backtrace never maps
// them. A program that links them itself (a static one) uses its own copy.
#pragma once
#include <libdwarf/dwarf.h>
#include <libdwarf/libdwarf.h>
#include <zlib.h>

// The entry points used, one X(name) each.
#define KTL_LIBDWARF_FUNCTIONS(X) \
  X(dwarf_attr) \
  X(dwarf_child) \
  X(dwarf_dealloc) \
  X(dwarf_dealloc_attribute) \
  X(dwarf_dealloc_die) \
  X(dwarf_dealloc_error) \
  X(dwarf_die_from_hash_signature) \
  X(dwarf_dieoffset) \
  X(dwarf_formsdata) \
  X(dwarf_formstring) \
  X(dwarf_formudata) \
  X(dwarf_get_debug_addr_index) \
  X(dwarf_get_debug_str_index) \
  X(dwarf_get_debugfission_for_die) \
  X(dwarf_get_tied_dbg) \
  X(dwarf_get_version_of_die) \
  X(dwarf_global_formref) \
  X(dwarf_highpc_b) \
  X(dwarf_line_srcfileno) \
  X(dwarf_lineaddr) \
  X(dwarf_lineendsequence) \
  X(dwarf_lineno) \
  X(dwarf_lineoff_b) \
  X(dwarf_lowpc) \
  X(dwarf_next_cu_header_d) \
  X(dwarf_object_finish) \
  X(dwarf_object_init_b) \
  X(dwarf_offdie_b) \
  X(dwarf_prologue_end_etc) \
  X(dwarf_set_tied_dbg) \
  X(dwarf_siblingof_b) \
  X(dwarf_srcfiles) \
  X(dwarf_srclines_b) \
  X(dwarf_srclines_dealloc_b) \
  X(dwarf_srclines_from_linecontext) \
  X(dwarf_srclines_table_offset) \
  X(dwarf_tag) \
  X(dwarf_whatform) \

#define KTL_ZLIB_FUNCTIONS(X) X(inflateInit_) X(inflate) X(inflateEnd)

namespace ktl::symbolize::outside {

#define KTL_OUTSIDE_SLOT(f) decltype(&::f) f;
struct Libdwarf {
  KTL_LIBDWARF_FUNCTIONS(KTL_OUTSIDE_SLOT)
};
struct Zlib {
  KTL_ZLIB_FUNCTIONS(KTL_OUTSIDE_SLOT)
};
#undef KTL_OUTSIDE_SLOT

// The entry points, loaded on the first call (callers hold the backtrace
// lock); null when the library cannot be loaded, and then again on every
// call (it is tried once).
const Libdwarf* libdwarf();
const Zlib* zlib();

}  // namespace ktl::symbolize::outside
