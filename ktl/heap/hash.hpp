// Hashing of the heap types: String as its text, Vec as its slice.
#pragma once
#include "ktl/foundation/hash/hasher.hpp"
#include "ktl/heap/string.hpp"
#include "ktl/heap/vec.hpp"

namespace ktl::hash {

template <>
struct Hash<String> {
  static void hash(const String& s, Hasher& h) { h.write_str(s.as_str()); }
};

template <class T>
struct Hash<Vec<T>> {
  static void hash(const Vec<T>& v, Hasher& h) { Hash<Slice<const T>>::hash(v.as_slice(), h); }
};

}  // namespace ktl::hash
