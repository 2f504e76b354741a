// Code addresses of this process to symbols: the loaded object that holds
// the address, its debug information (own sections, a build-id or
// debug-link file, a package, split units) or, failing that, its symbol
// table. Callers hold the backtrace lock: the caches here have none.
#pragma once
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/slice/slice.hpp"
#include "ktl/heap/vec.hpp"

namespace ktl::symbolize {

// What the callback receives for one symbol.
struct Symbol {
  enum class Kind : u8 { Frame, Symtab } kind;
  u64 addr;  // the stated address (bias removed)
  Option<Slice<const u8>> name;
  Option<Slice<const u8>> filename;
  Option<u32> lineno;
  Option<u32> colno;
};

// Looks up `ip` (a return address: the lookup is at ip - 1 unless it is 0)
// and calls f(ctx, symbol) once per symbol, innermost inlined first.
KTL_API void resolve(usize ip, void (*f)(void* ctx, const Symbol& s), void* ctx);
template <class F>
void resolve(usize ip, F&& f) {
  resolve(ip, [](void* c, const Symbol& s) { (*static_cast<std::remove_reference_t<F>*>(c))(s); }, &f);
}

namespace detail {
// The directory of installed debug files ("/usr/lib/debug"); tests point
// it at a fixture directory. Forgets the cached answer of whether it exists.
KTL_API void set_debug_path(Slice<const u8> dir);
// Drops every cached mapping and the library list.
KTL_API void reset_cache();
// The number of mappings held and how often a file was mapped.
KTL_API usize mapping_count();
KTL_API usize mappings_created();
}  // namespace detail

}  // namespace ktl::symbolize
