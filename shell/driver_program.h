// What both driver programs (drvvzt, the driver without a window, and
// drvvzt-window, the driver with its operator window) do before the driver
// starts and how they end: the command line, the working directory and its
// lock, and the exit status.
//
// Exit statuses: core/exit_status.h.
//
// For the program's main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/exit_status.h"
#include "core/operator_texts.h"
#include "platform/instance_lock.h"

namespace drvvzt {

// drvvzt-window's command line: the only options are --help (usage on
// standard output) and --version ("<program> <version>"), both exit status
// 0; anything else is a usage error: a one-line hint on standard error, exit
// status 2. Nothing: the driver is to start.
std::optional<int> AnswerCommandLine(int argc, char** argv, std::string_view program, std::string_view usage);

// What drvvzt's command line asks for beyond --help and --version.
struct DriverCommand {
  // --dir DIR: the working directory; empty: the current one.
  std::string work_dir;
  // --service: run under the system's service manager (Windows only; on a
  // system without a service mode it is a usage error that says so).
  bool service = false;
};

// drvvzt's command line: --help and --version as above, --dir DIR and
// --service. An exit status when the program is done (answered, or a usage
// error), else what to run.
std::variant<int, DriverCommand> ReadDriverCommand(int argc, char** argv, std::string_view program,
                                                   std::string_view usage);

// Makes dir the process's current directory, where the driver keeps all its
// files; false, after saying why on standard error, when it cannot.
bool EnterWorkingDirectory(const std::string& dir);

// The lock on the working directory, taken before anything else touches the
// directory: a second driver here would forward the first one's spool files
// and push its link off. When it is not held, standard error says why (the
// program then tells the operator texts::kAlreadyRunning and exits kExitAlreadyRunning).
std::unique_ptr<InstanceLock> LockWorkingDirectory();

// The status of a run that has shut down; says "stopped; nothing lost" when
// that is so (each lost record has had its own line).
int ExitStatusAfterShutdown(bool records_lost);

}  // namespace drvvzt
