// The symbolizer's parsers on hand-made and broken input: maps lines, ELF
// files (sections, compression, notes, links, symbol tables), DWARF that
// is corrupt; and the mapping cache over the objects of this process.
#include <elf.h>
#include <gtest/gtest.h>
#include <math.h>
#include <unwind.h>
#include <stdio.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ktl/system/symbolize/dwarf.hpp"
#include "ktl/system/symbolize/elf.hpp"
#include "ktl/system/symbolize/maps.hpp"
#include "ktl/system/symbolize/symbolize.hpp"

using namespace ktl;
using symbolize::Object;

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// The tests feed the symbolizer's parsers with input built in memory, then with a damaged copy of
// a real program, and finally look up addresses of the running process. Small builders (make_elf,
// chdr, zdebug, sym, note) produce the bytes of an ELF file and its parts, and bytes and text
// convert between strings and slices. A slice from bytes only borrows the string, so the string
// must outlive any Object parsed from it. The cache test depends on the order of its lookups, as
// each one changes which mappings are held.
Slice<const u8> bytes(const std::string& s) { return Slice<const u8>(reinterpret_cast<const u8*>(s.data()), s.size()); }
std::string text(Slice<const u8> b) { return std::string(reinterpret_cast<const char*>(b.as_ptr()), b.len()); }

// ---- maps lines ----

struct MapsCase {
  const char* line;
  const char* error;  // nullptr: parses
};

TEST(Maps, LinesAndTheirErrors) {
  const MapsCase cases[] = {
      {"55d0c0a00000-55d0c0a21000 r-xp 00001000 fd:01 1234   /usr/bin/my prog", nullptr},
      {"7ffd1000-7ffd2000 rw-p 00000000 00:00 0", nullptr},
      {"", "Couldn't find address"},
      {"1000-2000", "Couldn't find permissions"},
      {"1000-2000 r-xp", "Couldn't find offset"},
      {"1000-2000 r-xp 0", "Couldn't find dev"},
      {"1000-2000 r-xp 0 00:00", "Couldn't find inode"},
      {"10002000 r-xp 0 00:00 0", "Couldn't parse address range"},
      {"10g0-2000 r-xp 0 00:00 0", "Couldn't parse hex number"},
      {"1000-2000 r-x 0 00:00 0", "insufficient perms"},
      {"1000-2000 r-xpq 0 00:00 0", "too many perms"},
      // Characters, not bytes: é is two bytes.
      {"0-1 rw\u00e9 0 0:0 0", "insufficient perms"},
      {"0-1 rwx\u00e9 0 0:0 0", nullptr},
      {"0-1 rwxp\u00e9 0 0:0 0", "too many perms"},
      {"1000-2000 r-xp zz 00:00 0", "Couldn't parse hex number"},
      {"1000-2000 r-xp 0 0000 0", "Couldn't parse dev"},
      {"1000-2000 r-xp 0 0x:00 0", "Couldn't parse hex number"},
      {"1000-10000000000000000 r-xp 0 00:00 0", "Couldn't parse hex number"},
  };
  for (const MapsCase& c : cases) {
    auto r = symbolize::parse_maps_line(str::from_utf8_unchecked(c.line, std::strlen(c.line)));
    if (c.error == nullptr) {
      EXPECT_TRUE(r.is_ok()) << c.line;
    } else {
      ASSERT_TRUE(r.is_err()) << c.line;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.err_ref().as_ptr()), r.err_ref().len()), c.error) << c.line;
    }
  }
  auto e = symbolize::parse_maps_line("55d0c0a00000-55d0c0a21000 r-xp 00001000 fd:01 1234   /usr/bin/my prog");
  ASSERT_TRUE(e.is_ok());
  const symbolize::MapsEntry& m = e.ok_ref();
  EXPECT_EQ(m.start, 0x55d0c0a00000u);
  EXPECT_EQ(m.end, 0x55d0c0a21000u);
  EXPECT_EQ(m.offset, 0x1000u);
  EXPECT_EQ(m.dev_major, 0xfdu);
  EXPECT_EQ(m.dev_minor, 1u);
  EXPECT_EQ(text(m.pathname.as_slice()), "/usr/bin/my prog");
  EXPECT_TRUE(m.ip_matches(0x55d0c0a00000) && !m.ip_matches(0x55d0c0a21000));
  EXPECT_EQ(std::u32string(m.perms, 4), U"r-xp");
  auto wide = symbolize::parse_maps_line("0-1 rwx\u00e9 0 0:0 0");
  ASSERT_TRUE(wide.is_ok());
  EXPECT_EQ(std::u32string(wide.ok_ref().perms, 4), U"rwx\u00e9");
}

