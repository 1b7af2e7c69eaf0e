// The drvvzt program: the station driver without a window and without any
// toolkit, for station PCs without a desktop and for the system service
// (drvvzt@.service). On Windows this is drvvzt-console.exe, the driver in a
// console; drvvzt.exe there is the window program (shell/win32/), which runs
// the service too. Everything comes from "drvvzt.ini" in the working
// directory: the current one, or the one --dir names. --help and --version
// answer without starting anything. Exit statuses: shell/driver_program.h.
#include <variant>

#include "shell/driver_program.h"
#include "shell/headless/headless_run.h"

#ifndef DRVVZT_CONSOLE_PROGRAM
#define DRVVZT_CONSOLE_PROGRAM "drvvzt"
#endif

namespace {

constexpr char kUsage[] =
    "Usage: " DRVVZT_CONSOLE_PROGRAM " [--dir DIR] [--service] [--help] [--version]\n"
    "Protocol driver between a radio receiving station on a serial port and the\n"
    "message server, without a window: it reports on standard error. Works in its\n"
    "working directory, the current one or DIR: drvvzt.ini, spool files,\n"
    "error.txt, drvvzt.status, drvvzt.lock. SIGTERM or SIGINT (on Windows Ctrl-C,\n"
    "Ctrl-Break or closing the console) stops it in order. The operator's window\n"
    "is drvvzt-window (on Windows drvvzt.exe).\n"
    "  --dir DIR   work in DIR instead of the current directory\n"
    "  --service   Windows only: run as a service of the service control manager,\n"
    "              standard error going to DIR\\drvvzt-service.log\n"
    "Exit status: 0 nothing lost, 1 records lost at shut-down or the driver could\n"
    "not run, 2 usage error, 3 another driver runs in this directory. See drvvzt(1).\n";

}  // namespace

int main(int argc, char** argv) {
  const auto command = drvvzt::ReadDriverCommand(argc, argv, DRVVZT_CONSOLE_PROGRAM, kUsage);
  if (const int* answered = std::get_if<int>(&command)) return *answered;
  const drvvzt::DriverCommand& run = std::get<drvvzt::DriverCommand>(command);
  if (!run.work_dir.empty() && !drvvzt::EnterWorkingDirectory(run.work_dir)) return drvvzt::kExitCannotRun;
  if (run.service) return drvvzt::RunAsHeadlessService(drvvzt::RunHeadlessInWorkingDirectory);
  return drvvzt::RunHeadlessInWorkingDirectory();
}
