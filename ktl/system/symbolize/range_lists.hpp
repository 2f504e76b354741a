// DWARF address-range lists read straight from their section bytes:
// DWARF 5 .debug_rnglists (by offset, or by index through a unit's offset
// table) and the .debug_ranges pairs of DWARF 2 to 4. Every read is
// bounds-checked and every list ends within its section: these bytes come
// from files on disk and may be anything.
#pragma once
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/slice/slice.hpp"
#include "ktl/heap/vec.hpp"

namespace ktl::symbolize {

struct AddrRange {
  u64 lo, hi;
};

// A unit's slice of .debug_addr (DW_AT_addr_base): indexed addresses.
struct AddrIndex {
  Slice<const u8> debug_addr;
  u64 base;
  bool at(u64 index, u64& out) const;
};

// Where a unit's range lists live.
struct RangeSource {
  Slice<const u8> rnglists;  // .debug_rnglists (or a split unit's contribution)
  u64 rnglists_base;         // the unit's offset table in it
  Slice<const u8> ranges;    // .debug_ranges
  u64 ranges_base;           // added to offsets into it (DW_AT_GNU_ranges_base)
  const AddrIndex* addrs;    // for the indexed entries; null: none
};

// The list at `offset` of .debug_rnglists; `base` is the unit's base
// address. Appends the non-empty ranges; stops at a malformed entry.
KTL_API void read_rnglist(const RangeSource& src, u64 offset, u64 base, Vec<AddrRange>& out);
// The offset of list `index` (DW_FORM_rnglistx): the unit's offset table
// entry plus the table's own offset. None when it lies outside.
KTL_API Option<u64> rnglist_offset(const RangeSource& src, u64 index);
// The .debug_ranges list at `offset` (plus the source's ranges base).
KTL_API void read_ranges(const RangeSource& src, u64 offset, u64 base, Vec<AddrRange>& out);

}  // namespace ktl::symbolize
