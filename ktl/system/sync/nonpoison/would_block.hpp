// The only error of the nonpoison locks.
#pragma once
#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/result.hpp"

namespace ktl::sync::nonpoison {

// A try operation found the lock held.
struct WouldBlock {
  friend constexpr bool operator==(WouldBlock, WouldBlock) { return true; }
};

// What try_lock gives: the guard, or WouldBlock.
template <class G>
using TryLockResult = Result<G, WouldBlock>;

}  // namespace ktl::sync::nonpoison

namespace ktl::fmt {
// Writes "try_lock failed because the operation would block".
KTL_API Result would_block_display(Formatter& f);
template <>
struct Display<sync::nonpoison::WouldBlock> {
  static Result fmt(const sync::nonpoison::WouldBlock&, Formatter& f) {
    return would_block_display(f);
  }
};
template <>
struct Debug<sync::nonpoison::WouldBlock> {
  static Result fmt(const sync::nonpoison::WouldBlock&, Formatter& f) {
    return f.write_str("WouldBlock");
  }
};
}  // namespace ktl::fmt
