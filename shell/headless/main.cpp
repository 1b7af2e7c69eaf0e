// The drvvzt program: the station driver without a window and without any
// toolkit, for station PCs without a desktop and for the system service
// (drvvzt@.service). Everything comes from "drvvzt.ini" in the working
// directory; the only options are --help and --version, which answer without
// starting anything. Exit statuses: shell/driver_program.h.
#include <cstdio>
#include <memory>

#include "platform/diagnostics.h"
#include "platform/instance_lock.h"
#include "shell/driver_program.h"
#include "shell/headless/headless_run.h"

namespace {

constexpr char kUsage[] =
    "Usage: drvvzt [--help] [--version]\n"
    "Protocol driver between a radio receiving station on a serial port and the\n"
    "message server, without a window: it reports on standard error. Works in its\n"
    "current directory: drvvzt.ini, spool files, error.txt, drvvzt.status,\n"
    "drvvzt.lock. SIGTERM or SIGINT stops it in order. The operator's window is\n"
    "drvvzt-window.\n"
    "Exit status: 0 nothing lost, 1 records lost at shut-down or the driver could\n"
    "not run, 2 usage error, 3 another driver runs in this directory. See drvvzt(1).\n";

}  // namespace

int main(int argc, char** argv) {
  if (const auto answered = drvvzt::AnswerCommandLine(argc, argv, "drvvzt", kUsage)) return *answered;
  const std::unique_ptr<drvvzt::InstanceLock> lock = drvvzt::LockWorkingDirectory();
  if (!lock->Held()) {
    std::fprintf(stderr, "%s\n", drvvzt::texts::kAlreadyRunning);
    return drvvzt::kExitAlreadyRunning;
  }
  drvvzt::Report(drvvzt::Severity::kInfo, "running without the window");
  return drvvzt::RunHeadless();
}
