// The panic paths that end the process; argv[1] picks one.
#include <cstdio>
#include <string>

#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/system/panic.hpp"

namespace {
const ktl::Location LOC("src/main.tv", 2, 5);
const ktl::Location HOOK_LOC("src/hook.tv", 7, 9);

template <class F>
void caught(F f) {
  auto r = ktl::catch_unwind(f);
  std::printf(r.is_ok() ? "returned\n" : "caught\n");
}
}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "in_hook") {
    ktl::set_hook([](const ktl::PanicHookInfo&) { ktl::panicking::panic("hook failed", HOOK_LOC); });
    caught([] { ktl::panicking::panic("outer", LOC); });
  } else if (mode == "in_hook_fmt") {
    ktl::set_hook([](const ktl::PanicHookInfo&) { ktl::panic_at(HOOK_LOC, "hook {}", 1); });
    caught([] { ktl::panicking::panic("outer", LOC); });
  } else if (mode == "always_abort") {
    ktl::panicking::always_abort();
    caught([] { ktl::panic_at(LOC, "formatted {}", 3); });
  } else if (mode == "nounwind") {
    caught([] { ktl::panicking::panic_nounwind("cannot unwind", LOC); });
  } else if (mode == "in_cleanup") {
    caught([] { ktl::panicking::panic_in_cleanup(LOC); });
  } else if (mode == "foreign") {
    caught([] { throw 5; });
  } else if (mode == "swallow") {
    caught([] {
      try {
        ktl::panicking::panic("swallowed", LOC);
      } catch (...) {
      }
    });
  } else if (mode == "uncaught") {
    ktl::panicking::panic("nobody catches", LOC);
  } else if (mode == "rt_panic") {
    auto r = ktl::catch_unwind([] { ktl::panicking::panic("early", LOC); });
    ktl::panicking::handle_rt_panic(std::move(r).unwrap_err());
  } else {
    return 2;
  }
  return 0;
}
