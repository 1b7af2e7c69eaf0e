// Running drvvzt.exe under Wine from a Linux test; see wine_driver.h.
#include "tests/support/wine_driver.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace drvvzt::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kFirstPort = 30;
constexpr int kLastPort = 39;

std::string PortsDir() { return WindowsBuildDir() + "/wine-ports"; }

}  // namespace

std::string WindowsBuildDir() {
  const char* dir = std::getenv("DRVVZT_WINDOWS_BUILD");
  // Unset or empty: no build, and the tests that need it skip.
  if (dir == nullptr || *dir == '\0') return {};
  std::error_code ec;
  const fs::path build = fs::absolute(dir, ec);
  // Both the console program and the build's wine script must exist; any file system error also
  // gives empty.
  if (ec || !fs::exists(build / "drvvzt" / "shell" / "drvvzt-console.exe", ec) || !fs::exists(build / "wine", ec)) return {};
  return build.string();
}

std::string WindowsInstallerPath() {
  const std::string build = WindowsBuildDir();
  if (build.empty()) return {};
  std::error_code ec;
  if (const char* given = std::getenv("DRVVZT_WINDOWS_INSTALLER"); given != nullptr && *given != '\0') {
    // A given installer wins outright: if it is no regular file the result is empty, with no
    // search of the build.
    return fs::is_regular_file(given, ec) ? fs::absolute(given, ec).string() : std::string();
  }
  fs::path newest;
  fs::file_time_type newest_time{};
  // A missing installer directory sets ec and yields no entries, so the result is empty.
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(build) / "installer", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("drvvzt-", 0) != 0 || !name.ends_with("-setup.exe")) continue;
    const fs::file_time_type time = entry.last_write_time(ec);
    // Keeps the latest write time; an entry whose time cannot be read is skipped.
    if (!ec && (newest.empty() || time > newest_time)) {
      newest = entry.path();
      newest_time = time;
    }
  }
  return newest.string();
}

std::string WineDriveC() { return WindowsBuildDir() + "/wineprefix/drive_c"; }

namespace {

std::vector<std::string> WineProgramCommand(const std::string& program, const std::vector<std::string>& arguments) {
  const std::string build = WindowsBuildDir();
  // The wine script runs first and gets the program's path as its first argument, then the
  // caller's arguments.
  std::vector<std::string> command{build + "/wine", build + "/drvvzt/shell/" + program};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

}  // namespace

std::vector<std::string> WineDriverCommand(const std::vector<std::string>& arguments) {
  return WineProgramCommand("drvvzt-console.exe", arguments);
}

std::vector<std::string> WineWindowCommand(const std::vector<std::string>& arguments) {
  return WineProgramCommand("drvvzt.exe", arguments);
}

int RunInWine(const std::vector<std::string>& arguments, std::string& output) {
  output.clear();
  // A file rather than a pipe: a program Wine starts on the way (services.exe)
  // may keep the descriptors it was given long after this one ended.
  char output_path[] = "/tmp/drvvzt-wine-output-XXXXXX";
  const int output_fd = mkstemp(output_path);
  if (output_fd < 0) return -1;
  // Unlinked at once: the file lives on only through open descriptors, so it vanishes whatever the
  // programs Wine starts keep.
  unlink(output_path);
  std::vector<std::string> command{WindowsBuildDir() + "/wine"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    close(output_fd);
    return -1;
  }
  if (child == 0) {
    dup2(output_fd, STDOUT_FILENO);
    dup2(output_fd, STDERR_FILENO);
    execv(argv[0], argv.data());
    // Reached only when execv failed; 127 is the conventional status for that.
    _exit(127);
  }
  int status = 0;
  // A child ended by a signal, or a failed wait, gives -1.
  const bool ended = waitpid(child, &status, 0) == child && WIFEXITED(status);
  char buffer[4096];
  // The child's writes left the shared offset at the end, so pread reads from the length read so
  // far, starting at 0.
  for (ssize_t n; (n = pread(output_fd, buffer, sizeof buffer, static_cast<off_t>(output.size()))) > 0;) {
    output.append(buffer, static_cast<std::size_t>(n));
  }
  close(output_fd);
  return ended ? WEXITSTATUS(status) : -1;
}

std::string WindowsPath(const std::string& path) {
  std::string windows = "Z:" + path;
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return windows;
}

bool KeepWineServer() {
  const std::string script = WindowsBuildDir() + "/wine";
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    // A wineserver that already runs for the prefix answers with a failure
    // and goes on serving: either way there is one. What a server writes
    // (it keeps the descriptors it starts with) is no test's output.
    const int null = open("/dev/null", O_WRONLY);
    // Without /dev/null the server's writes would go to the test's output.
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    execl(script.c_str(), script.c_str(), "--server", "--persistent=900", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  // Any status but 127 counts, including the failure of a server already running.
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) != 127;
}

WineComPort::WineComPort(const std::string& device) {
  for (int number = kFirstPort; number <= kLastPort && number_ == 0; ++number) {
    const std::string claim_path = PortsDir() + "/com" + std::to_string(number) + ".claim";
    // O_CLOEXEC keeps the claim descriptor, and so its lock, out of programs this process later
    // executes.
    const int claim = open(claim_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (claim < 0) continue;
    // LOCK_NB skips a number another process holds instead of waiting; closing the descriptor
    // releases the lock.
    if (flock(claim, LOCK_EX | LOCK_NB) != 0) {
      close(claim);
      continue;
    }
    number_ = number;
    claim_ = claim;
  }
  if (number_ == 0) {
    std::fprintf(stderr, "no free COM port among COM%d..COM%d in %s\n", kFirstPort, kLastPort, PortsDir().c_str());
    return;
  }
  if (!Plug(device)) {
    std::fprintf(stderr, "cannot point %s at %s\n", LinkPath().c_str(), device.c_str());
    // A failed link gives the number back and leaves ok() false.
    close(claim_);
    claim_ = -1;
    number_ = 0;
  }
}

WineComPort::~WineComPort() {
  if (number_ == 0) return;
  Pull();
  // The lock goes with the descriptor; the claim file stays for the next claimant.
  close(claim_);
}

std::string WineComPort::DeviceName() const { return "\\\\.\\COM" + std::to_string(number_); }

std::string WineComPort::LinkPath() const { return PortsDir() + "/com" + std::to_string(number_); }

void WineComPort::Pull() { unlink(LinkPath().c_str()); }

bool WineComPort::Plug(const std::string& device) {
  // Replaced in one step, as udev moves a name to the adapter's new device.
  const std::string fresh = LinkPath() + ".new";
  // A stale .new from an earlier attempt would make symlink fail with EEXIST.
  unlink(fresh.c_str());
  // rename replaces an existing link in one step, so COMn never leads nowhere in between.
  return symlink(device.c_str(), fresh.c_str()) == 0 && rename(fresh.c_str(), LinkPath().c_str()) == 0;
}

}  // namespace drvvzt::testing
