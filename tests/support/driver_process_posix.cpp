// Running the drvvzt program as a child process; see driver_process.h.
#include "tests/support/driver_process.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "outbox/spool_store.h"
#include "tests/support/port_bench.h"

namespace drvvzt::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kOutputFile[] = "driver.out";

}  // namespace

namespace {

// Both driver programs are built into <build>/shell/.
std::string BuiltProgramPath(const char* name) {
  // Test and benchmark programs live one folder below the build directory.
  std::error_code ec;
  // The running program's own path; with DRVVZT_BUILD_DIR set it is not used, else its grandparent
  // folder is the build directory, e.g. /b/tests/unit_tests gives /b/shell/drvvzt.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  const char* build = std::getenv("DRVVZT_BUILD_DIR");
  const fs::path dir = build != nullptr ? fs::path(build) : self.parent_path().parent_path();
  const std::string path = (dir / "shell" / name).string();
  // Only a file the test process may execute counts; anything else yields the empty path that
  // Start turns into false.
  return access(path.c_str(), X_OK) == 0 ? path : std::string();
}

}  // namespace

std::string DriverProgramPath() { return BuiltProgramPath("drvvzt"); }

std::string WindowProgramPath() { return BuiltProgramPath("drvvzt-window"); }

DriverProcess::DriverProcess(std::string work_dir) : work_dir_(std::move(work_dir)), stop_signal_(SIGTERM) {}

DriverProcess::~DriverProcess() { Kill(); }

void DriverProcess::Configure(const DriverConfig& config) {
  // Kept for SpoolDir, so it names the directory this configuration makes the child spool into.
  spool_prefix_ = config.path_for_soob;
  // Only stored here; StartCommand applies it in the child between fork and exec.
  file_size_limit_ = config.file_size_limit;
  // Truncated, so each Configure replaces the whole file rather than adding sections.
  std::ofstream ini(work_dir_ + "/drvvzt.ini", std::ios::trunc);
  ini << "[main]\n"
      << "ComPort=COM1\n"
      << "FirstNumber=" << config.first_number << "\n"
      << "PathForSoob=" << config.path_for_soob << "\n"
      << "NotSendToDiskT8=" << (config.not_send_to_disk ? 1 : 0) << "\n"
      << "SendT8=" << (config.send_t8 ? 1 : 0) << "\n"
      << "Log=" << (config.log ? 1 : 0) << "\n"
      << "[ServerHost]\n"
      << "Address=127.0.0.1\n"
      << "Port=" << config.server_port << "\n"
      << PortMapSection({{1, config.device}});
}

bool DriverProcess::Start(const std::string& program) {
  if (program.empty()) return false;
  return StartCommand({program});
}

bool DriverProcess::StartCommand(const std::vector<std::string>& command) {
  // A second start is refused while a pid is held, i.e. until Running, WaitExit, Stop or Kill has
  // reaped the child.
  if (command.empty() || pid_ > 0) return false;
  // Built before fork from the caller's strings; execv wants a null-terminated array and does not
  // write through the pointers, hence the const_cast.
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const std::string out = work_dir_ + "/" + kOutputFile;
  const pid_t child = fork();
  // A failed fork leaves pid_ as it was.
  if (child < 0) return false;
  if (child == 0) {
    // The child's own failures end it with distinct statuses (126 chdir, 125 setrlimit, 127 exec)
    // that Stop or WaitExit later report.
    if (chdir(work_dir_.c_str()) != 0) _exit(126);
    // Append mode: output of successive starts piles up in one file, and Output returns all of it.
    std::FILE* f = std::freopen(out.c_str(), "a", stdout);
    // stderr follows stdout only when the reopen worked.
    if (f != nullptr) dup2(fileno(stdout), STDERR_FILENO);
    // Set before the loop below, so SetEnvironment can override or remove it.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Applied in the order given, so the last setting of a name wins; an empty value unsets it.
    for (const auto& [name, value] : environment_) {
      if (value.empty()) {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
    if (file_size_limit_) {
      signal(SIGXFSZ, SIG_IGN);  // kept across exec: writes fail with EFBIG instead
      // Only the soft limit: SetFileSizeLimit may lift it again unprivileged.
      const rlimit limit{*file_size_limit_, RLIM_INFINITY};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
    }
    // execv takes argv[0] as a path (relative to work_dir_ after the chdir), without a PATH
    // search.
    execv(argv[0], argv.data());
    _exit(127);
  }
  pid_ = child;
  return true;
}

bool DriverProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // WNOHANG returns 0 while the child runs; any result other than the child's pid is treated as
  // still running.
  const pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    pid_ = -1;
    // Saved because the pid is dropped here, and Stop and WaitExit return it later.
    exit_status_ = status;
    return false;
  }
  return true;
}

