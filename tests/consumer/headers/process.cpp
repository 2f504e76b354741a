#include "ktl/process.hpp"

static int run() {
  ktl::process::Output out = ktl::process::Command("/bin/sh").arg("-c").arg("echo hi").output().unwrap();
  if (!out.status.success() || out.stdout.len() != 3) return 1;
  if (ktl::env::var("KTL_CONSUMER_SURELY_UNSET").is_ok()) return 2;
  return ktl::env::args().len() >= 1 ? 0 : 3;
}
KTL_MAIN(run)