TEST(Maps, OneBadLineLosesTheList) {
  std::string good = "1000-2000 r-xp 0 00:00 0 /a\r\n3000-4000 r--p 0 00:00 0\n";
  auto list = symbolize::parse_maps_text(bytes(good));
  ASSERT_TRUE(list.is_some());
  ASSERT_EQ(list.unwrap_unchecked().len(), 2u);
  EXPECT_EQ(text(list.unwrap_unchecked()[0].pathname.as_slice()), "/a");  // the CR is dropped
  // The two good lines in front do not survive: a bad third line yields none, not a shorter list.
  EXPECT_TRUE(symbolize::parse_maps_text(bytes(good + "5000-6000 r-x 0 00:00 0\n")).is_none());
  EXPECT_TRUE(symbolize::parse_maps_text(bytes(good + "5000-6000 rwxps 0 00:00 0\n")).is_none());
  // The byte 0xff cannot occur in UTF-8, so this line fails although its fields are well formed.
  EXPECT_TRUE(symbolize::parse_maps_text(bytes("1000-2000 r-xp 0 00:00 0 /\xff\n")).is_none());
  // The live file parses.
  EXPECT_TRUE(symbolize::parse_maps().is_some());
}

// ---- ELF ----

struct Sec {
  std::string name;
  u32 type = SHT_PROGBITS;
  u64 flags = 0;
  std::string data;
  // Section index that goes into sh_link. Index 0 is the null section, so the first Sec given to
  // make_elf has index 1.
  u32 link = 0;
  // Stated in the header only; make_elf places the data at multiples of 8 whatever this says.
  u64 align = 1;
  u64 size_override = 0;  // nonzero: the header states this size
};

// A 64-bit little-endian ELF file with the given sections (after the null
// section) and a section-name table.
std::string make_elf(std::vector<Sec> secs) {
  // Offset 0 must be an empty name, because the null section header refers to it.
  std::string shstr(1, '\0');
  std::vector<u32> names;
  // The name table goes last, which is what lets e_shstrndx be the last header index.
  secs.push_back(Sec{".shstrtab", SHT_STRTAB, 0, "", 0, 1, 0});
  for (Sec& s : secs) {
    // The offset is taken before the name is added: a first section .text gets 1, and the one
    // after it 1 + 6 = 7.
    names.push_back(static_cast<u32>(shstr.size()));
    shstr += s.name + '\0';
  }
  // The table is complete only now, with its own name in it, and has to be in place before the
  // layout loop reads sizes and data.
  secs.back().data = shstr;
  // Room for the file header, which is filled in at the end when the position of the section
  // headers is known.
  std::string out(sizeof(Elf64_Ehdr), '\0');
  std::vector<Elf64_Shdr> hdrs(1);
  std::memset(hdrs.data(), 0, sizeof(Elf64_Shdr));
  for (size_t i = 0; i < secs.size(); ++i) {
    while (out.size() % 8) out += '\0';
    Elf64_Shdr h{};
    h.sh_name = names[i];
    h.sh_type = secs[i].type;
    h.sh_flags = secs[i].flags;
    h.sh_offset = out.size();
    // An override changes the stated size but not the data written, so a section can claim to run
    // past the end of the file.
    h.sh_size = secs[i].size_override ? secs[i].size_override : secs[i].data.size();
    h.sh_link = secs[i].link;
    h.sh_addralign = secs[i].align;
    if (secs[i].type == SHT_SYMTAB) h.sh_entsize = sizeof(Elf64_Sym);
    out += secs[i].data;
    hdrs.push_back(h);
  }
  while (out.size() % 8) out += '\0';
  Elf64_Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS64;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = ET_DYN;
  eh.e_machine = EM_X86_64;
  eh.e_version = EV_CURRENT;
  eh.e_ehsize = sizeof(Elf64_Ehdr);
  // The section headers follow the last section, so cutting bytes off the end of the file damages
  // them first.
  eh.e_shoff = out.size();
  eh.e_shentsize = sizeof(Elf64_Shdr);
  eh.e_shnum = static_cast<u16>(hdrs.size());
  eh.e_shstrndx = static_cast<u16>(hdrs.size() - 1);
  out.append(reinterpret_cast<const char*>(hdrs.data()), hdrs.size() * sizeof(Elf64_Shdr));
  std::memcpy(out.data(), &eh, sizeof eh);
  return out;
}

