// Threads and locks: spawn, scoped threads, parking, thread-locals, Mutex,
// RwLock, Condvar, Barrier, Once, OnceLock, LazyLock, ReentrantLock, Arc,
// the cells, and the clocks and Duration their timeouts take.
//
//   #include "ktl/thread.hpp"
//   auto n = ktl::sync::Arc<ktl::sync::Mutex<int>>::make(0);
//   auto h = ktl::thread::spawn([n = n.clone()] { *n->lock().unwrap() += 1; });
//   std::move(h).join().unwrap();
#pragma once
#include "ktl/foundation/cell/cell.hpp"
#include "ktl/foundation/cell/lazy.hpp"
#include "ktl/foundation/cell/once.hpp"
#include "ktl/foundation/time/duration.hpp"
#include "ktl/heap/sync/arc.hpp"
#include "ktl/system/sync/barrier.hpp"
#include "ktl/system/sync/lazy_lock.hpp"
#include "ktl/system/sync/nonpoison.hpp"
#include "ktl/system/sync/once.hpp"
#include "ktl/system/sync/once_lock.hpp"
#include "ktl/system/sync/poison.hpp"
#include "ktl/system/sync/poison/condvar.hpp"
#include "ktl/system/sync/poison/mutex.hpp"
#include "ktl/system/sync/poison/rwlock.hpp"
#include "ktl/system/sync/reentrant_lock.hpp"
#include "ktl/system/thread/current.hpp"
#include "ktl/system/thread/functions.hpp"
#include "ktl/system/thread/local.hpp"
#include "ktl/system/thread/scoped.hpp"
#include "ktl/system/thread/spawn.hpp"
#include "ktl/system/thread/spawnhook.hpp"
#include "ktl/system/thread/thread.hpp"
#include "ktl/system/time.hpp"
