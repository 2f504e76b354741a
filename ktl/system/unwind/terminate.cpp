#include "ktl/system/unwind/terminate.hpp"

#include <stdlib.h>

#include <exception>

#include "ktl/foundation/panicking/panic.hpp"
#include "ktl/system/panicking/count.hpp"

namespace ktl::unwind {

namespace {

std::terminate_handler PREVIOUS = nullptr;

[[noreturn]] void on_terminate() {
  // A panic is foreign to the C++ runtime: when it is what reached the
  // frame, no C++ exception is current (asked through current_exception:
  // under clang the type query reads memory before our exception object).
  if (!std::current_exception()) {
    usize count = panicking::panic_count::get_count();
    if (count >= 2) panicking::panic_in_cleanup(Location::caller());
    if (count == 1) panicking::panic_cannot_unwind(Location::caller());
  }
  if (PREVIOUS != nullptr) PREVIOUS();
  ::abort();
}

}  // namespace

void install_terminate_handler() {
  std::terminate_handler prev = std::set_terminate(&on_terminate);
  if (prev != &on_terminate) PREVIOUS = prev;
}

}  // namespace ktl::unwind
