#include "ktl/system/symbolize/line_table.hpp"

#include <string.h>

#include "ktl/system/symbolize/byte_cursor.hpp"

namespace ktl::symbolize {

namespace {

constexpr u64 LNCT_PATH = 1, LNCT_DIRECTORY_INDEX = 2;
constexpr u8 FORM_BLOCK2 = 0x03, FORM_BLOCK4 = 0x04, FORM_DATA2 = 0x05, FORM_DATA4 = 0x06, FORM_DATA8 = 0x07,
             FORM_STRING = 0x08, FORM_BLOCK = 0x09, FORM_BLOCK1 = 0x0a, FORM_DATA1 = 0x0b, FORM_SDATA = 0x0d,
             FORM_STRP = 0x0e, FORM_UDATA = 0x0f, FORM_DATA16 = 0x1e, FORM_LINE_STRP = 0x1f;
constexpr u8 LNS_COPY = 1, LNS_ADVANCE_PC = 2, LNS_SET_FILE = 4, LNS_CONST_ADD_PC = 8, LNS_FIXED_ADVANCE_PC = 9;
constexpr u8 LNE_END_SEQUENCE = 1, LNE_SET_ADDRESS = 2;
// Entry formats name a few fields; tables list a few thousand entries.
constexpr u64 MAX_FORMATS = 32, MAX_ENTRIES = u64(1) << 20;

bool string_at(Slice<const u8> sec, u64 off, Slice<const u8>& s) {
  if (off >= sec.len()) return false;
  ByteCursor c{sec.as_ptr(), sec.len(), static_cast<usize>(off)};
  return c.cstr(s);
}

struct Format {
  u64 content, form;
};

// One field: a string (the path) or a number (the directory index);
// everything else is skipped.
bool read_field(ByteCursor& c, u64 form, usize offset_size, const LineStrings& strs, Slice<const u8>& str, u64& num) {
  u64 v = 0;
  switch (form) {
    case FORM_STRING: return c.cstr(str);
    case FORM_LINE_STRP: return c.fixed(offset_size, v) && string_at(strs.line_str, v, str);
    case FORM_STRP: return c.fixed(offset_size, v) && string_at(strs.str, v, str);
    case FORM_UDATA: return c.uleb(num);
    case FORM_SDATA: return c.uleb(v);  // only skipped: no field read here is signed
    case FORM_DATA1: return c.fixed(1, num);
    case FORM_DATA2: return c.fixed(2, num);
    case FORM_DATA4: return c.fixed(4, num);
    case FORM_DATA8: return c.fixed(8, num);
    case FORM_DATA16: return c.skip(16);
    case FORM_BLOCK: return c.uleb(v) && c.skip(v);
    case FORM_BLOCK1: return c.fixed(1, v) && c.skip(v);
    case FORM_BLOCK2: return c.fixed(2, v) && c.skip(v);
    case FORM_BLOCK4: return c.fixed(4, v) && c.skip(v);
    default: return false;  // string indices need the unit's offsets table: not used by compilers here
  }
}

bool read_formats(ByteCursor& c, Vec<Format>& out) {
  u64 count = 0;
  if (!c.fixed(1, count)) return false;
  for (u64 i = 0; i < count; ++i) {
    Format f{};
    if (!c.uleb(f.content) || !c.uleb(f.form)) return false;
    out.push(f);
  }
  return count <= MAX_FORMATS;
}

struct Entry {
  Slice<const u8> path;
  u64 dir;
};

bool read_entries(ByteCursor& c, usize offset_size, const LineStrings& strs, Vec<Entry>& out) {
  Vec<Format> formats;
  u64 count = 0;
  // Every entry takes a byte at least: no more entries than bytes left.
  if (!read_formats(c, formats) || !c.uleb(count) || count > MAX_ENTRIES || count > c.n - c.pos ||
      (count != 0 && formats.is_empty()))
    return false;
  out.reserve(static_cast<usize>(count));
  for (u64 i = 0; i < count; ++i) {
    Entry e{Slice<const u8>(), 0};
    for (const Format& f : formats) {
      Slice<const u8> s;
      u64 num = 0;
      if (!read_field(c, f.form, offset_size, strs, s, num)) return false;
      if (f.content == LNCT_PATH) e.path = s;
      if (f.content == LNCT_DIRECTORY_INDEX) e.dir = num;
    }
    out.push(e);
  }
  return true;
}

bool absolute(Slice<const u8> path) { return !path.is_empty() && path[0] == '/'; }

void append_path(Vec<u8>& out, Slice<const u8> part) {
  if (!out.is_empty() && out[out.len() - 1] != '/') out.push('/');
  out.extend_from_slice(part);
}

// A name as is when absolute; else under its directory, which is itself
// under the compilation directory (directory 0) when relative.
Vec<u8> compose(const Vec<Entry>& dirs, const Entry& file) {
  Vec<u8> out;
  if (absolute(file.path) || file.dir >= dirs.len()) {
    out.extend_from_slice(file.path);
    return out;
  }
  Slice<const u8> dir = dirs[static_cast<usize>(file.dir)].path;
  if (file.dir != 0 && !absolute(dir)) out.extend_from_slice(dirs[0].path);
  append_path(out, dir);
  append_path(out, file.path);
  return out;
}

}  // namespace

bool read_line_files(Slice<const u8> debug_line, u64 offset, const LineStrings& strs, LineFiles& out) {
  if (offset >= debug_line.len()) return false;
  ByteCursor c{debug_line.as_ptr(), debug_line.len(), static_cast<usize>(offset)};
  u64 len = 0, version = 0, header_len = 0;
  usize offset_size = 4;
  if (!c.fixed(4, len)) return false;
  if (len == 0xffffffff) {
    offset_size = 8;
    if (!c.fixed(8, len)) return false;
  }
  if (len > c.n - c.pos) return false;
  c.n = c.pos + static_cast<usize>(len);  // the unit's end bounds every read
  u64 addr_size = 0, seg_size = 0;
  if (!c.fixed(2, version) || version != 5 || !c.fixed(1, addr_size) || !c.fixed(1, seg_size) ||
      !c.fixed(offset_size, header_len) || header_len > c.n - c.pos || addr_size != 8)
    return false;
  usize program = c.pos + static_cast<usize>(header_len);
  u64 min_inst = 0, max_ops = 0, line_range = 0, opcode_base = 0, skip = 0;
  if (!c.fixed(1, min_inst) || !c.fixed(1, max_ops) || !c.fixed(1, skip) || !c.fixed(1, skip) ||
      !c.fixed(1, line_range) || !c.fixed(1, opcode_base) || line_range == 0 || opcode_base == 0 || max_ops != 1)
    return false;
  u8 arg_counts[256];
  for (u64 i = 1; i < opcode_base; ++i) {
    u64 k = 0;
    if (!c.fixed(1, k)) return false;
    arg_counts[i] = static_cast<u8>(k);
  }
  Vec<Entry> dirs, files;
  if (!read_entries(c, offset_size, strs, dirs) || !read_entries(c, offset_size, strs, files) || dirs.is_empty())
    return false;
  out.names.reserve(files.len());
  for (const Entry& f : files) out.names.push(compose(dirs, f));

  // The program: only the address and the file register are followed.
  c.pos = program;
  u64 addr = 0, file = 1;
  while (c.pos < c.n) {
    u8 op = c.p[c.pos++];
    u64 v = 0;
    if (op >= opcode_base) {
      addr += (u64(op) - opcode_base) / line_range * min_inst;
      out.rows.push(LineFiles::Row{addr, static_cast<u32>(file)});
      continue;
    }
    switch (op) {
      case 0: {
        u64 n = 0, sub = 0;
        if (!c.uleb(n) || n == 0 || n > c.n - c.pos) return false;
        usize end = c.pos + static_cast<usize>(n);
        if (!c.fixed(1, sub)) return false;
        if (sub == LNE_END_SEQUENCE) {
          out.rows.push(LineFiles::Row{addr, static_cast<u32>(file)});
          addr = 0, file = 1;
        } else if (sub == LNE_SET_ADDRESS) {
          if (n != 9 || !c.fixed(8, addr)) return false;
        }
        c.pos = end;
        break;
      }
      case LNS_COPY: out.rows.push(LineFiles::Row{addr, static_cast<u32>(file)}); break;
      case LNS_ADVANCE_PC:
        if (!c.uleb(v)) return false;
        addr += v * min_inst;
        break;
      case LNS_SET_FILE:
        if (!c.uleb(file)) return false;
        break;
      case LNS_CONST_ADD_PC: addr += (255 - opcode_base) / line_range * min_inst; break;
      case LNS_FIXED_ADVANCE_PC:
        if (!c.fixed(2, v)) return false;
        addr += v;
        break;
      default:
        for (u8 i = 0; i < arg_counts[op]; ++i)
          if (!c.uleb(v)) return false;
    }
  }
  return true;
}

}  // namespace ktl::symbolize
