// The hashing interface and the point where a type says how it is hashed.
//
// A type becomes hashable by specialising ktl::hash::Hash<T>:
//
//   struct Point { int x, y; };
//   template <>
//   struct ktl::hash::Hash<Point> {
//     static void hash(const Point& p, ktl::hash::Hasher& h) {
//       h.write_i32(p.x);
//       h.write_i32(p.y);
//     }
//   };
//   ktl::hash::DefaultHasher h;      // ktl/system/hash/random.hpp
//   ktl::hash::hash(Point{1, 2}, h);
//   ktl::u64 v = h.finish();
//
// Integers, bool, char32_t, str and slices of hashable types are hashable
// already; String and Vec in ktl/heap/hash.hpp.
#pragma once
#include <cstring>
#include <type_traits>

#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/slice/slice.hpp"
#include "ktl/foundation/str/str.hpp"

namespace ktl::hash {

// A sink for the bytes of a value; `finish` gives the hash of what was
// written so far and may be called again after more writes.
class KTL_API Hasher {
 public:
  // The hash of everything written so far; does not reset the state.
  virtual u64 finish() const = 0;
  // Feeds `bytes` into the hash state (the hasher does not keep them).
  virtual void write(Slice<const u8> bytes) = 0;

  // Integers are written as their native-endian bytes.
  void write_u8(u8 v) { write_raw(v); }
  void write_u16(u16 v) { write_raw(v); }
  void write_u32(u32 v) { write_raw(v); }
  void write_u64(u64 v) { write_raw(v); }
  void write_u128(u128 v) { write_raw(v); }
  void write_usize(usize v) { write_raw(v); }
  void write_i8(i8 v) { write_raw(v); }
  void write_i16(i16 v) { write_raw(v); }
  void write_i32(i32 v) { write_raw(v); }
  void write_i64(i64 v) { write_raw(v); }
  void write_i128(i128 v) { write_raw(v); }
  void write_isize(isize v) { write_raw(v); }
  // A length that precedes a variable number of items.
  void write_length_prefix(usize len) { write_usize(len); }
  // The text's bytes and then 0xFF, so that consecutive texts can not run
  // into each other ("ab", "c" and "a", "bc" differ).
  virtual void write_str(str s) {
    write(s.as_bytes());
    write_u8(0xFF);
  }

 protected:
  ~Hasher() = default;

 private:
  template <class T>
  void write_raw(T v) {
    u8 b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    write(Slice<const u8>(b, sizeof(T)));
  }
};

// The specialisation point: `static void hash(const T&, Hasher&)`.
template <class T, class = void>
struct Hash;

// Feeds `value` to `h` through its Hash specialisation.
template <class T>
void hash(const T& value, Hasher& h) {
  Hash<T>::hash(value, h);
}

template <class T>
concept Hashable = requires(const T& v, Hasher& h) { Hash<T>::hash(v, h); };

template <class T>
struct Hash<T, std::enable_if_t<std::is_integral_v<T> || std::is_same_v<T, char32_t> ||
                                std::is_enum_v<T>>> {
  // The value's native-endian bytes in one write (bool as the byte 0 or 1).
  static void hash(const T& v, Hasher& h) {
    if constexpr (std::is_same_v<T, bool>) {
      h.write_u8(v ? 1 : 0);
    } else {
      u8 b[sizeof(T)];
      std::memcpy(b, &v, sizeof(T));
      h.write(Slice<const u8>(b, sizeof(T)));
    }
  }
};

template <>
struct Hash<str> {
  // h.write_str(s): the bytes, then 0xFF.
  static void hash(const str& s, Hasher& h) { h.write_str(s); }
};

// A slice: its length, then each element.
template <class T>
struct Hash<Slice<T>> {
  // The length prefix, then the elements (bytes in one write).
  static void hash(const Slice<T>& s, Hasher& h) {
    h.write_length_prefix(s.len());
    if constexpr (std::is_same_v<std::remove_const_t<T>, u8>) {
      h.write(Slice<const u8>(s.as_ptr(), s.len()));
    } else {
      for (const auto& e : s) Hash<std::remove_const_t<T>>::hash(e, h);
    }
  }
};

}  // namespace ktl::hash
