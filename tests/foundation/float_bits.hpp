// Bit patterns of floats and the size of the random differential runs,
// shared by the float parsing and formatting tests.
#pragma once
#include <bit>
#include <cstdint>

namespace float_bits {

// Random cases per differential test; fewer under the sanitizers.
#ifdef KTL_SANITIZED
inline constexpr int N_RANDOM = 10000;
#else
inline constexpr int N_RANDOM = 100000;
#endif

inline double from_bits64(uint64_t b) { return std::bit_cast<double>(b); }
inline float from_bits32(uint32_t b) { return std::bit_cast<float>(b); }
inline uint64_t bits_of(double d) { return std::bit_cast<uint64_t>(d); }
inline uint32_t bits_of(float d) { return std::bit_cast<uint32_t>(d); }

}  // namespace float_bits
