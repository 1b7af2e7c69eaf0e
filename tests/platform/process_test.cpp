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
  testing::ChildTest child("ProcessChild.DISABLED_SaysItsIdUntilReleased", "-");
  const long pid = std::stol(child.ReadReport());
  EXPECT_TRUE(ProcessExists(pid));
  EXPECT_EQ(child.Wait(), 0);
  // Asked while the child's handle is still held: Windows may give the id to
  // a new process once no handle to the old one is left (Wine's ids are few
  // and soon used again, with other tests starting processes side by side),
  // and then the answer would be the new one's.
  EXPECT_FALSE(ProcessExists(pid)) << pid;
}

TEST(Process, NoProcessHasAnIdBelowOne) {
  for (long pid : {0L, -1L}) EXPECT_FALSE(ProcessExists(pid)) << pid;
}

}  // namespace
}  // namespace drvvzt
