// Uses up every pthread key, then needs the guard key: the library must
// report the fault and abort.
#include <pthread.h>

#include "ktl/system/internal/thread_local/destructors.hpp"

static int slot;

int main() {
  pthread_key_t k;
  while (pthread_key_create(&k, nullptr) == 0) {
  }
  ktl::sys::thread_local_::destructors::register_fallback(&slot, [](void*) {});
  return 0;
}
