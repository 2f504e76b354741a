// KTL_MAIN with a main routine that returns Result<void, E>; the argument
// "fail" makes it return an error.
#include <string.h>

#include "ktl/ktl.hpp"

namespace {

struct ConfigError {
  int line;
};

ktl::Result<void, ConfigError> run() {
  ktl::println("running");
  if (ktl::rt::argc() > 1 && strcmp(ktl::rt::argv()[1], "fail") == 0) return ktl::Err(ConfigError{7});
  return ktl::Ok();
}

}  // namespace

template <>
struct ktl::fmt::Debug<ConfigError> {
  static Result fmt(const ConfigError& e, Formatter& f) {
    return f.debug_struct("ConfigError").field("line", e.line).finish();
  }
};

KTL_MAIN(run)
