// The parsed view of one 64-bit little-endian ELF file: sections (with
// compressed debug sections inflated into the stash), the build id, the
// debug links and the filtered, sorted symbol table.
#pragma once
#include <utility>

#include "ktl/foundation/option.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/slice/slice.hpp"
#include "ktl/foundation/str/str.hpp"
#include "ktl/heap/vec.hpp"
#include "ktl/system/symbolize/stash.hpp"

namespace ktl::symbolize {

struct ParsedSym {
  u64 address;
  u64 size;
  u32 name;
};

class KTL_API Object {
 public:
  // None unless `data` is a well-formed 64-bit little-endian ELF file.
  static Option<Object> parse(Slice<const u8> data);

  // The data of section `name`: inflated when compressed (SHF_COMPRESSED
  // with zlib, or a ".zdebug_" twin of a ".debug_" name); None when absent,
  // out of the file or undecodable.
  Option<Slice<const u8>> section(Stash& stash, str name) const;
  // The raw data of the first section called `name` that is not NOBITS and
  // lies inside the file.
  Option<Slice<const u8>> raw_section(str name) const;
  // The descriptor of the first GNU build-id note.
  Option<Slice<const u8>> build_id() const;
  // The name of the symbol covering `addr` (its end included).
  Option<Slice<const u8>> search_symtab(u64 addr) const;
  // The name of a function symbol that starts exactly at `addr`.
  Option<Slice<const u8>> symbol_at(u64 addr) const;
  // .gnu_debuglink: the file name and the CRC.
  Option<std::pair<Slice<const u8>, u32>> gnu_debuglink() const;
  // .gnu_debugaltlink: the file name and the build id.
  Option<std::pair<Slice<const u8>, Slice<const u8>>> gnu_debugaltlink() const;

  Slice<const u8> data() const { return data_; }
  Slice<const ParsedSym> syms() const { return syms_.as_slice(); }
  // The stored bytes of the compressed sections (SHF_COMPRESSED and
  // .zdebug_*): once inflated they are not read again.
  Vec<Slice<const u8>> compressed_data() const;

 private:
  struct Shdr {
    u32 name, type;
    u64 flags, addr, offset, size;
    u32 link, info;
    u64 addralign, entsize;
  };
  Option<Shdr> shdr(usize i) const;
  Option<Shdr> section_header(str name) const;
  Option<Slice<const u8>> data_of(const Shdr& h) const;

  Slice<const u8> data_;
  u64 shoff_ = 0;
  usize shnum_ = 0;
  Slice<const u8> shstrtab_;
  Slice<const u8> strings_;
  Vec<ParsedSym> syms_;
  mutable usize last_sym_ = ~usize(0);  // the entry of the previous search
};

// The number of leading elements for which `pred` holds (the elements must
// be partitioned by it): bisection over sorted tables.
template <class T, class P>
usize partition_point(Slice<const T> s, P&& pred) {
  usize lo = 0, hi = s.len();
  while (lo < hi) {
    usize mid = lo + (hi - lo) / 2;
    if (pred(s.as_ptr()[mid])) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Inflates one zlib stream (Adler-32 checked) into exactly `out`.
KTL_API bool decompress_zlib(Slice<const u8> input, Slice<u8> out);

}  // namespace ktl::symbolize
