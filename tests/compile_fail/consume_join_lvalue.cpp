// Must not compile: join consumes the handle; a named one is joined with
// std::move(h).join().
// Expect: join.*consumes_its_object_call_it_on_std_move
#include "ktl/ktl.hpp"

int main() {
  auto h = ktl::thread::spawn([] { return 1; });
  return h.join().unwrap();
}
