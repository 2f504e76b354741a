#include "ktl/system/unwind/terminate.hpp"

#include <cxxabi.h>
#include <stdlib.h>

#include <exception>

#include "ktl/foundation/panicking/panic.hpp"
#include "ktl/system/panicking/count.hpp"

namespace ktl::unwind {

namespace {

std::terminate_handler PREVIOUS = nullptr;

[[noreturn]] void on_terminate() {
  // A panic is foreign to the C++ runtime: when it is what reached the
  // frame, no C++ exception is current.
  if (abi::__cxa_current_exception_type() == nullptr) {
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
