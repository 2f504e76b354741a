// Lines of /proc/self/maps, used to name the main program.
#pragma once
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/result.hpp"
#include "ktl/foundation/slice/slice.hpp"
#include "ktl/foundation/str/str.hpp"
#include "ktl/heap/vec.hpp"

namespace ktl::symbolize {

struct MapsEntry {
  usize start, end;  // [start, end)
  char32_t perms[4];
  u64 offset;
  usize dev_major, dev_minor;
  Vec<u8> pathname;  // may be empty

  bool ip_matches(usize ip) const { return start <= ip && ip < end; }
};

// One line; the error text says which check failed.
KTL_API Result<MapsEntry, str> parse_maps_line(str line);
// Every line of a maps text; None when any line fails.
KTL_API Option<Vec<MapsEntry>> parse_maps_text(Slice<const u8> text);
// /proc/self/maps, read and parsed; None when unreadable or unparsable.
KTL_API Option<Vec<MapsEntry>> parse_maps();

}  // namespace ktl::symbolize
