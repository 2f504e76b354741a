#include "ktl/io.hpp"

int main() {
  ktl::io::Cursor<ktl::Vec<ktl::u8>> c{ktl::Vec<ktl::u8>()};
  ktl::io::BufWriter w(std::move(c));
  if (w.write_all(ktl::str("one\ntwo\n").as_bytes()).is_err()) return 1;
  ktl::Vec<ktl::u8> bytes = std::move(w).into_inner().unwrap().into_inner();
  ktl::io::BufReader r(ktl::io::Cursor<ktl::Vec<ktl::u8>>(std::move(bytes)));
  ktl::String line;
  if (r.read_line(line).unwrap() != 4 || ktl::str(line) != ktl::str("one\n")) return 2;
  ktl::io::stdout().write_all(ktl::str("io: ok\n").as_bytes()).unwrap();
  return 0;
}
