// One driver per working directory: the lock conflicts with any other holder,
// in this process or another, is free again once released, and a failure
// says why. On every system; what only POSIX has (file modes, an account that
// may not write) is in instance_lock_posix_test.cpp.
#include "platform/instance_lock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/process.h"
#include "tests/support/child_test.h"
#include "tests/support/system_facts.h"
#include "tests/support/temp_dir.h"

namespace drvvzt {
namespace {

using testing::ChildTest;
using testing::kSystem;

std::string OwnPid() { return std::to_string(CurrentProcessId()) + "\n"; }

TEST(InstanceLock, SecondHolderInOneProcessIsRefusedAndFileKeepsFirstPid) {
  testing::TempDir dir;
  auto first = std::make_unique<InstanceLock>(dir.path().string());
  ASSERT_EQ(first->State(), InstanceLockState::kHeld);
  EXPECT_EQ(dir.Read(kInstanceLockName), OwnPid()) << "the holder's pid is readable while it holds the lock";

  dir.Write(kInstanceLockName, "4242\n");  // as if another driver had written it
  {
    InstanceLock second(dir.path().string());
    EXPECT_EQ(second.State(), InstanceLockState::kHeldElsewhere);
    EXPECT_FALSE(second.Error());
  }
  EXPECT_EQ(dir.Read(kInstanceLockName), "4242\n") << "the refused one wrote into the holder's file";

  first.reset();
  InstanceLock again(dir.path().string());
  EXPECT_EQ(again.State(), InstanceLockState::kHeld);
  EXPECT_EQ(dir.Read(kInstanceLockName), OwnPid());
}

// The other process: takes the lock in the directory it is given, says
// whether it got it, and holds it until the test lets it go.
TEST(InstanceLockChild, DISABLED_HoldsTheLockUntilReleased) {
  const auto dir = testing::ChildArgument();
  ASSERT_TRUE(dir) << "runs as the child of InstanceLock.AnotherProcessHoldingItBlocksUsUntilItEnds";
  InstanceLock lock(*dir);
  testing::ReportToParent(lock.Held() ? "held" : "refused");
  testing::WaitForRelease();
}

TEST(InstanceLock, AnotherProcessHoldingItBlocksUsUntilItEnds) {
  testing::TempDir dir;
  const std::string where = dir.path().string();
  ChildTest child("InstanceLockChild.DISABLED_HoldsTheLockUntilReleased", where);
  ASSERT_EQ(child.ReadReport(), "held");
  {
    InstanceLock ours(where);
    EXPECT_EQ(ours.State(), InstanceLockState::kHeldElsewhere);
  }
  EXPECT_EQ(child.Wait(), 0);
  InstanceLock ours(where);
  EXPECT_EQ(ours.State(), InstanceLockState::kHeld);
}

TEST(InstanceLock, FailureNamesCallPathAndTheSystemsError) {
  testing::TempDir dir;
  dir.Write("plain-file", "");
  const std::string cases[] = {dir.File("missing"), dir.File("plain-file")};
  for (const std::string& where : cases) {
    SCOPED_TRACE(where);
    InstanceLock lock(where);
    EXPECT_EQ(lock.State(), InstanceLockState::kFailed);
    ASSERT_TRUE(lock.Error());
    EXPECT_EQ(lock.Error()->call, kSystem.open_call);
    EXPECT_EQ(lock.Error()->path, where + "/" + kInstanceLockName);
    EXPECT_FALSE(lock.Error()->ok());
  }
  EXPECT_TRUE(InstanceLock(dir.File("missing")).Error()->Is(ErrorKind::kNotFound));
}

}  // namespace
}  // namespace drvvzt
