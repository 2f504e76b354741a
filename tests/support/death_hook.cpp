// In a death-test child a panic ends the process, as a failed contract did
// before panics unwound: the standard message is printed, then abort. Outside
// death tests panics unwind as usual (the test runner would otherwise catch
// them as C++ exceptions and report "threw an exception").
#include <gtest/gtest.h>

#include <cstdlib>

#include "ktl/system/panicking.hpp"

namespace {

struct DeathAwareHook {
  DeathAwareHook() {
    ktl::set_hook([](const ktl::PanicHookInfo& info) {
      ktl::panicking::default_hook(info);
      if (testing::internal::InDeathTestChild()) std::abort();
    });
  }
} const install;

}  // namespace
