// The main of every test program. The tests run under a private directory
// made below $TMPDIR (default /tmp) and given to them as TMPDIR, and the
// directory is removed with everything in it when the tests end: the run
// directories, stream files and fixtures of the program, and those of its
// death-test children (which inherit TMPDIR and may die before their own
// cleanup), never outlive the program.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>

#include "ZOTTestDir.h"

namespace {

// True in a death-test child, which uses its parent's private directory.
bool IsDeathTestChild(int argc, char** argv) {
  static const char kFlag[] = "--gtest_internal_run_death_test";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kFlag, sizeof kFlag - 1) == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const bool child = IsDeathTestChild(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  if (child) return RUN_ALL_TESTS();

  ZOTTestDir root("zot_tests");
  if (root.Path().empty()) {
    std::fprintf(stderr, "cannot make a private directory under TMPDIR\n");
    return 1;
  }
  setenv("TMPDIR", root.Path().c_str(), 1);
  return RUN_ALL_TESTS();
}
