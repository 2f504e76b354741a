// Collections and sorting: `Vec<T>`, `Box<T>`, `BTreeMap<K, V>`,
// `BTreeSet<T>`, checked `Slice<T>` views with their stable and unstable
// sorts, allocation (`Layout`, the global allocator), checked integer
// arithmetic and `NonZero`.
//
//   #include "ktl/collections.hpp"
//   ktl::Vec<int> v;
//   v.push(3); v.push(1); v.push(2);
//   ktl::sort(v);                                         // [1, 2, 3]
//   ktl::BTreeMap<int, int> m;
//   m.insert(1, 10);
#pragma once
#include "ktl/foundation/alloc/layout.hpp"
#include "ktl/foundation/iter/next.hpp"
#include "ktl/foundation/num/contracts.hpp"
#include "ktl/foundation/num/nonzero.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/slice/slice.hpp"
#include "ktl/foundation/slice/sort.hpp"
#include "ktl/heap/alloc.hpp"
#include "ktl/heap/box.hpp"
#include "ktl/heap/collections/btree/map.hpp"
#include "ktl/heap/collections/btree/set.hpp"
#include "ktl/heap/try_reserve_error.hpp"
#include "ktl/heap/vec.hpp"
#include "ktl/system/alloc.hpp"
