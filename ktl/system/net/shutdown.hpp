// Shutdown: which directions of a connection `shutdown` closes.
#pragma once
#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/prim.hpp"

namespace ktl::net {

// SHUT_RD (0), SHUT_WR (1) and SHUT_RDWR (2), in that order.
enum class Shutdown : u8 { Read = 0, Write = 1, Both = 2 };

}  // namespace ktl::net

namespace ktl::fmt {
// Read, Write or Both.
template <>
struct KTL_API Debug<net::Shutdown> {
  static Result fmt(net::Shutdown s, Formatter& f);
};
}  // namespace ktl::fmt
