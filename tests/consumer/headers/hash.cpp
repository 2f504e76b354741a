#include "ktl/hash.hpp"

int main() {
  ktl::hash::SipHasher13 h(0, 0);
  h.write(ktl::str("abc").as_bytes());
  ktl::hash::SipHasher13 g(0, 0);
  g.write(ktl::str("abc").as_bytes());
  if (h.finish() != g.finish()) return 1;
  ktl::hash::RandomState s;
  (void)s;
  return ktl::cpu_detect::is_x86_feature_detected(ktl::cpu_detect::Feature::sse2) ? 0 : 2;
}
