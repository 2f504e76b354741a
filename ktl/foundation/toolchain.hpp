// Rejects a compiler that cannot build ktl's headers, with one readable
// line instead of pages of errors from deep inside them.
#pragma once

#if defined(__clang__)
#if __clang_major__ < 16
// A fatal diagnostic: clang stops at this line.
#pragma clang diagnostic fatal "-W#warnings"
#warning "ktl needs g++ 12 or clang++ 16 or newer"
#endif
#elif defined(__GNUC__) && __GNUC__ < 12
#error "ktl needs g++ 12 or clang++ 16 or newer"
// g++ goes on after #error; a missing include stops it here.
#define KTL_TOOLCHAIN_STOP "ktl needs g++ 12 or clang++ 16 or newer"
#include KTL_TOOLCHAIN_STOP
#endif

#if __cplusplus < 202002L
#error "ktl needs C++20 (-std=c++20 or -std=gnu++20)"
#define KTL_TOOLCHAIN_STOP "ktl needs C++20"
#include KTL_TOOLCHAIN_STOP
#endif
