#include "ktl/panic.hpp"

int main() {
  ktl::set_hook([](const ktl::PanicHookInfo&) {});
  auto r = ktl::catch_unwind([] { ktl::panic("boom {}", 1); });
  if (!r.is_err()) return 1;
  ktl::backtrace::Backtrace bt = ktl::backtrace::Backtrace::force_capture();
  return bt.status() == ktl::backtrace::BacktraceStatus::Captured ? 0 : 2;
}
