// The file side of a version-5 line table, read straight from its bytes:
// the file names composed as that version defines them, and the file
// register of every row. The reader's own answers differ from the table
// there: it starts each sequence's file register at 0 rather than 1 (so
// rows before the first DW_LNS_set_file name the primary file instead of
// file 1, often a header), and it joins directory 0, which is already the
// compilation directory, to the compilation directory again. Every read is
// bounds-checked: these bytes come from files on disk.
#pragma once
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/slice/slice.hpp"
#include "ktl/heap/vec.hpp"

namespace ktl::symbolize {

struct LineFiles {
  Vec<Vec<u8>> names;  // by file index; 0 is the primary source file
  struct Row {
    u64 addr;
    u32 file;
  };
  Vec<Row> rows;  // every row in program order, end-of-sequence rows too
};

// The strings a table's forms refer to (DW_FORM_line_strp, DW_FORM_strp).
struct LineStrings {
  Slice<const u8> line_str, str;
};

// The version-5 table at `offset` of .debug_line. False when it is not
// one or is malformed (then `out` is to be ignored).
KTL_API bool read_line_files(Slice<const u8> debug_line, u64 offset, const LineStrings& strs, LineFiles& out);

}  // namespace ktl::symbolize
