// Processes and the environment: Command, Child and their output, exit,
// abort, the environment variables, the arguments and the current
// directory, and KTL_MAIN, the program entry through the runtime.
//
//   #include "ktl/process.hpp"
//   ktl::process::Output out = KTL_TRY(ktl::process::Command("ls").arg("-l").output());
//   ktl::Result<ktl::String, ktl::env::VarError> home = ktl::env::var("HOME");
#pragma once
#include "ktl/system/env.hpp"
#include "ktl/system/process.hpp"
#include "ktl/system/rt/rt.hpp"
