// A tour of files: open and read one, then list a directory.
#include "ktl/ktl.hpp"

// Opens a file, reads it whole, then lists a directory with entry types.
static ktl::io::Result<void> run() {
  ktl::fs::File f = KTL_TRY(ktl::fs::File::open("/etc/hostname"));
  ktl::String text;
  KTL_TRY(f.read_to_string(text));
  ktl::println("hostname: {}", text.as_str().trim_end_matches(U'\n'));

  ktl::fs::ReadDir dir = KTL_TRY(ktl::fs::read_dir("/etc/ssl"));
  for (auto& entry : dir) {
    ktl::fs::DirEntry e = KTL_TRY(std::move(entry));
    bool is_dir = KTL_TRY(e.file_type()).is_dir();   // from d_type, no system call
    ktl::println("{} {}", is_dir ? "d" : "-", e.path().display());
  }
  return ktl::Ok();
}

int main() {
  ktl::io::Result<void> r = run();
  if (r.is_err()) ktl::eprintln("error: {}", r.unwrap_err());
  return r.is_err();
}
