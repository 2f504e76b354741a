// Errors: `Option<T>`, `Result<T, E>`, `KTL_TRY`, the error interface with
// its sources and boxed errors, and `io::Error` with its kinds (and the one
// a `NulError` becomes).
//
//   #include "ktl/error.hpp"
//   ktl::Result<int, ktl::io::Error> half(int x) {
//     if (x % 2 != 0) return ktl::Err(ktl::io::Error(ktl::io::ErrorKind::InvalidInput, "odd"));
//     return ktl::Ok(x / 2);
//   }
//   int q = KTL_TRY(half(8));   // inside a function returning a compatible Result
#pragma once
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/result.hpp"
#include "ktl/system/ffi/nul_error.hpp"
#include "ktl/system/error/error.hpp"
#include "ktl/system/io/error.hpp"
#include "ktl/system/io/error_kind.hpp"
