// ChildTest on POSIX: fork, and exec of this very program; see child_test.h.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/child_test.h"

namespace drvvzt::testing {

struct ChildTest::Process {
  pid_t pid = -1;
  int to_child = -1;    // its standard input
  int from_child = -1;  // its standard output
};

ChildTest::ChildTest(const std::string& test_name, const std::string& argument)
    : process_(std::make_unique<Process>()) {
  int in[2];
  int out[2];
  // O_CLOEXEC keeps the exec'd child from holding the parent's ends. Closing to_child is then an
  // end of input for the child, and reads on from_child end once the child exits.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2 failed";
    return;
  }
  const std::string filter = "--gtest_filter=" + test_name;
  const pid_t pid = ::fork();
  // In the child, the pipes become its standard input and output before the exec. If exec fails,
  // _exit(127) ends it without running this process's exit handlers or flushing its copied
  // buffers.
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::setenv("DRVVZT_CHILD_TEST", argument.c_str(), 1);
    ::execl("/proc/self/exe", "child", filter.c_str(), "--gtest_also_run_disabled_tests", nullptr);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  process_->pid = pid;
  process_->to_child = in[1];
  process_->from_child = out[0];
  // After a failed fork the ends are still stored and pid stays negative, so Wait returns -1.
  if (pid < 0) ADD_FAILURE() << "fork failed";
}

ChildTest::~ChildTest() {
  if (process_->pid > 0) Wait();
  if (process_->from_child >= 0) ::close(process_->from_child);
}

bool ChildTest::ReadOutput(std::string& more) {
  char buffer[512];
  const ssize_t n = process_->from_child >= 0 ? ::read(process_->from_child, buffer, sizeof buffer) : 0;
  if (n <= 0) return false;
  more.assign(buffer, static_cast<std::size_t>(n));
  return true;
}

void ChildTest::Release() {
  if (process_->to_child >= 0) ::close(process_->to_child);
  process_->to_child = -1;
}

int ChildTest::Wait() {
  Release();
  if (process_->pid <= 0) return -1;
  int status = 0;
  ::waitpid(process_->pid, &status, 0);
  // Reset so that a later Wait, and the destructor, skip waitpid; a second Wait returns -1.
  process_->pid = -1;
  // A death by signal maps as shells do: killed by signal 9 gives 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace drvvzt::testing
