/*
 * Writes the name of a Shutdown value; one outside the three enumerators also comes out as "Both".
 */
#include "ktl/system/net/shutdown.hpp"

namespace ktl::fmt {

Result Debug<net::Shutdown>::fmt(net::Shutdown s, Formatter& f) {
  switch (s) {
    case net::Shutdown::Read: return f.write_str("Read");
    case net::Shutdown::Write: return f.write_str("Write");
    case net::Shutdown::Both: break;
  }
  return f.write_str("Both");
}

}  // namespace ktl::fmt
