/*
 * Writes reservation failures as text: a readable sentence for Display and a nested struct form
 * for Debug, each chosen by the error's kind.
 */
#include "ktl/heap/try_reserve_error.hpp"

#include "ktl/foundation/fmt/format_string.hpp"

namespace ktl::fmt {

Result Display<collections::TryReserveError>::fmt(const collections::TryReserveError& e,
                                                  Formatter& f) {
  KTL_TRY(f.write_str("memory allocation failed"));
  if (e.kind() == collections::TryReserveError::Kind::CapacityOverflow)
    return f.write_str(" because the computed capacity exceeded the collection's maximum");
  return f.write_str(" because the memory allocator returned an error");
}

Result Debug<collections::TryReserveError>::fmt(const collections::TryReserveError& e,
                                                Formatter& f) {
  // The layout is printed only for AllocError; a capacity overflow carries just a placeholder of
  // size 0 and alignment 1.
  if (e.kind() == collections::TryReserveError::Kind::CapacityOverflow)
    return ktl::write(f, "TryReserveError {{ kind: CapacityOverflow }}");
  return ktl::write(f, "TryReserveError {{ kind: AllocError {{ layout: {:?}, non_exhaustive: () }} }}",
                    e.layout());
}

}  // namespace ktl::fmt
