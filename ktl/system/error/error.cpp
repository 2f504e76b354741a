#include "ktl/system/error/error.hpp"

namespace ktl::error {

namespace {
bool contains(const char* s, const char* needle) {
  for (; *s != 0; ++s) {
    usize i = 0;
    while (needle[i] != 0 && s[i] == needle[i]) ++i;
    if (needle[i] == 0) return true;
  }
  return false;
}
}  // namespace

// FNV-1a over the mangled name, 128-bit variant. A type in an anonymous
// namespace ("_GLOBAL__N") or local to a function ('Z' in the mangling) may
// share its name with another translation unit's type; for those the address
// of the type_info object is mixed in. That can only make two objects of the
// same such type compare unequal across loaded objects, never two different
// types equal. ('Z' also occurs in ordinary names; the same safe rule
// applies to them.)
u128 type_id_from(const std::type_info& info) {
  constexpr u128 PRIME = (u128(0x0000000001000000ull) << 64) | 0x000000000000013Bull;
  u128 h = (u128(0x6c62272e07bb0142ull) << 64) | 0x62b821756295c58dull;
  const char* name = info.name();
  for (const char* p = name; *p != 0; ++p) {
    h ^= static_cast<u8>(*p);
    h *= PRIME;
  }
  if (contains(name, "_GLOBAL__N") || contains(name, "Z")) {
    usize addr = reinterpret_cast<usize>(&info);
    for (int i = 0; i < 8; ++i) {
      h ^= static_cast<u8>(addr >> (8 * i));
      h *= PRIME;
    }
  }
  return h;
}

}  // namespace ktl::error
