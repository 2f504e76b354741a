// io::copy: moves everything from a reader to a writer.
//
//   u64 n = KTL_TRY(ktl::io::copy(in, out));
#pragma once
#include "ktl/system/io/read.hpp"
#include "ktl/system/io/write.hpp"

namespace ktl::io {

// The number of bytes copied. When both ends wrap descriptors (files,
// pipes, standard streams, and buffered or limited wrappers of them) the
// bytes move inside the kernel (copy_file_range, sendfile or splice) after
// any buffered bytes; otherwise, and for what the kernel leaves, the route
// is chosen by the buffers the two ends already have (a BufReader's, a
// BufWriter's or a byte vector's).
KTL_API Result<u64> copy(Read& reader, Write& writer);

}  // namespace ktl::io
