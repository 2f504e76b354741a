#include "ktl/system/symbolize/outside.hpp"

#include <dlfcn.h>

// Weak references: null unless the program links the library itself.
#define KTL_PRAGMA(x) _Pragma(#x)
#define KTL_WEAK(f) KTL_PRAGMA(weak f)
KTL_LIBDWARF_FUNCTIONS(KTL_WEAK)
KTL_ZLIB_FUNCTIONS(KTL_WEAK)

namespace ktl::symbolize::outside {

namespace {

template <class T>
bool bind(T& slot, T linked, void* handle, const char* name) {
  slot = linked != nullptr ? linked : handle != nullptr ? reinterpret_cast<T>(::dlsym(handle, name)) : nullptr;
  return slot != nullptr;
}

// 0: not tried, 1: loaded, 2: failed.
template <class Table>
const Table* load(Table& table, unsigned char& state, const char* soname, bool linked,
                  bool (*fill)(Table&, void*)) {
  if (state == 0) {
    void* handle = linked ? nullptr : ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    state = (linked || handle != nullptr) && fill(table, handle) ? 1 : 2;
  }
  return state == 1 ? &table : nullptr;
}

Libdwarf LIBDWARF;
unsigned char LIBDWARF_STATE = 0;
Zlib ZLIB;
unsigned char ZLIB_STATE = 0;

}  // namespace

#define KTL_BIND(f) ok = bind(t.f, &::f, handle, #f) && ok;

const Libdwarf* libdwarf() {
  return load<Libdwarf>(LIBDWARF, LIBDWARF_STATE, "libdwarf.so.1", &::dwarf_object_init_b != nullptr,
                        [](Libdwarf& t, void* handle) {
                          bool ok = true;
                          KTL_LIBDWARF_FUNCTIONS(KTL_BIND)
                          return ok;
                        });
}

const Zlib* zlib() {
  return load<Zlib>(ZLIB, ZLIB_STATE, "libz.so.1", &::inflateInit_ != nullptr, [](Zlib& t, void* handle) {
    bool ok = true;
    KTL_ZLIB_FUNCTIONS(KTL_BIND)
    return ok;
  });
}

#undef KTL_BIND

}  // namespace ktl::symbolize::outside