std::string zlib(const std::string& plain) {
  // compressBound gives the worst-case size; compress then sets n to the length really used, and
  // the buffer is cut to that.
  uLongf n = compressBound(plain.size());
  std::string out(n, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(plain.data()), plain.size());
  out.resize(n);
  return out;
}

// The header for an SHF_COMPRESSED section. The size is whatever the caller states, so it can
// disagree with the stream that follows.
std::string chdr(u32 type, u64 size) {
  Elf64_Chdr c{};
  c.ch_type = type;
  c.ch_size = size;
  c.ch_addralign = 1;
  return std::string(reinterpret_cast<const char*>(&c), sizeof c);
}

// The older compressed form: the magic, the plain size as eight big-endian bytes, then the stream.
// A size of 3004 is 0xbbc, so its last two bytes are 0b and bc.
std::string zdebug(u64 size, const std::string& stream) {
  std::string s = "ZLIB";
  for (int i = 7; i >= 0; --i) s += static_cast<char>((size >> (8 * i)) & 0xff);
  return s + stream;
}

// Looks a section up by name and returns a copy, made before the stash and the object go out of
// scope. A file that does not parse and a section that cannot be read both give None.
Option<std::string> section(const std::string& file, const char* name) {
  Option<Object> o = Object::parse(bytes(file));
  if (o.is_none()) return None;
  symbolize::Stash stash;
  Option<Slice<const u8>> d = o.unwrap_unchecked().section(stash, str::from_utf8_unchecked(name, std::strlen(name)));
  if (d.is_none()) return None;
  return text(d.unwrap_unchecked());
}

