// tools/check_layers against small planted trees: portable system code that
// reaches the platform is reported; platform code and the listed exceptions
// are not.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/child.hpp"

namespace {

namespace fs = std::filesystem;

struct Tree {
  fs::path root;
  Tree() {
    char tmpl[] = "/tmp/ktl_layers_XXXXXX";
    root = mkdtemp(tmpl);
    for (const char* d : {"ktl/foundation", "ktl/heap", "ktl/system/sys/pal", "ktl/system/os",
                          "ktl/system/fs"})
      fs::create_directories(root / d);
  }
  ~Tree() { fs::remove_all(root); }
  void put(const std::string& rel, const std::string& text) { std::ofstream(root / rel) << text; }
  // The tool's exit status and output.
  std::pair<int, std::string> check() const {
    std::string cmd = std::string(KTL_SOURCE_DIR) + "/tools/check_layers " + root.string() + " 2>&1";
    int st = 0;
    std::string out = ktl_test::shell_output(cmd, &st);
    return {WEXITSTATUS(st), out};
  }
};

TEST(CheckLayers, PlatformCodeAndExceptionsPass) {
  Tree t;
  t.put("ktl/system/sys/pal/io.cpp", "#include <unistd.h>\nint f() { return ::close(3); }\n");
  t.put("ktl/system/os/fd.cpp", "#include <fcntl.h>\nint g() { return ::fcntl(0, 1); }\n");
  // Near misses in portable code: a call named only in a comment, a close qualified by sys, and a
  // member called write.
  t.put("ktl/system/fs/file.cpp",
        "#include <string.h>\n#include <atomic>\n#include \"ktl/system/sys/pal/io.hpp\"\n"
        "// ::close(fd) happens in sys\nint h() { return sys::close(3) + x.write(1); }\n");
  auto [status, out] = t.check();
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "check_layers: ok\n");
}

TEST(CheckLayers, PlantedPlatformHeaderAndCallAreReported) {
  Tree t;
  t.put("ktl/system/fs/file.cpp", "#include <unistd.h>\nint h(int fd) {\n  return ::close(fd);\n}\n");
  auto [status, out] = t.check();
  EXPECT_EQ(status, 1);
  // One run reports both faults, each with its line number, and the offending call is quoted with
  // its own indentation.
  EXPECT_EQ(out,
            "ktl/system/fs/file.cpp:1: <unistd.h> is a platform header outside ktl/system/sys/\n"
            "ktl/system/fs/file.cpp:3: direct system call outside ktl/system/sys/:   return "
            "::close(fd);\n");
}

TEST(CheckLayers, FoundationMayNotIncludeUpwards) {
  Tree t;
  t.put("ktl/foundation/a.hpp", "#include \"ktl/heap/vec.hpp\"\n#include <vector>\n");
  auto [status, out] = t.check();
  EXPECT_EQ(status, 1);
  // Include faults in foundation name the file without a line number, and standard headers such as
  // vector are refused as well as higher layers.
  EXPECT_EQ(out, "ktl/foundation/a.hpp: \"ktl/heap/vec.hpp\" crosses a layer\n"
                 "ktl/foundation/a.hpp: <vector> is not allowed in foundation\n");
}

// A public header reaching sys/ is reported wherever it sits in the include
// graph of the top-level headers; a source file and a header no public
// header includes may include sys/ freely.
TEST(CheckLayers, PublicHeaderIncludingSysIsReported) {
  Tree t;
  t.put("ktl/fs.hpp", "#pragma once\n#include \"ktl/system/fs/file.hpp\"\n");
  t.put("ktl/system/fs/file.hpp", "#pragma once\n#include \"ktl/system/fs/meta.hpp\"\n");
  t.put("ktl/system/fs/meta.hpp", "#pragma once\n\n#include \"ktl/system/sys/pal/io.hpp\"\n");
  t.put("ktl/system/sys/pal/io.hpp", "#pragma once\n#include \"ktl/system/sys/pal/more.hpp\"\n");
  t.put("ktl/system/fs/file.cpp", "#include \"ktl/system/sys/pal/io.hpp\"\n");
  t.put("ktl/system/fs/private.hpp", "#include \"ktl/system/sys/pal/io.hpp\"\n");
  auto [status, out] = t.check();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "ktl/system/fs/meta.hpp:3: \"ktl/system/sys/pal/io.hpp\" is platform code included by a "
                 "public header\n");
  t.put("ktl/system/fs/meta.hpp", "#pragma once\n");
  auto [status2, out2] = t.check();
  EXPECT_EQ(status2, 0) << out2;
}

}  // namespace
