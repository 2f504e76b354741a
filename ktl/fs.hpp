// Files and paths: File, OpenOptions, Metadata, directories and whole-file
// operations, Path and PathBuf, and owned and borrowed file descriptors.
//
//   #include "ktl/fs.hpp"
//   ktl::fs::File f = KTL_TRY(ktl::fs::File::open("notes.txt"));
//   ktl::String text;
//   KTL_TRY(f.read_to_string(text));
//   ktl::PathBuf p = ktl::Path("dir").join("file.txt");
#pragma once
#include "ktl/system/fs.hpp"
#include "ktl/system/fs/walk_dir.hpp"
#include "ktl/system/os/fd/owned.hpp"
#include "ktl/system/os/fd/raw.hpp"
#include "ktl/system/path.hpp"
