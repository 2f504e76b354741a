// Included by dwarf.cpp only: its libdwarf calls go through the table
// loaded by outside::libdwarf() (LIBDWARF, set when a context is made).
#pragma once
#include "ktl/system/symbolize/outside.hpp"

#define dwarf_attr LIBDWARF->dwarf_attr
#define dwarf_child LIBDWARF->dwarf_child
#define dwarf_dealloc LIBDWARF->dwarf_dealloc
#define dwarf_dealloc_attribute LIBDWARF->dwarf_dealloc_attribute
#define dwarf_dealloc_die LIBDWARF->dwarf_dealloc_die
#define dwarf_dealloc_error LIBDWARF->dwarf_dealloc_error
#define dwarf_die_from_hash_signature LIBDWARF->dwarf_die_from_hash_signature
#define dwarf_dieoffset LIBDWARF->dwarf_dieoffset
#define dwarf_formsdata LIBDWARF->dwarf_formsdata
#define dwarf_formstring LIBDWARF->dwarf_formstring
#define dwarf_formudata LIBDWARF->dwarf_formudata
#define dwarf_get_debug_addr_index LIBDWARF->dwarf_get_debug_addr_index
#define dwarf_get_debug_str_index LIBDWARF->dwarf_get_debug_str_index
#define dwarf_get_debugfission_for_die LIBDWARF->dwarf_get_debugfission_for_die
#define dwarf_get_tied_dbg LIBDWARF->dwarf_get_tied_dbg
#define dwarf_get_version_of_die LIBDWARF->dwarf_get_version_of_die
#define dwarf_global_formref LIBDWARF->dwarf_global_formref
#define dwarf_highpc_b LIBDWARF->dwarf_highpc_b
#define dwarf_line_srcfileno LIBDWARF->dwarf_line_srcfileno
#define dwarf_lineaddr LIBDWARF->dwarf_lineaddr
#define dwarf_lineendsequence LIBDWARF->dwarf_lineendsequence
#define dwarf_lineno LIBDWARF->dwarf_lineno
#define dwarf_lineoff_b LIBDWARF->dwarf_lineoff_b
#define dwarf_lowpc LIBDWARF->dwarf_lowpc
#define dwarf_next_cu_header_d LIBDWARF->dwarf_next_cu_header_d
#define dwarf_object_finish LIBDWARF->dwarf_object_finish
#define dwarf_object_init_b LIBDWARF->dwarf_object_init_b
#define dwarf_offdie_b LIBDWARF->dwarf_offdie_b
#define dwarf_prologue_end_etc LIBDWARF->dwarf_prologue_end_etc
#define dwarf_set_tied_dbg LIBDWARF->dwarf_set_tied_dbg
#define dwarf_siblingof_b LIBDWARF->dwarf_siblingof_b
#define dwarf_srcfiles LIBDWARF->dwarf_srcfiles
#define dwarf_srclines_b LIBDWARF->dwarf_srclines_b
#define dwarf_srclines_dealloc_b LIBDWARF->dwarf_srclines_dealloc_b
#define dwarf_srclines_from_linecontext LIBDWARF->dwarf_srclines_from_linecontext
#define dwarf_srclines_table_offset LIBDWARF->dwarf_srclines_table_offset
#define dwarf_tag LIBDWARF->dwarf_tag
#define dwarf_whatform LIBDWARF->dwarf_whatform
