// The nonpoison family: the same locks without any poisoning. Operations
// return guards directly; try operations fail only with WouldBlock.
//
//   constinit ktl::sync::nonpoison::Mutex<int> M(0);
//   { auto g = M.lock(); *g += 1; }
//   auto t = M.try_lock();       // Result<MutexGuard<int>, WouldBlock>
#pragma once
#include "ktl/foundation/fmt/core.hpp"
#include "ktl/system/sync/nonpoison/condvar.hpp"
#include "ktl/system/sync/nonpoison/mutex.hpp"
#include "ktl/system/sync/nonpoison/rwlock.hpp"
