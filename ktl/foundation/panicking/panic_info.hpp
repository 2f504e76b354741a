// PanicInfo: what the panic handler receives.
#pragma once
#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/panicking/location.hpp"

namespace ktl::panicking {

struct PanicInfo {
  const fmt::Arguments* message;
  const Location* location;
  bool can_unwind;
  bool force_no_backtrace;
};

}  // namespace ktl::panicking

namespace ktl::fmt {
// "panicked at " location ":\n" message
template <>
struct KTL_API Display<panicking::PanicInfo> {
  static Result fmt(const panicking::PanicInfo& info, Formatter& f);
};
}  // namespace ktl::fmt
