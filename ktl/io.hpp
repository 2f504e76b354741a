// Byte streams: the Read, Write, BufRead and Seek interfaces, buffering
// (BufReader, BufWriter, LineWriter), adapters, Cursor, copy, pipes and
// the standard streams.
//
//   #include "ktl/io.hpp"
//   #include "ktl/fs.hpp"    // for the file below
//   ktl::String line;
//   while (KTL_TRY(ktl::io::stdin().read_line(line)) != 0) { ... }
//   ktl::io::BufWriter out(KTL_TRY(ktl::fs::File::create("out.txt")));
#pragma once
#include "ktl/system/io/adapters.hpp"
#include "ktl/system/io/buffered/buf_reader.hpp"
#include "ktl/system/io/buffered/buf_writer.hpp"
#include "ktl/system/io/buffered/line_writer.hpp"
#include "ktl/system/io/copy.hpp"
#include "ktl/system/io/cursor.hpp"
#include "ktl/system/io/error.hpp"
#include "ktl/system/io/error_kind.hpp"
#include "ktl/system/io/impls.hpp"
#include "ktl/system/io/pipe.hpp"
#include "ktl/system/io/print.hpp"
#include "ktl/system/io/stdio.hpp"
#include "ktl/system/io/util.hpp"
