#include "ktl/system/panic.hpp"

#include "ktl/system/panicking/count.hpp"

namespace ktl {

void resume_unwind(BoxAny payload) {
  (void)panicking::panic_count::increase(false);
  panicking::RewrapBox rewrap(std::move(payload));
  tova_panic(&rewrap);
}

}  // namespace ktl
