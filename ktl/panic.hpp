// Panics and backtraces: `ktl::panic`, `catch_unwind`, `resume_unwind`,
// panic hooks and their info, the panic count, and captured backtraces
// resolved from debug information.
//
//   #include "ktl/panic.hpp"
//   auto r = ktl::catch_unwind([] { ktl::panic("boom {}", 1); });   // Err(payload)
//   ktl::backtrace::Backtrace bt = ktl::backtrace::Backtrace::force_capture();
//   ktl::eprintln("{:#}", bt);
#pragma once
#include "ktl/foundation/panicking/panic.hpp"
#include "ktl/system/backtrace.hpp"
#include "ktl/system/panic.hpp"
#include "ktl/system/panicking.hpp"
