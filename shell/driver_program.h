// What both driver programs (drvvzt, the driver without a window, and
// drvvzt-window, the driver with its operator window) do before the driver
// starts and how they end: the command line, the lock on the working
// directory, and the exit status.
//
// Exit statuses: core/exit_status.h.
//
// For the program's main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "core/exit_status.h"
#include "core/operator_texts.h"
#include "platform/instance_lock.h"

namespace drvvzt {

// The only options are --help (usage on standard output) and --version
// ("<program> <version>"), both exit status 0; anything else is a usage error:
// a one-line hint on standard error, exit status 2. Nothing: the driver is to
// start.
std::optional<int> AnswerCommandLine(int argc, char** argv, std::string_view program, std::string_view usage);

// The lock on the working directory, taken before anything else touches the
// directory: a second driver here would forward the first one's spool files
// and push its link off. When it is not held, standard error says why (the
// program then tells the operator texts::kAlreadyRunning and exits kExitAlreadyRunning).
std::unique_ptr<InstanceLock> LockWorkingDirectory();

// The status of a run that has shut down; says "stopped; nothing lost" when
// that is so (each lost record has had its own line).
int ExitStatusAfterShutdown(bool records_lost);

}  // namespace drvvzt
