// What both driver programs (drvvzt, the driver without a window, and
// drvvzt-window, the driver with its operator window) do before the driver
// starts and how they end: the command line, the lock on the working
// directory, and the exit status.
//
// Exit status: 0 stopped in order with nothing lost; 1 records could not be
// kept at shut-down, or the driver could not run at all (its cause on standard
// error); 2 usage error; 3 another driver holds the working directory (or its
// lock file could not be made).
//
// For the program's main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "platform/instance_lock.h"

namespace drvvzt {

inline constexpr int kExitNothingLost = 0;
inline constexpr int kExitRecordsLost = 1;
inline constexpr int kExitCannotRun = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitAlreadyRunning = 3;

// What a second driver in the same directory tells the operator.
inline constexpr char kAlreadyRunning[] = "Драйвер уже запущен в этой папке.";

// The only options are --help (usage on standard output) and --version
// ("<program> <version>"), both exit status 0; anything else is a usage error:
// a one-line hint on standard error, exit status 2. Nothing: the driver is to
// start.
std::optional<int> AnswerCommandLine(int argc, char** argv, std::string_view program, std::string_view usage);

// The lock on the working directory, taken before anything else touches the
// directory: a second driver here would forward the first one's spool files
// and push its link off. When it is not held, standard error says why (the
// program then tells the operator kAlreadyRunning and exits 3).
std::unique_ptr<InstanceLock> LockWorkingDirectory();

// The status of a run that has shut down; says "stopped; nothing lost" when
// that is so (each lost record has had its own line).
int ExitStatusAfterShutdown(bool records_lost);

}  // namespace drvvzt