TEST(Elf, SectionsPlainCompressedAndBroken) {
  // 3004 bytes in all. The differing tail makes a lost or altered end show up in the comparison.
  const std::string info = std::string(3000, 'i') + "tail";
  // asked can differ from the name stored in sec: .debug_info must also find .zdebug_info, while
  // .stuff must not find .zstuff. The zstd row holds a valid zlib stream, so only its type field
  // can be the ground for refusing it.
  struct Case {
    const char* what;
    Sec sec;
    const char* asked;
    bool present;
  } cases[] = {
      {"plain", {".debug_info", SHT_PROGBITS, 0, info}, ".debug_info", true},
      {"SHF_COMPRESSED zlib", {".debug_info", SHT_PROGBITS, SHF_COMPRESSED, chdr(ELFCOMPRESS_ZLIB, info.size()) + zlib(info)}, ".debug_info", true},
      {"inflates short", {".debug_info", SHT_PROGBITS, SHF_COMPRESSED, chdr(ELFCOMPRESS_ZLIB, info.size() + 1) + zlib(info)}, ".debug_info", false},
      {"inflates long", {".debug_info", SHT_PROGBITS, SHF_COMPRESSED, chdr(ELFCOMPRESS_ZLIB, info.size() - 1) + zlib(info)}, ".debug_info", false},
      {"zstd", {".debug_info", SHT_PROGBITS, SHF_COMPRESSED, chdr(2, info.size()) + zlib(info)}, ".debug_info", false},
      {"header cut", {".debug_info", SHT_PROGBITS, SHF_COMPRESSED, chdr(ELFCOMPRESS_ZLIB, 4).substr(0, 20)}, ".debug_info", false},
      {"bad Adler-32", {".debug_info", SHT_PROGBITS, SHF_COMPRESSED, [&] { std::string z = chdr(ELFCOMPRESS_ZLIB, info.size()) + zlib(info); z.back() ^= 1; return z; }()}, ".debug_info", false},
      {"past the end", {".debug_info", SHT_PROGBITS, 0, "abc", 0, 1, 1u << 20}, ".debug_info", false},
      {"nobits", {".debug_info", SHT_NOBITS, 0, ""}, ".debug_info", true},
      {".zdebug_", {".zdebug_info", SHT_PROGBITS, 0, zdebug(info.size(), zlib(info))}, ".debug_info", true},
      {".zdebug_ .dwo", {".zdebug_info.dwo", SHT_PROGBITS, 0, zdebug(info.size(), zlib(info))}, ".debug_info.dwo", true},
      {".zdebug_ size 2^32", {".zdebug_info", SHT_PROGBITS, 0, zdebug(u64(1) << 32, zlib(info))}, ".debug_info", false},
      {".zdebug_ short", {".zdebug_info", SHT_PROGBITS, 0, zdebug(info.size() + 7, zlib(info))}, ".debug_info", false},
      {".zdebug_ no magic", {".zdebug_info", SHT_PROGBITS, 0, "ZLIX" + zdebug(info.size(), zlib(info)).substr(4)}, ".debug_info", false},
      {"not a .debug_ name", {".zstuff", SHT_PROGBITS, 0, zdebug(info.size(), zlib(info))}, ".stuff", false},
  };
  for (const Case& c : cases) {
    Option<std::string> got = section(make_elf({c.sec}), c.asked);
    EXPECT_EQ(got.is_some(), c.present) << c.what;
    if (got.is_some()) {
      // A section without file contents is present but empty; the other readable rows must give
      // back the full plain text.
      EXPECT_EQ(got.unwrap_unchecked(), c.sec.type == SHT_NOBITS ? std::string() : info) << c.what;
    }
  }
}

TEST(Elf, HeadersThatDoNotParse) {
  std::string good = make_elf({Sec{".text", SHT_PROGBITS, 0, "code"}});
  ASSERT_TRUE(Object::parse(bytes(good)).is_some());
  // Changes one byte in a copy, so a rejection can be put down to that byte alone.
  auto patched = [&](size_t at, char v) {
    std::string s = good;
    s[at] = v;
    return s;
  };
  // One byte less than the 64-byte file header.
  EXPECT_TRUE(Object::parse(bytes(good.substr(0, 63))).is_none());
  EXPECT_TRUE(Object::parse(bytes(patched(0, 0x7e))).is_none());            // magic
  EXPECT_TRUE(Object::parse(bytes(patched(EI_CLASS, ELFCLASS32))).is_none());
  EXPECT_TRUE(Object::parse(bytes(patched(EI_DATA, ELFDATA2MSB))).is_none());
  EXPECT_TRUE(Object::parse(bytes(patched(EI_VERSION, 2))).is_none());
  // Section headers beyond the end of the file.
  EXPECT_TRUE(Object::parse(bytes(good.substr(0, good.size() - 8))).is_none());
  std::string far = good;
  // An offset of 2^40 lies far beyond this small file, so the header table cannot be reached.
  u64 off = u64(1) << 40;
  std::memcpy(far.data() + offsetof(Elf64_Ehdr, e_shoff), &off, 8);
  EXPECT_TRUE(Object::parse(bytes(far)).is_none());
}