bool DriverProcess::WaitDeviceOpen(const std::string& device, int timeout_ms) {
  std::error_code ec;
  // Canonical form so that a device reached through a symlink matches the target /proc shows.
  const fs::path wanted = fs::weakly_canonical(device, ec);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // Running reaps a child that died, which ends the wait early with false.
  while (Clock::now() < deadline && Running()) {
    const fs::path fds = "/proc/" + std::to_string(pid_) + "/fd";
    // The error-code overloads stop the scan quietly when the process's fd folder vanishes.
    for (fs::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code link_ec;
      if (fs::read_symlink(it->path(), link_ec) == wanted) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool DriverProcess::SetFileSizeLimit(std::optional<std::uint64_t> bytes) {
  if (pid_ <= 0) return false;
  const rlim_t value = bytes ? static_cast<rlim_t>(*bytes) : RLIM_INFINITY;
  // Hard limit stays infinite so the soft one can be raised again without privilege.
  const rlimit limit{value, RLIM_INFINITY};
  return prlimit(pid_, RLIMIT_FSIZE, &limit, nullptr) == 0;
}

// Polls every 10 ms; on timeout pid_ is kept so the caller can still signal the child.
std::optional<int> DriverProcess::Reap(int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      return status;
    }
    // waitpid failed, so there is no status to report.
    if (r < 0) {  // not our child any more
      pid_ = -1;
      return std::nullopt;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::optional<int> DriverProcess::WaitExit(int timeout_ms) {
  // Without a child, only a status recorded by Running is returned.
  if (pid_ <= 0) return exit_status_;
  return Reap(timeout_ms);
}

std::optional<int> DriverProcess::Stop(int timeout_ms) {
  if (pid_ <= 0) return exit_status_;
  kill(pid_, stop_signal_);
  // A hung child costs timeout_ms plus up to 5000 ms of waiting after SIGKILL.
  if (auto status = Reap(timeout_ms)) return status;
  kill(pid_, SIGKILL);
  return Reap(5000);
}

void DriverProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  Reap(5000);
}

std::string DriverProcess::Output() const {
  // A missing file reads as empty output.
  std::ifstream in(work_dir_ + "/" + kOutputFile);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool DriverProcess::WaitOutput(const std::string& text, int timeout_ms) const {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Checked before the deadline test, so a timeout of 0 still looks once.
    if (Output().find(text) != std::string::npos) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

namespace {

std::vector<SpoolFile> SpoolFilesIn(const std::string& dir, SpoolFileKind kind) {
  std::vector<SpoolFile> files;
  // A directory that cannot be listed holds no files the test could count.
  if (!SpoolStore(dir + "/").List(files, {kind}).ok()) files.clear();
  return files;
}

}  // namespace

std::multiset<std::int32_t> SpoolObjectNumbers(const std::string& dir) {
  std::multiset<std::int32_t> numbers;
  const SpoolStore store(dir + "/");
  for (const SpoolFile& file : SpoolFilesIn(dir, SpoolFileKind::kWaiting)) {
    std::string bytes;
    // Unreadable files and incomplete records (such as a torn write) are not counted.
    if (!store.ReadBytes(file.path, bytes).ok() || !IsCompleteRecordFile(bytes)) continue;
    const auto event = DecodeStationEvent(ParseSpoolFile(bytes)->body);
    // A multiset, so a number spooled twice appears twice.
    if (event) numbers.insert(event->ObjectNumber);
  }
  return numbers;
}

std::vector<std::uintmax_t> SpoolFileSizes(const std::string& dir) {
  std::vector<std::uintmax_t> sizes;
  for (const SpoolFile& file : SpoolFilesIn(dir, SpoolFileKind::kWaiting)) sizes.push_back(file.size);
  return sizes;
}

std::vector<std::string> SpoolTempFiles(const std::string& dir) {
  std::vector<std::string> names;
  for (const SpoolFile& file : SpoolFilesIn(dir, SpoolFileKind::kTemporary)) names.push_back(file.name);
  return names;
}

std::multiset<std::int32_t> ServerObjectNumbers(const tools::MessageServerEmulator& emulator) {
  std::multiset<std::int32_t> numbers;
  for (const tools::ReceivedMessage& m : emulator.Messages()) {
    // Only intact station-event messages count.
    if (!m.valid || m.type != mtStationEvent) continue;
    if (const auto event = DecodeStationEvent(m.body)) numbers.insert(event->ObjectNumber);
  }
  return numbers;
}

std::vector<std::int32_t> MissingNumbers(const std::vector<std::int32_t>& sent,
                                         const std::multiset<std::int32_t>& at_server,
                                         const std::multiset<std::int32_t>& spooled) {
  std::vector<std::int32_t> missing;
  for (std::int32_t n : sent) {
    // Found in either set is enough; sent {1,2,3}, server {1}, spooled {3} gives {2}, and a number
    // sent twice and seen nowhere is listed twice.
    if (at_server.count(n) == 0 && spooled.count(n) == 0) missing.push_back(n);
  }
  return missing;
}

}  // namespace drvvzt::testing
