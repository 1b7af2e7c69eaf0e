// This test program started again as a second process, for the tests that
// need one (a lock another process holds): the child runs one disabled test
// (DISABLED_..., so that it never runs by itself) with an argument in its
// environment, reports back on its standard output and ends when the parent
// releases it or by itself. POSIX: fork and exec of /proc/self/exe
// (child_test_posix.cpp); Windows: CreateProcessW of this program
// (child_test_win32.cpp).
//
// Not thread-safe; use from the test's thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace drvvzt::testing {

class ChildTest {
public:
  // Starts the child on the test "Suite.DISABLED_Name"; fails the current
  // test (ADD_FAILURE) when it cannot.
  ChildTest(const std::string& test_name, const std::string& argument);
  ~ChildTest();  // releases the child and waits for its end
  ChildTest(const ChildTest&) = delete;
  ChildTest& operator=(const ChildTest&) = delete;

  // The next line the child gave ReportToParent(); "" once it has ended
  // without one.
  std::string ReadReport();
  // Lets the child's WaitForRelease() return.
  void Release();
  // Releases the child and waits for its end; its exit code. Until this
  // object is destroyed no other process gets the child's id (on Windows
  // its handle is held; on POSIX ids are reused only after a long cycle).
  int Wait();

private:
  struct Process;
  // Some more of what the child wrote; false once it has ended.
  bool ReadOutput(std::string& more);

  std::unique_ptr<Process> process_;
  std::string pending_;  // what the child wrote after the last report read
};

// In the child: the parent's argument; nothing when this process is no
// ChildTest's child.
std::optional<std::string> ChildArgument();
// In the child: one line for the parent's ReadReport().
void ReportToParent(const std::string& line);
// In the child: waits until the parent releases it (or has gone).
void WaitForRelease();

}  // namespace drvvzt::testing
