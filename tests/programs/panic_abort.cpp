// The panic paths that end the process; argv[1] picks one.
#include <pthread.h>
#include <unistd.h>
#include <unwind.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ktl/foundation/fmt/format_string.hpp"
#include "ktl/system/panic.hpp"
#include "ktl/system/unwind/exception.hpp"

namespace {
// Every panic here names an invented location, so the expected text does not depend on where the
// call stands in this program.
const ktl::Location LOC("src/main.tv", 2, 5);
const ktl::Location HOOK_LOC("src/hook.tv", 7, 9);

// Prints "returned" or "caught" only if control gets back past catch_unwind. A mode that ends the
// process inside f prints neither word.
template <class F>
void caught(F f) {
  auto r = ktl::catch_unwind(f);
  std::printf(r.is_ok() ? "returned\n" : "caught\n");
}
// Uses write directly because abort does not flush stdio buffers; text sent through printf could
// be lost when the process dies right after.
void say(const char* s) { ssize_t r = write(1, s, strlen(s)); (void)r; }

struct NoisyDrop {
  bool armed = true;
  NoisyDrop() = default;
  // Moving disarms the source, so however often the payload is moved on its way into the
  // exception, only the last holder prints.
  NoisyDrop(NoisyDrop&& o) noexcept { o.armed = false; }
  ~NoisyDrop() {
    if (armed) say("payload dropped\n");
  }
};
struct PanicsOnDrop {
  bool armed = true;
  PanicsOnDrop() = default;
  PanicsOnDrop(PanicsOnDrop&& o) noexcept { o.armed = false; }
  // Destructors are noexcept by default. Without noexcept(false) the panic would terminate at this
  // destructor and never reach the code that destroys the payload.
  ~PanicsOnDrop() noexcept(false) {
    if (armed) ktl::panicking::panic("drop failed", HOOK_LOC);
  }
};

void note_deleted(_Unwind_Reason_Code, _Unwind_Exception*) { say("deleted\n"); }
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
  } else if (mode == "swallow_any") {
    // The payload is destroyed before the abort.
    caught([] {
      try {
        ktl::panic_any(NoisyDrop{}, LOC);
      } catch (...) {
      }
    });
  } else if (mode == "swallow_drop_panics") {
    caught([] {
      try {
        ktl::panic_any(PanicsOnDrop{}, LOC);
      } catch (...) {
      }
    });
  } else if (mode == "foreign_deleted") {
    // A foreign exception at a catching frame is deleted, then we abort.
    static _Unwind_Exception ex{};
    ex.exception_class = 0x5445535400435858ull;
    ex.exception_cleanup = &note_deleted;
    (void)__tova_panic_cleanup(&ex);
  } else if (mode == "other_runtime") {
    // Our class, another runtime's canary: aborts without deleting.
    static const ktl::u8 other_canary = 0;
    static ktl::unwind::Exception ex{};
    ex.exception_class = ktl::unwind::TOVA_EXCEPTION_CLASS;
    ex.exception_cleanup = [](int, ktl::unwind::Exception*) { say("deleted\n"); };
    ex.canary = &other_canary;
    (void)__tova_panic_cleanup(&ex);
  } else if (mode == "always_abort_resume") {
    // resume_unwind ignores the always-abort flag; the counts stay balanced.
    ktl::panicking::always_abort();
    auto r = ktl::catch_unwind([] { ktl::resume_unwind(ktl::BoxAny::make(1)); });
    std::printf("%s %s\n", r.is_err() ? "caught" : "returned",
                ktl::panicking::panicking() ? "panicking" : "balanced");
    std::fflush(stdout);
    ktl::panicking::panic("then abort", LOC);
  } else if (mode == "pthread_exit") {
    // Thread cancellation's forced unwind reaching a panic boundary.
    pthread_t t;
    pthread_create(
        &t, nullptr,
        [](void*) -> void* {
          caught([] { pthread_exit(nullptr); });
          return nullptr;
        },
        nullptr);
    pthread_join(t, nullptr);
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
