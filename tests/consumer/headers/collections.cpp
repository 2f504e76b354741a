#include "ktl/collections.hpp"

int main() {
  ktl::Vec<int> v;
  v.push(3);
  v.push(1);
  v.push(2);
  ktl::sort(v);
  if (v[0] != 1 || v[2] != 3) return 1;
  ktl::BTreeMap<int, int> m;
  m.insert(2, 20);
  m.insert(1, 10);
  if (m.len() != 2 || m.get(1).unwrap() != 10) return 2;
  ktl::Box<int> b = ktl::Box<int>::make(7);
  return *b == 7 ? 0 : 3;
}
