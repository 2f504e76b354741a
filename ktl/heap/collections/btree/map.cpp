/*
 * Writes the rejected-key error as a sentence for Display and as its type name for Debug.
 */
#include "ktl/heap/collections/btree/map.hpp"

namespace ktl::fmt {

Result Display<collections::UnorderedKeyError>::fmt(const collections::UnorderedKeyError&,
                                                    Formatter& f) {
  // The error has no fields, so the text is constant.
  return f.write_str("key is not properly ordered relative to neighbors");
}

Result Debug<collections::UnorderedKeyError>::fmt(const collections::UnorderedKeyError&,
                                                  Formatter& f) {
  return f.write_str("UnorderedKeyError");
}

}  // namespace ktl::fmt