TEST(Elf, TruncatedAndCorruptedRealFilesDoNotCrash) {
#ifdef KTL_SANITIZED_THREAD
  GTEST_SKIP() << "under ThreadSanitizer the fixture's first symbols are the runtime's, "
                  "which have no debug information";
#endif
  std::ifstream f(std::string(KTL_PROGRAMS_DIR) + "/../symfix/plain/plain", std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_GT(file.size(), 4096u);
  for (size_t cut : {size_t(0), size_t(64), size_t(4096), file.size() / 2, file.size() - 1}) {
    Option<Object> o = Object::parse(bytes(file.substr(0, cut)));
    if (o.is_some()) (void)o.unwrap_unchecked().search_symtab(0x1330);  // any address: no crash
  }
  // Corrupt the debug sections byte by byte (a fixed pattern) and resolve;
  // the clean file resolves the same addresses.
  Option<Object> clean = Object::parse(bytes(file));
  ASSERT_TRUE(clean.is_some());
  symbolize::Stash probe_stash;
  Option<Slice<const u8>> info = clean.unwrap_unchecked().section(probe_stash, ".debug_info");
  ASSERT_TRUE(info.is_some());
  // Addresses inside the program's functions, from its symbol table.
  std::vector<u64> probe_addrs;
  for (const symbolize::ParsedSym& sym : clean.unwrap_unchecked().syms())
    if (sym.size > 1 && probe_addrs.size() < 40) probe_addrs.push_back(sym.address + 1);
  ASSERT_GT(probe_addrs.size(), 10u);
  {
    symbolize::Stash stash;
    auto cx = symbolize::Context::create(stash, std::move(Object::parse(bytes(file))).unwrap(), None, None);
    ASSERT_TRUE(cx.is_some());
    int frames = 0;
    for (u64 addr : probe_addrs)
      cx.unwrap_unchecked()->find_frames(stash, addr, [&](const symbolize::FoundFrame&) { ++frames; });
    EXPECT_GT(frames, 10);
  }
  size_t info_at = static_cast<size_t>(info.unwrap_unchecked().as_ptr() - reinterpret_cast<const u8*>(file.data()));
  for (size_t step : {size_t(7), size_t(97), size_t(1009)}) {
    std::string bad = file;
    for (size_t i = info_at; i < info_at + info.unwrap_unchecked().len(); i += step) bad[i] = static_cast<char>(bad[i] ^ 0x5a);
    Option<Object> o = Object::parse(bytes(bad));
    ASSERT_TRUE(o.is_some());
    symbolize::Stash stash;
    auto cx = symbolize::Context::create(stash, std::move(o).unwrap_unchecked(), None, None);
    if (cx.is_none()) continue;
    // Whatever comes out, the lookups return (no crash, no panic).
    for (u64 addr : probe_addrs)
      cx.unwrap_unchecked()->find_frames(stash, addr, [](const symbolize::FoundFrame&) {});
  }
}

std::string sym(u32 name, u8 type, u16 shndx, u64 value, u64 size) {
  Elf64_Sym s{};
  s.st_name = name;
  s.st_info = ELF64_ST_INFO(STB_GLOBAL, type);
  s.st_shndx = shndx;
  s.st_value = value;
  s.st_size = size;
  return std::string(reinterpret_cast<const char*>(&s), sizeof s);
}

TEST(Elf, SymbolTableSearch) {
  // The length is given because the string contains NULs. The names start at 1, 6, 12, 17 and 23,
  // the offsets used in the symbols below.
  std::string strtab = std::string("\0zero\0sized\0data\0undef\0notype\0", 30);
  // The defined symbols are listed from high address to low, so the lookups cannot succeed by
  // relying on file order.
  std::string syms = sym(0, 0, 0, 0, 0) + sym(12, STT_OBJECT, 1, 0x300, 8) + sym(6, STT_FUNC, 1, 0x200, 0x10) +
                     sym(1, STT_FUNC, 1, 0x100, 0) + sym(17, STT_FUNC, SHN_UNDEF, 0x150, 0x100) +
                     sym(23, STT_NOTYPE, 1, 0x180, 0x100);
  // .text is section 1 and .strtab section 2, hence the symbols' section index 1 and the symbol
  // table's link 2.
  std::string file = make_elf({Sec{".text", SHT_PROGBITS, 0, "x"}, Sec{".strtab", SHT_STRTAB, 0, strtab},
                               Sec{".symtab", SHT_SYMTAB, 0, syms, 2, 8}});
  Option<Object> o = Object::parse(bytes(file));
  ASSERT_TRUE(o.is_some());
  EXPECT_EQ(o.unwrap_unchecked().syms().len(), 3u);  // undefined and untyped symbols are dropped
  struct {
    u64 addr;
    const char* name;
  } cases[] = {{0xff, nullptr},      {0x100, "zero"},  {0x101, nullptr}, {0x1ff, nullptr}, {0x200, "sized"},
               {0x20f, "sized"},     {0x210, "sized"}, {0x211, nullptr}, {0x304, "data"},  {0x160, nullptr}};
  // The sized symbol covers 0x200 to 0x210 with the end included, so 0x211 finds nothing. A symbol
  // of size zero matches its own address alone. 0x160 lies within the undefined symbol's range and
  // 0x1ff within the untyped one's, which shows that neither takes part.
  for (const auto& c : cases) {
    Option<Slice<const u8>> n = o.unwrap_unchecked().search_symtab(c.addr);
    if (c.name == nullptr) {
      EXPECT_TRUE(n.is_none()) << std::hex << c.addr;
    } else {
      ASSERT_TRUE(n.is_some()) << std::hex << c.addr;
      EXPECT_EQ(text(n.unwrap_unchecked()), c.name);
    }
  }
}

// The header states the unpadded lengths, and name and contents are then padded separately. With
// alignment 4, a 5-byte name takes up 8 bytes.
std::string note(const std::string& name, u32 type, const std::string& desc, size_t align) {
  auto pad = [&](std::string s) {
    while (s.size() % align) s += '\0';
    return s;
  };
  u32 hdr[3] = {static_cast<u32>(name.size()), static_cast<u32>(desc.size()), type};
  return std::string(reinterpret_cast<const char*>(hdr), 12) + pad(name) + pad(desc);
}

TEST(Elf, BuildIdAndDebugLinks) {
  std::string id = "\xab\xcd\xef\x01";
  // The first note has the right name but the wrong type, the second the right type but the wrong
  // name. The search has to pass over both, and to accept the third although its name ends in two
  // NULs.
  std::string notes = note(std::string("GNU\0", 4), 1, "abi!", 4) + note(std::string("XYZ\0", 4), 3, "nope", 4) +
                      note(std::string("GNU\0\0", 5), 3, id, 4);
  // The name and its padding fill 12 bytes, so the CRC begins on a multiple of 4. It is little
  // endian: 78 56 34 12 reads as 0x12345678.
  std::string link = std::string("dbg.debug\0\0\0", 12) + "\x78\x56\x34\x12";
  // Here the id follows the terminating NUL directly, without padding, and runs to the end of the
  // section.
  std::string alt = std::string("/x/sup.debug\0", 13) + "\x01\x02\x03";
  std::string file = make_elf({Sec{".note.a", SHT_NOTE, 0, notes, 0, 4}, Sec{".gnu_debuglink", SHT_PROGBITS, 0, link},
                               Sec{".gnu_debugaltlink", SHT_PROGBITS, 0, alt}});
  Option<Object> o = Object::parse(bytes(file));
  ASSERT_TRUE(o.is_some());
  ASSERT_TRUE(o.unwrap_unchecked().build_id().is_some());
  EXPECT_EQ(text(o.unwrap_unchecked().build_id().unwrap_unchecked()), id);
  auto dl = o.unwrap_unchecked().gnu_debuglink();
  ASSERT_TRUE(dl.is_some());
  EXPECT_EQ(text(dl.unwrap_unchecked().first), "dbg.debug");
  EXPECT_EQ(dl.unwrap_unchecked().second, 0x12345678u);
  auto al = o.unwrap_unchecked().gnu_debugaltlink();
  ASSERT_TRUE(al.is_some());
  EXPECT_EQ(text(al.unwrap_unchecked().first), "/x/sup.debug");
  EXPECT_EQ(text(al.unwrap_unchecked().second), "\x01\x02\x03");

  // An 8-aligned note section; a truncated one; a link whose CRC is cut off.
  std::string file8 = make_elf({Sec{".note.b", SHT_NOTE, 0, note(std::string("GNU\0", 4), 3, id, 8), 0, 8}});
  ASSERT_TRUE(Object::parse(bytes(file8)).unwrap().build_id().is_some());
  // Shortened by two bytes below, this note still states four bytes of contents but has only two.
  std::string cut = note(std::string("GNU\0", 4), 3, id, 4);
  std::string file_cut = make_elf({Sec{".note.c", SHT_NOTE, 0, cut.substr(0, cut.size() - 2), 0, 4}});
  EXPECT_TRUE(Object::parse(bytes(file_cut)).unwrap().build_id().is_none());
  // The same intact note, refused because of the stated alignment of 16.
  std::string file_odd = make_elf({Sec{".note.d", SHT_NOTE, 0, cut, 0, 16}});
  EXPECT_TRUE(Object::parse(bytes(file_odd)).unwrap().build_id().is_none());
  // Two bytes remain after the name where the CRC needs four.
  std::string short_link = make_elf({Sec{".gnu_debuglink", SHT_PROGBITS, 0, std::string("dbg\0\x01\x02", 6)}});
  EXPECT_TRUE(Object::parse(bytes(short_link)).unwrap().gnu_debuglink().is_none());
}

// ---- lookups in this process ----

struct Seen {
  int calls = 0;
  std::string first_name;
};

Seen look(usize ip) {
  Seen s;
  symbolize::resolve(ip, [&](const symbolize::Symbol& sym) {
    // The increment comes first in the condition, so symbols without a name are counted too. The
    // name is taken from the first symbol alone and stays empty if that one has none.
    if (s.calls++ == 0 && sym.name.is_some()) s.first_name = text(sym.name.unwrap_unchecked());
  });
  return s;
}

// Kept out of line so that the function has code of its own for the address lookups to find.
[[gnu::noinline]] int local_function() { return 7; }

TEST(Resolve, OutsideEveryObjectNothing) {
  EXPECT_EQ(look(0).calls, 0);
  EXPECT_EQ(look(0x10).calls, 0);
  std::vector<int> heap(1000);
  EXPECT_EQ(look(reinterpret_cast<usize>(heap.data()) + 1).calls, 0);
  // One past the entry, so the address falls inside the function.
  Seen here = look(reinterpret_cast<usize>(&local_function) + 1);
  EXPECT_GE(here.calls, 1);
  EXPECT_NE(here.first_name.find("local_function"), std::string::npos) << here.first_name;
}

// Every field of every symbol found for ip, as text.
std::vector<std::string> full(usize ip) {
  std::vector<std::string> out;
  symbolize::resolve(ip, [&](const symbolize::Symbol& sym) {
    std::string t = std::to_string(static_cast<int>(sym.kind)) + " " + std::to_string(sym.addr);
    t += " " + (sym.name.is_some() ? text(sym.name.unwrap_unchecked()) : std::string("-"));
    t += " " + (sym.filename.is_some() ? text(sym.filename.unwrap_unchecked()) : std::string("-"));
    t += ":" + std::to_string(sym.lineno.unwrap_or(0)) + ":" + std::to_string(sym.colno.unwrap_or(0));
    out.push_back(t);
  });
  return out;
}

// Answers kept from earlier lookups stay those of a fresh lookup, also
// after the mapping they came from was dropped for a fifth object and
// mapped again, and for addresses outside every object.
TEST(Resolve, RepeatedLookupsAnswerAsFreshOnes) {
#ifdef KTL_SANITIZED_THREAD
  GTEST_SKIP() << "ThreadSanitizer intercepts fputs in the test program itself";
#endif
  std::vector<int> heap(16);
  usize addrs[] = {reinterpret_cast<usize>(&local_function) + 1, reinterpret_cast<usize>(&::fputs) + 1,
                   reinterpret_cast<usize>(static_cast<double (*)(double)>(&::cbrt)) + 1,
                   reinterpret_cast<usize>(&::zlibVersion) + 1, reinterpret_cast<usize>(&::_Unwind_Resume) + 1,
                   reinterpret_cast<usize>(&look) + 5, reinterpret_cast<usize>(heap.data()) + 1, 0};
  std::vector<std::vector<std::string>> fresh;
  for (usize a : addrs) {
    symbolize::detail::reset_cache();
    fresh.push_back(full(a));
  }
  EXPECT_FALSE(fresh[0].empty());
  EXPECT_TRUE(fresh[6].empty());
  symbolize::detail::reset_cache();
  const usize n = sizeof addrs / sizeof *addrs;
  for (int round = 0; round < 3; ++round)
    for (usize i = 0; i < n; ++i) {
      usize k = (i * 3 + static_cast<usize>(round)) % n;  // another order each round
      EXPECT_EQ(full(addrs[k]), fresh[k]) << "round " << round << ", address " << k;
    }
}

TEST(Resolve, FourMappingsMostRecentlyUsedFirst) {
#ifdef KTL_SANITIZED_THREAD
  GTEST_SKIP() << "ThreadSanitizer intercepts fputs in the test program itself, so one "
                  "of the five objects is not reached";
#endif
  // Five objects of this process: the test itself, libc, libm, libz, libgcc_s.
  usize addrs[] = {reinterpret_cast<usize>(&local_function) + 1, reinterpret_cast<usize>(&::fputs) + 1,
                   reinterpret_cast<usize>(static_cast<double (*)(double)>(&::cbrt)) + 1,
                   reinterpret_cast<usize>(&::zlibVersion) + 1, reinterpret_cast<usize>(&::_Unwind_Resume) + 1};
  symbolize::detail::reset_cache();
  usize base = symbolize::detail::mappings_created();
  for (usize a : addrs) EXPECT_GE(look(a).calls, 1);
  EXPECT_EQ(symbolize::detail::mappings_created() - base, 5u);
  EXPECT_EQ(symbolize::detail::mapping_count(), 4u);
  (void)look(addrs[4]);  // held: no new mapping
  EXPECT_EQ(symbolize::detail::mappings_created() - base, 5u);
  (void)look(addrs[0]);  // evicted by the fifth: mapped again
  EXPECT_EQ(symbolize::detail::mappings_created() - base, 6u);
  (void)look(addrs[2]);  // still held (used third of the last four)
  EXPECT_EQ(symbolize::detail::mappings_created() - base, 6u);
  (void)look(addrs[1]);  // the least recently used went when addrs[0] came back
  EXPECT_EQ(symbolize::detail::mappings_created() - base, 7u);
}

}  // namespace
