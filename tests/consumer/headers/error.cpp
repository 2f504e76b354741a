#include "ktl/error.hpp"

static ktl::Result<int, ktl::io::Error> half(int x) {
  if (x % 2 != 0) return ktl::Err(ktl::io::Error(ktl::io::ErrorKind::InvalidInput, "odd"));
  return ktl::Ok(x / 2);
}
static ktl::Result<int, ktl::io::Error> quarter(int x) { return half(KTL_TRY(half(x))); }

int main() {
  if (quarter(8).unwrap() != 2) return 1;
  ktl::Result<int, ktl::io::Error> odd = quarter(6);
  if (!odd.is_err() || odd.unwrap_err().kind() != ktl::io::ErrorKind::InvalidInput) return 2;
  ktl::Option<int> none = ktl::None;
  return none.unwrap_or(0);
}
