// On Windows the program's version is the one in its version resource, read
// from the program's own file: this test program carries 9.8.7.6
// (tests/CMakeLists.txt), which is not the version compiled in.
#include "platform/version.h"

#include <gtest/gtest.h>

namespace drvvzt {
namespace {

TEST(VersionWin32, IsTheProgramsVersionResource) {
  EXPECT_EQ(VersionText(), "9.8.7.6");
  EXPECT_NE(CompiledVersionText(), VersionText());
  EXPECT_EQ(SplitVersion(VersionText()), (VersionNumbers{9, 8, 7, 6}));
}

}  // namespace
}  // namespace drvvzt
