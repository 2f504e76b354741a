// A main routine that returns an ExitCode: `exit_code N` ends with N,
// `exit_code failure` with ExitCode::FAILURE, `exit_code exit N` through
// ExitCode::exit_process after printing an unterminated line.
#include <cstdlib>
#include <cstring>

#include "ktl/ktl.hpp"

static ktl::process::ExitCode run() {
  const char* const* argv = ktl::rt::argv();
  if (ktl::rt::argc() < 2) return ktl::process::ExitCode::SUCCESS;
  if (std::strcmp(argv[1], "failure") == 0) return ktl::process::ExitCode::FAILURE;
  if (std::strcmp(argv[1], "exit") == 0 && ktl::rt::argc() > 2) {
    ktl::print("flushed");
    ktl::process::ExitCode(static_cast<ktl::u8>(std::atoi(argv[2]))).exit_process();
  }
  return ktl::process::ExitCode(static_cast<ktl::u8>(std::atoi(argv[1])));
}
KTL_MAIN(run)
