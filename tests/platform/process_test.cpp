// Whether a process runs, as a window viewing a driver elsewhere asks it of
// the pid in drvvzt.status: this process does, a child does until it has
// ended, and ids that no process can have do not.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/child_test.h"

namespace drvvzt {
namespace {

// The other process: says its id and waits until the test lets it go.
TEST(ProcessChild, DISABLED_SaysItsIdUntilReleased) {
  ASSERT_TRUE(testing::ChildArgument()) << "runs as the child of Process.AChildRunsUntilItHasEnded";
  testing::ReportToParent(std::to_string(CurrentProcessId()));
  testing::WaitForRelease();
}

TEST(Process, AChildRunsUntilItHasEnded) {
  EXPECT_TRUE(ProcessExists(CurrentProcessId()));
  long pid = 0;
  {
    testing::ChildTest child("ProcessChild.DISABLED_SaysItsIdUntilReleased", "-");
    pid = std::stol(child.ReadReport());
    EXPECT_TRUE(ProcessExists(pid));
    EXPECT_EQ(child.Wait(), 0);
  }
  EXPECT_FALSE(ProcessExists(pid)) << pid;
}

TEST(Process, NoProcessHasAnIdBelowOne) {
  for (long pid : {0L, -1L}) EXPECT_FALSE(ProcessExists(pid)) << pid;
}

}  // namespace
}  // namespace drvvzt
