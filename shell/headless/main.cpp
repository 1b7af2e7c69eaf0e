// The drvvzt program: the station driver without a window and without any
// toolkit, for station PCs without a desktop, for the system service
// (drvvzt@.service) and for a Windows service. Everything comes from
// "drvvzt.ini" in the working directory: the current one, or the one --dir
// names. --help and --version answer without starting anything. Exit
// statuses: shell/driver_program.h.
#include <cstdio>
#include <memory>
#include <variant>

#include "platform/diagnostics.h"
#include "platform/instance_lock.h"
#include "shell/driver_program.h"
#include "shell/headless/headless_run.h"

namespace {

constexpr char kUsage[] =
    "Usage: drvvzt [--dir DIR] [--service] [--help] [--version]\n"
    "Protocol driver between a radio receiving station on a serial port and the\n"
    "message server, without a window: it reports on standard error. Works in its\n"
    "working directory, the current one or DIR: drvvzt.ini, spool files,\n"
    "error.txt, drvvzt.status, drvvzt.lock. SIGTERM or SIGINT (on Windows Ctrl-C,\n"
    "Ctrl-Break or closing the console) stops it in order. The operator's window\n"
    "is drvvzt-window.\n"
    "  --dir DIR   work in DIR instead of the current directory\n"
    "  --service   Windows only: run as a service of the service control manager,\n"
    "              standard error going to DIR\\drvvzt-service.log\n"
    "Exit status: 0 nothing lost, 1 records lost at shut-down or the driver could\n"
    "not run, 2 usage error, 3 another driver runs in this directory. See drvvzt(1).\n";

// The driver in the current directory, once it holds the directory's lock.
int RunInWorkingDirectory() {
  const std::unique_ptr<drvvzt::InstanceLock> lock = drvvzt::LockWorkingDirectory();
  if (!lock->Held()) {
    std::fprintf(stderr, "%s\n", drvvzt::texts::kAlreadyRunning);
    return drvvzt::kExitAlreadyRunning;
  }
  drvvzt::Report(drvvzt::Severity::kInfo, "running without the window");
  return drvvzt::RunHeadless();
}

}  // namespace

int main(int argc, char** argv) {
  const auto command = drvvzt::ReadDriverCommand(argc, argv, "drvvzt", kUsage);
  if (const int* answered = std::get_if<int>(&command)) return *answered;
  const drvvzt::DriverCommand& run = std::get<drvvzt::DriverCommand>(command);
  if (!run.work_dir.empty() && !drvvzt::EnterWorkingDirectory(run.work_dir)) return drvvzt::kExitCannotRun;
  if (run.service) return drvvzt::RunAsHeadlessService(RunInWorkingDirectory);
  return RunInWorkingDirectory();
}
