// Prints its arguments through the library: `env_args os ...` the ArgsOs
// debug form; `env_args text ...` takes every argument as text (panics on
// one that is not UTF-8, after printing the ones before it).
#include <cstdio>
#include <string>

#include "ktl/ktl.hpp"

static int run() {
  ktl::env::ArgsOs os = ktl::env::args_os();
  if (os.len() < 2) return 2;
  std::string mode(reinterpret_cast<const char*>(os.remaining()[1].as_os_str().as_bytes().as_ptr()),
                   os.remaining()[1].len());
  if (mode == "os") {
    (void)os.next();
    ktl::println("{:?}", os);
    return 0;
  }
  ktl::env::Args args = ktl::env::args();
  (void)args.next();
  (void)args.next();
  ktl::println("{}", args.len());
  while (auto a = args.next()) ktl::println("{}", a.unwrap());
  return 0;
}
KTL_MAIN(run)
