#include "ktl/system/panic.hpp"

#include "ktl/system/panicking/count.hpp"

namespace ktl {

void resume_unwind(BoxAny payload) {
  // The verdict is ignored: the payload unwinds regardless. The local count
  // is raised even then, so that the catch that lowers it stays balanced.
  if (panicking::panic_count::increase(false).is_some())
    panicking::panic_count::LOCAL_PANIC_COUNT.count += 1;
  panicking::RewrapBox rewrap(std::move(payload));
  tova_panic(&rewrap);
}

}  // namespace ktl
