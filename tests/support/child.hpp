// Runs a program from tests/programs/ and collects its exit status and output.
#pragma once
#include <string>
#include <vector>

namespace ktl_test {

struct ChildResult {
  int exit_code = -1;  // exit status, or -1 when killed by a signal
  int signal = 0;      // the terminating signal, or 0
  std::string out;
  std::string err;
};

// Runs KTL_PROGRAMS_DIR/<name> with `args`; `env` entries ("K=V") are added
// to the environment; `stdin_text` is written to its standard input.
ChildResult run_program(const std::string& name, const std::vector<std::string>& args = {},
                        const std::vector<std::string>& env = {},
                        const std::string& stdin_text = "");

// As run_program, with the listed standard descriptors (0, 1, 2) closed in
// the child; output of a closed descriptor is not collected.
ChildResult run_program_closed(const std::string& name, const std::vector<int>& closed,
                               const std::vector<std::string>& args = {});

// Runs `cmd` with the shell and returns its standard output; `status`, when
// given, receives pclose's status (-1 when the shell could not start).
std::string shell_output(const std::string& cmd, int* status = nullptr);

// True when the tests run under a sanitizer (some programs must skip there).
bool under_sanitizer();

}  // namespace ktl_test
