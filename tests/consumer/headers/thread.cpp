#include "ktl/thread.hpp"

int main() {
  auto n = ktl::sync::Arc<ktl::sync::Mutex<int>>::make(0);
  auto h = ktl::thread::spawn([n = n.clone()] { *n->lock().unwrap() += 1; return 6 * 7; });
  if (std::move(h).join().unwrap() != 42 || *n->lock().unwrap() != 1) return 1;
  ktl::sync::OnceLock<int> once;
  if (once.get_or_init([] { return 5; }) != 5) return 2;
  ktl::time::Instant t = ktl::time::Instant::now();
  ktl::thread::sleep(ktl::time::Duration::from_millis(1));
  return t.elapsed() >= ktl::time::Duration::from_millis(1) ? 0 : 3;
}
