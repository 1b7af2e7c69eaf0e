// ChildTest on Windows: CreateProcessW of this very program, with pipes for
// its standard input and output; see child_test.h.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/child_test.h"

namespace drvvzt::testing {

struct ChildTest::Process {
  HANDLE process = nullptr;     // held until the end: the child's id stays its own
  // Cached, so a second Wait returns the same code without waiting again.
  std::optional<DWORD> exit_code;  // once it has ended
  HANDLE to_child = nullptr;    // its standard input
  HANDLE from_child = nullptr;  // its standard output
};

ChildTest::ChildTest(const std::string& test_name, const std::string& argument)
    : process_(std::make_unique<Process>()) {
  wchar_t program[MAX_PATH];
  if (::GetModuleFileNameW(nullptr, program, MAX_PATH) == 0) {
    ADD_FAILURE() << "GetModuleFileNameW failed: " << ::GetLastError();
    return;
  }
  // Inheritable handles, so the child receives its pipe ends through CreateProcessW's inherit
  // flag.
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE child_in = nullptr;
  HANDLE child_out = nullptr;
  // In the first pipe the child reads child_in and we write to_child; in the second we read
  // from_child and the child writes child_out.
  if (!::CreatePipe(&child_in, &process_->to_child, &inherited, 0) ||
      !::CreatePipe(&process_->from_child, &child_out, &inherited, 0)) {
    ADD_FAILURE() << "CreatePipe failed: " << ::GetLastError();
    return;
  }
  // Our own ends stay ours.
  ::SetHandleInformation(process_->to_child, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(process_->from_child, HANDLE_FLAG_INHERIT, 0);

  // The program path is quoted in case it holds spaces. Each byte of the test name widens to one
  // wchar_t, which keeps ASCII names as they are.
  std::wstring command = L"\"" + std::wstring(program) + L"\" --gtest_also_run_disabled_tests --gtest_filter=" +
                         std::wstring(test_name.begin(), test_name.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = child_in;
  startup.hStdOutput = child_out;
  // Standard error stays the parent's, so the child's diagnostics appear in the same console.
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  // The argument goes to the child through the environment it inherits.
  ::SetEnvironmentVariableA("DRVVZT_CHILD_TEST", argument.c_str());
  // CreateProcessW may write into its command line, so it gets a writable copy ending in a null.
  std::vector<wchar_t> line(command.begin(), command.end());
  line.push_back(L'\0');
  // TRUE passes on the child's pipe ends, and the child inherits the variable just set; it is
  // cleared right after, so later children of this process do not get it.
  const BOOL ok = ::CreateProcessW(program, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                   &started);
  ::SetEnvironmentVariableA("DRVVZT_CHILD_TEST", nullptr);
  ::CloseHandle(child_in);
  ::CloseHandle(child_out);
  // The child's ends are closed whether or not creation succeeded. Once the child exits, no write
  // end remains and ReadFile on from_child stops.
  if (!ok) {
    ADD_FAILURE() << "CreateProcessW failed: " << ::GetLastError();
    return;
  }
  ::CloseHandle(started.hThread);
  // The thread handle is not needed; the process handle is kept until the destructor.
  process_->process = started.hProcess;
}

ChildTest::~ChildTest() {
  if (process_->process != nullptr) {
    // Wait closes to_child first, which ends the child's WaitForRelease, then waits for its exit.
    Wait();
    ::CloseHandle(process_->process);
  }
  if (process_->from_child != nullptr) ::CloseHandle(process_->from_child);
}

bool ChildTest::ReadOutput(std::string& more) {
  char buffer[512];
  DWORD n = 0;
  if (process_->from_child == nullptr || !::ReadFile(process_->from_child, buffer, sizeof buffer, &n, nullptr) ||
      n == 0) {
    return false;
  }
  more.assign(buffer, n);
  return true;
}

void ChildTest::Release() {
  if (process_->to_child != nullptr) ::CloseHandle(process_->to_child);
  process_->to_child = nullptr;
}

int ChildTest::Wait() {
  Release();
  if (process_->process == nullptr) return -1;
  if (!process_->exit_code) {
    ::WaitForSingleObject(process_->process, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process_->process, &code);
    process_->exit_code = code;
  }
  return static_cast<int>(*process_->exit_code);
}

}  // namespace drvvzt::testing
