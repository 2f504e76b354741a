#include "ktl/system/symbolize/elf.hpp"

#include <elf.h>
#include <string.h>

#include "ktl/foundation/slice/sort.hpp"
#include "ktl/system/symbolize/outside.hpp"


namespace ktl::symbolize {

namespace {
// Reads go through memcpy: offsets come from the file and may be unaligned.
template <class T>
T rd(const u8* p) {
  T v;
  ::memcpy(&v, p, sizeof v);
  return v;
}

// Written without off + size, which could wrap: off = 2^64 - 8 with size = 16 would sum to 8 and
// seem to fit. The first test also keeps len - off from going below zero.
bool in_file(u64 off, u64 size, usize len) { return off <= len && size <= len - off; }

// The NUL-terminated string at `off` of `table`; None past the end.
Option<Slice<const u8>> c_string_at(Slice<const u8> table, u64 off) {
  if (off >= table.len()) return None;
  const u8* p = table.as_ptr() + off;
  const void* nul = ::memchr(p, 0, table.len() - off);
  if (nul == nullptr) return None;
  return Slice<const u8>(p, static_cast<usize>(static_cast<const u8*>(nul) - p));
}

bool bytes_eq(Slice<const u8> a, str b) { return a.len() == b.len() && ::memcmp(a.as_ptr(), b.as_ptr(), a.len()) == 0; }

// A file name up to the first NUL, and the offset after the NUL.
Option<std::pair<Slice<const u8>, usize>> name_until_nul(Slice<const u8> data) {
  const void* nul = ::memchr(data.as_ptr(), 0, data.len());
  if (nul == nullptr) return None;
  usize n = static_cast<usize>(static_cast<const u8*>(nul) - data.as_ptr());
  return std::pair<Slice<const u8>, usize>(Slice<const u8>(data.as_ptr(), n), n + 1);
}
}  // namespace

// The object keeps views of `data`, not a copy, so the bytes must outlive it. A file without a
// section table still parses, with no sections and no symbols.
Option<Object> Object::parse(Slice<const u8> data) {
  if (data.len() < sizeof(Elf64_Ehdr)) return None;
  const u8* p = data.as_ptr();
  // rd copies bytes without swapping them, so only little-endian files are accepted; the 64-bit
  // class is needed because the Elf64 structures are used throughout.
  if (p[EI_MAG0] != ELFMAG0 || p[EI_MAG1] != ELFMAG1 || p[EI_MAG2] != ELFMAG2 || p[EI_MAG3] != ELFMAG3 ||
      p[EI_CLASS] != ELFCLASS64 || p[EI_DATA] != ELFDATA2LSB || p[EI_VERSION] != EV_CURRENT)
    return None;
  Elf64_Ehdr eh = rd<Elf64_Ehdr>(p);
  Object obj;
  obj.data_ = data;
  obj.shoff_ = eh.e_shoff;
  usize shnum = eh.e_shnum;
  u32 shstrndx = eh.e_shstrndx;
  if (eh.e_shoff != 0) {
    if (eh.e_shentsize != sizeof(Elf64_Shdr)) return None;
    if (!in_file(eh.e_shoff, sizeof(Elf64_Shdr), data.len())) return None;
    Elf64_Shdr first = rd<Elf64_Shdr>(p + eh.e_shoff);
    // Extended numbering: the real counts live in section 0.
    if (shnum == 0) shnum = static_cast<usize>(first.sh_size);
    if (shstrndx == SHN_XINDEX) shstrndx = first.sh_link;
    // Dividing the remaining bytes avoids the overflow that shnum * sizeof could have, since shnum
    // may be a 64-bit value from section 0. in_file has already shown that e_shoff does not exceed
    // the length.
    if (shnum > (data.len() - eh.e_shoff) / sizeof(Elf64_Shdr)) return None;
  } else {
    shnum = 0;
  }
  // Must be set before the first shdr call, which refuses indexes at or above shnum_. From here
  // on, any index below shnum_ yields a header, which is why loops over the sections can unwrap
  // unchecked.
  obj.shnum_ = shnum;
  if (shnum != 0) {
    Option<Shdr> strtab = obj.shdr(shstrndx);
    if (strtab.is_none()) return None;
    Option<Slice<const u8>> names = obj.data_of(strtab.unwrap_unchecked());
    if (names.is_none()) return None;
    obj.shstrtab_ = names.unwrap_unchecked();
  }

  // The symbol table: SYMTAB, or DYNSYM when there is none or it is empty.
  Option<Shdr> symtab = None;
  // The outer loop is over types, so a non-empty SYMTAB wins even if a DYNSYM comes earlier in the
  // section table.
  for (u32 want : {u32(SHT_SYMTAB), u32(SHT_DYNSYM)}) {
    for (usize i = 0; i < shnum && symtab.is_none(); ++i) {
      Shdr h = obj.shdr(i).unwrap_unchecked();
      if (h.type == want && h.size != 0) symtab = h;
    }
    if (symtab.is_some()) break;
  }
  if (symtab.is_some()) {
    Shdr h = symtab.unwrap_unchecked();
    Option<Slice<const u8>> syms = obj.data_of(h);
    Option<Shdr> strh = obj.shdr(h.link);
    Option<Slice<const u8>> strs = strh.is_some() ? obj.data_of(strh.unwrap_unchecked()) : Option<Slice<const u8>>(None);
    // A symbol table whose entries or linked string table cannot be read fails the whole parse,
    // unlike a missing table, which just leaves the symbol list empty.
    if (syms.is_none() || strs.is_none()) return None;
    obj.strings_ = strs.unwrap_unchecked();
    Slice<const u8> raw = syms.unwrap_unchecked();
    usize count = raw.len() / sizeof(Elf64_Sym);
    obj.syms_.reserve(count);
    for (usize i = 0; i < count; ++i) {
      Elf64_Sym s = rd<Elf64_Sym>(raw.as_ptr() + i * sizeof(Elf64_Sym));
      u8 type = ELF64_ST_TYPE(s.st_info);
      // Undefined symbols are imports with no address here; other types, such as section and file
      // symbols, would give misleading names to addresses.
      if ((type == STT_OBJECT || type == STT_FUNC) && s.st_shndx != SHN_UNDEF)
        obj.syms_.push(ParsedSym{s.st_value, s.st_size, s.st_name});
    }
    // The binary searches in search_symtab and symbol_at need this order. Symbols sharing an
    // address end up in no particular order among themselves.
    sort_unstable_by_key(obj.syms_, [](const ParsedSym& s) { return s.address; });
  }
  return obj;
}

Option<Object::Shdr> Object::shdr(usize i) const {
  if (i >= shnum_) return None;
  Elf64_Shdr s = rd<Elf64_Shdr>(data_.as_ptr() + shoff_ + i * sizeof(Elf64_Shdr));
  return Shdr{s.sh_name, s.sh_type, s.sh_flags, s.sh_addr, s.sh_offset, s.sh_size, s.sh_link, s.sh_info,
              s.sh_addralign, s.sh_entsize};
}

Option<Slice<const u8>> Object::data_of(const Shdr& h) const {
  // NOBITS sections occupy no file space, so their offset and size are not checked; the result is
  // an empty slice, not None.
  if (h.type == SHT_NOBITS) return Slice<const u8>();
  if (!in_file(h.offset, h.size, data_.len())) return None;
  return Slice<const u8>(data_.as_ptr() + h.offset, static_cast<usize>(h.size));
}

Option<Object::Shdr> Object::section_header(str name) const {
  for (usize i = 0; i < shnum_; ++i) {
    Shdr h = shdr(i).unwrap_unchecked();
    Option<Slice<const u8>> n = c_string_at(shstrtab_, h.name);
    if (n.is_some() && bytes_eq(n.unwrap_unchecked(), name)) return h;
  }
  return None;
}

Option<Slice<const u8>> Object::raw_section(str name) const {
  Option<Shdr> h = section_header(name);
  if (h.is_none() || h.unwrap_unchecked().type == SHT_NOBITS) return None;
  return data_of(h.unwrap_unchecked());
}

// Returns the section's contents, inflated if needed. Plain data is a view of the file, while
// inflated data is allocated from the stash. The .zdebug_ form is tried only when no section has
// the requested name; one that exists but cannot be read gives None.
Option<Slice<const u8>> Object::section(Stash& stash, str name) const {
  Option<Shdr> found = section_header(name);
  if (found.is_some()) {
    Shdr h = found.unwrap_unchecked();
    Option<Slice<const u8>> d = data_of(h);
    if (d.is_none()) return None;
    if ((h.flags & SHF_COMPRESSED) == 0) return d;
    Slice<const u8> data = d.unwrap_unchecked();
    if (h.type == SHT_NOBITS || data.len() < sizeof(Elf64_Chdr)) return None;
    Elf64_Chdr ch = rd<Elf64_Chdr>(data.as_ptr());
    if (ch.ch_type != ELFCOMPRESS_ZLIB) return None;
    // The size is the file's own claim, so it is bounded before allocating: 100 bytes of section
    // data allow at most 103264 bytes of output.
    if (ch.ch_size > data.len() * 1032 + 64) return None;  // beyond what deflate can reach
    Slice<u8> out = stash.allocate(static_cast<usize>(ch.ch_size));
    if (!decompress_zlib(data.slice_from(sizeof(Elf64_Chdr)), out)) return None;
    return Slice<const u8>(out.as_ptr(), out.len());
  }
  str prefix(".debug_");
  if (name.len() < prefix.len() || ::memcmp(name.as_ptr(), prefix.as_ptr(), prefix.len()) != 0) return None;
  // .debug_X is looked for as .zdebug_X.
  u8 zname[64];
  usize rest = name.len() - prefix.len();
  // The 8-byte prefix and the rest must fit zname, so a suffix longer than 56 bytes gives None.
  if (rest + 8 > sizeof zname) return None;
  ::memcpy(zname, ".zdebug_", 8);
  ::memcpy(zname + 8, name.as_ptr() + prefix.len(), rest);
  Option<Shdr> z = section_header(str::from_utf8_unchecked(zname, rest + 8));
  if (z.is_none() || z.unwrap_unchecked().type == SHT_NOBITS) return None;
  Option<Slice<const u8>> d = data_of(z.unwrap_unchecked());
  if (d.is_none()) return None;
  Slice<const u8> data = d.unwrap_unchecked();
  // The header is "ZLIB" and a big-endian 64-bit size. Requiring the upper four size bytes to be
  // zero lets the lower four be read as a u32: 00 01 02 03 gives 66051.
  if (data.len() < 12 || ::memcmp(data.as_ptr(), "ZLIB\0\0\0\0", 8) != 0) return None;
  const u8* s = data.as_ptr() + 8;
  u32 size = (u32(s[0]) << 24) | (u32(s[1]) << 16) | (u32(s[2]) << 8) | u32(s[3]);
  if (size > data.len() * 1032 + 64) return None;
  Slice<u8> out = stash.allocate(size);
  if (!decompress_zlib(data.slice_from(12), out)) return None;
  return Slice<const u8>(out.as_ptr(), out.len());
}

Vec<Slice<const u8>> Object::compressed_data() const {
  Vec<Slice<const u8>> out;
  for (usize i = 0; i < shnum_; ++i) {
    Shdr h = shdr(i).unwrap_unchecked();
    if (h.type == SHT_NOBITS) continue;
    Option<Slice<const u8>> n = c_string_at(shstrtab_, h.name);
    bool z = n.is_some() && n.unwrap_unchecked().len() > 8 && ::memcmp(n.unwrap_unchecked().as_ptr(), ".zdebug_", 8) == 0;
    if ((h.flags & SHF_COMPRESSED) == 0 && !z) continue;
    Option<Slice<const u8>> d = data_of(h);
    if (d.is_some()) out.push(d.unwrap_unchecked());
  }
  return out;
}

// Walks every note section and returns the descriptor of the first GNU build ID note. A malformed
// note ends only the walk of its own section.
Option<Slice<const u8>> Object::build_id() const {
  for (usize i = 0; i < shnum_; ++i) {
    Shdr h = shdr(i).unwrap_unchecked();
    if (h.type != SHT_NOTE) continue;
    Option<Slice<const u8>> d = data_of(h);
    if (d.is_none()) continue;
    // Alignments of 0 to 4 count as 4; anything else but 8 skips the section.
    usize align = h.addralign <= 4 ? 4 : h.addralign == 8 ? 8 : 0;
    if (align == 0) continue;
    Slice<const u8> notes = d.unwrap_unchecked();
    usize pos = 0;
    auto up = [&](usize v) { return (v + align - 1) & ~(align - 1); };
    while (notes.len() - pos >= 12) {
      const u8* p = notes.as_ptr() + pos;
      u32 namesz = rd<u32>(p), descsz = rd<u32>(p + 4), type = rd<u32>(p + 8);
      usize name_off = pos + 12;
      if (namesz > notes.len() - name_off) break;
      // With align 4, a note at 0 with namesz 4 and descsz 20 has its name at 12, its descriptor
      // at 16 and the next note at 36.
      usize desc_off = up(name_off + namesz);
      if (desc_off > notes.len() || descsz > notes.len() - desc_off) break;
      // The stored name size normally counts the terminating NUL, so trailing NULs are dropped
      // before comparing with "GNU".
      Slice<const u8> name(notes.as_ptr() + name_off, namesz);
      while (!name.is_empty() && name.as_ptr()[name.len() - 1] == 0) name = name.slice_to(name.len() - 1);
      if (type == NT_GNU_BUILD_ID && bytes_eq(name, "GNU"))
        return Slice<const u8>(notes.as_ptr() + desc_off, descsz);
      pos = up(desc_off + descsz);
      // Padding after the last note can carry pos past the end, where the unsigned subtraction in
      // the loop condition would wrap.
      if (pos > notes.len()) break;
    }
  }
  return None;
}

// Finds the last symbol starting at or before addr, then checks that its size reaches addr. The
// index found is kept in last_sym_, so nearby lookups can skip the binary search; this const
// method therefore does change state.
Option<Slice<const u8>> Object::search_symtab(u64 addr) const {
  const ParsedSym* b = syms_.begin();
  const ParsedSym* e = syms_.end();
  const ParsedSym* sym;
  usize m = last_sym_;
  if (m < syms_.len() && syms_[m].address <= addr && (m + 1 == syms_.len() || syms_[m + 1].address > addr)) {
    sym = b + m;  // the entry of the previous search still is the one
  } else {
    // With symbols at 0x100 and 0x200, addr 0x110 lands on index 1 and steps back to index 0.
    // Landing on index 0 without an exact match means addr precedes all symbols, or there are
    // none.
    const ParsedSym* it = b + partition_point(syms_.as_slice(), [&](const ParsedSym& s) { return s.address < addr; });
    if (it != e && it->address == addr) sym = it;
    else if (it == b) return None;
    else sym = it - 1;
    last_sym_ = static_cast<usize>(sym - b);
  }
  // The end is inclusive: a symbol at 0x100 of size 0x20 matches up to 0x120, and one of size 0
  // matches its own address.
  if (!(sym->address <= addr && addr <= sym->address + sym->size)) return None;
  return c_string_at(strings_, sym->name);
}

// Matches only the exact start of a symbol; an address inside one gives None.
Option<Slice<const u8>> Object::symbol_at(u64 addr) const {
  const ParsedSym* e = syms_.end();
  const ParsedSym* it = syms_.begin() + partition_point(syms_.as_slice(), [&](const ParsedSym& s) { return s.address < addr; });
  if (it == e || it->address != addr) return None;
  return c_string_at(strings_, it->name);
}

Option<std::pair<Slice<const u8>, u32>> Object::gnu_debuglink() const {
  Option<Slice<const u8>> d = raw_section(".gnu_debuglink");
  if (d.is_none()) return None;
  Slice<const u8> data = d.unwrap_unchecked();
  auto name = name_until_nul(data);
  if (name.is_none()) return None;
  // The checksum follows the name at the next multiple of 4: a name of 8 characters plus its NUL
  // ends at 9, so the checksum is at 12.
  usize crc_off = (name.unwrap_unchecked().second + 3) & ~usize(3);
  if (crc_off > data.len() || data.len() - crc_off < 4) return None;
  return std::pair<Slice<const u8>, u32>(name.unwrap_unchecked().first, rd<u32>(data.as_ptr() + crc_off));
}

Option<std::pair<Slice<const u8>, Slice<const u8>>> Object::gnu_debugaltlink() const {
  Option<Slice<const u8>> d = raw_section(".gnu_debugaltlink");
  if (d.is_none()) return None;
  Slice<const u8> data = d.unwrap_unchecked();
  auto name = name_until_nul(data);
  if (name.is_none()) return None;
  // Everything after the NUL is returned as the second part, with no padding skipped; it is empty
  // if the name fills the section.
  usize after = name.unwrap_unchecked().second;
  return std::pair<Slice<const u8>, Slice<const u8>>(name.unwrap_unchecked().first, data.slice_from(after));
}

bool decompress_zlib(Slice<const u8> input, Slice<u8> out) {
  const outside::Zlib* zlib = outside::zlib();
  if (zlib == nullptr) return false;
  z_stream z;
  ::memset(&z, 0, sizeof z);
  if (zlib->inflateInit_(&z, ZLIB_VERSION, static_cast<int>(sizeof z)) != Z_OK) return false;
  bool ok = true;
  usize in_left = input.len(), out_left = out.len();
  const u8* in = input.as_ptr();
  u8* o = out.as_ptr();
  int r = Z_OK;
  // zlib counts in 32-bit units: feed it in pieces, one stream throughout.
  while (r == Z_OK) {
    uInt in_chunk = in_left > 0x40000000 ? 0x40000000 : static_cast<uInt>(in_left);
    uInt out_chunk = out_left > 0x40000000 ? 0x40000000 : static_cast<uInt>(out_left);
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = in_chunk;
    z.next_out = o;
    z.avail_out = out_chunk;
    r = zlib->inflate(&z, Z_FINISH);
    usize used_in = in_chunk - z.avail_in, used_out = out_chunk - z.avail_out;
    in += used_in, in_left -= used_in, o += used_out, out_left -= used_out;
    if (r == Z_BUF_ERROR && used_in == 0 && used_out == 0) break;
    if (r == Z_BUF_ERROR) r = Z_OK;
  }
  ok = r == Z_STREAM_END && in_left == 0 && out_left == 0;
  zlib->inflateEnd(&z);
  return ok;
}

}  // namespace ktl::symbolize
