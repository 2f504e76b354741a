#include "ktl/fs.hpp"

int main() {
  ktl::PathBuf p = ktl::Path("/etc").join("ssl/certs");
  if (p.as_path() != ktl::Path("/etc/ssl/certs")) return 1;
  ktl::fs::Metadata m = ktl::fs::metadata("/").unwrap();
  if (!m.is_dir() || m.ino() == 0) return 2;
  ktl::fs::File f = ktl::fs::File::open("/proc/self/stat").unwrap();
  ktl::String text;
  if (f.read_to_string(text).unwrap() == 0) return 3;
  return ktl::fs::read_dir("/").unwrap().next().is_some() ? 0 : 4;
}
