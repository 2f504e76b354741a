// ktl: the runtime library of the Tova language. This header is the whole
// public API; include it, or only the area headers a file needs, and link
// against libktl.so.
#pragma once
#include "ktl/foundation/toolchain.hpp"
#include "ktl/collections.hpp"  // Vec, Box, BTreeMap, BTreeSet, Slice and sorting, allocation
#include "ktl/error.hpp"        // Option, Result, KTL_TRY, the error interface, io::Error
#include "ktl/fmt.hpp"          // format, print, println, Display and Debug
#include "ktl/fs.hpp"           // files, metadata, directories, paths, descriptors
#include "ktl/hash.hpp"         // Hasher, SipHash, RandomState, CPU features
#include "ktl/io.hpp"           // Read, Write, buffering, the standard streams
#include "ktl/net.hpp"          // addresses, TCP, UDP, Unix-domain sockets
#include "ktl/panic.hpp"        // panic, catch_unwind, hooks, backtraces
#include "ktl/process.hpp"      // Command, exit, the environment, KTL_MAIN
#include "ktl/str.hpp"          // str, String, Unicode, characters, parsing
#include "ktl/thread.hpp"       // threads, locks, once cells, thread-locals, time
