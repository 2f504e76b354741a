// Niche: a bit pattern that a type never uses, so that an optional value (or
// a result without a success value) can store "absent" inside the value.
// A type opts in by specialising Niche<T> with:
//   static constexpr bool available = true;
//   static void write_empty(void* storage);        // stores the pattern
//   static bool is_empty(const void* storage);     // tests for it
#pragma once

namespace ktl {

// Whether T has an unused bit pattern, and how to store and test it.
template <class T>
struct Niche {
  static constexpr bool available = false;  // Whether the niche exists.
};

template <class T>
concept HasNiche = Niche<T>::available;

}  // namespace ktl
