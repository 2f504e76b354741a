#include "ktl/system/symbolize/range_lists.hpp"

#include <string.h>

#include "ktl/system/symbolize/byte_cursor.hpp"

namespace ktl::symbolize {

namespace {

constexpr u8 RLE_END_OF_LIST = 0, RLE_BASE_ADDRESSX = 1, RLE_STARTX_ENDX = 2, RLE_STARTX_LENGTH = 3,
             RLE_OFFSET_PAIR = 4, RLE_BASE_ADDRESS = 5, RLE_START_END = 6, RLE_START_LENGTH = 7;
// No real list is longer; a bound on entries keeps a crafted one cheap.
constexpr usize MAX_ENTRIES = 1 << 16;

void push(Vec<AddrRange>& out, u64 lo, u64 hi) {
  if (hi > lo) out.push(AddrRange{lo, hi});
}

}  // namespace

bool AddrIndex::at(u64 index, u64& out) const {
  if (index > (u64(1) << 56)) return false;
  u64 off = base + index * 8;
  if (off < base || off > debug_addr.len() || debug_addr.len() - off < 8) return false;
  ::memcpy(&out, debug_addr.as_ptr() + off, 8);
  return true;
}

Option<u64> rnglist_offset(const RangeSource& src, u64 index) {
  Slice<const u8> sec = src.rnglists;
  u64 table = src.rnglists_base;
  if (index > (u64(1) << 40) || table > sec.len() || (sec.len() - table) / 4 <= index) return None;
  u32 rel;
  ::memcpy(&rel, sec.as_ptr() + table + index * 4, 4);
  return table + rel;
}

void read_rnglist(const RangeSource& src, u64 offset, u64 base, Vec<AddrRange>& out) {
  Slice<const u8> sec = src.rnglists;
  if (offset >= sec.len()) return;
  ByteCursor c{sec.as_ptr(), sec.len(), static_cast<usize>(offset)};
  auto indexed = [&](u64& v) {
    u64 i = 0;
    return c.uleb(i) && src.addrs != nullptr && src.addrs->at(i, v);
  };
  for (usize k = 0; k < MAX_ENTRIES && c.pos < c.n; ++k) {
    u8 kind = c.p[c.pos++];
    u64 x = 0, y = 0;
    switch (kind) {
      case RLE_END_OF_LIST: return;
      case RLE_BASE_ADDRESSX:
        if (!indexed(x)) return;
        base = x;
        break;
      case RLE_STARTX_ENDX:
        if (!indexed(x) || !indexed(y)) return;
        push(out, x, y);
        break;
      case RLE_STARTX_LENGTH:
        if (!indexed(x) || !c.uleb(y)) return;
        push(out, x, x + y < x ? ~u64(0) : x + y);
        break;
      case RLE_OFFSET_PAIR:
        if (!c.uleb(x) || !c.uleb(y)) return;
        push(out, base + x, base + y);
        break;
      case RLE_BASE_ADDRESS:
        if (!c.fixed(8, x)) return;
        base = x;
        break;
      case RLE_START_END:
        if (!c.fixed(8, x) || !c.fixed(8, y)) return;
        push(out, x, y);
        break;
      case RLE_START_LENGTH:
        if (!c.fixed(8, x) || !c.uleb(y)) return;
        push(out, x, x + y < x ? ~u64(0) : x + y);
        break;
      default: return;
    }
  }
}

void read_ranges(const RangeSource& src, u64 offset, u64 base, Vec<AddrRange>& out) {
  Slice<const u8> sec = src.ranges;
  u64 off = offset + src.ranges_base;
  if (off < offset || off >= sec.len()) return;
  ByteCursor c{sec.as_ptr(), sec.len(), static_cast<usize>(off)};
  for (usize k = 0; k < MAX_ENTRIES; ++k) {
    u64 a = 0, b = 0;
    if (!c.fixed(8, a) || !c.fixed(8, b)) return;
    if (a == 0 && b == 0) return;
    if (a == ~u64(0)) {
      base = b;
      continue;
    }
    push(out, base + a, base + b);
  }
}

}  // namespace ktl::symbolize
