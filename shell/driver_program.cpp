/*
 * Turns the command line of either driver program into an exit status or a DriverCommand, enters
 * and locks the working directory, and turns a finished run into its exit status. ReadCommandLine
 * splits the words against a table of KnownOption entries. Answer then settles --help, --version,
 * stray problems and operands, and ReadDriverCommand reads --dir and --service from what is left.
 * Usage problems go to standard error through UsageError with kExitUsage, while directory and lock
 * failures go through Report.
 */
#include "shell/driver_program.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/diagnostics.h"
#include "platform/file_paths.h"
#include "platform/system_service.h"
#include "platform/version.h"

namespace drvvzt {
namespace {

// Each id ties a KnownOption entry to the GivenOption that ReadCommandLine reports for it, so the
// tables and loops below compare against these values.
enum OptionId { kHelp, kVersion, kDir, kService };

// Prints one hint line and gives kExitUsage; for program "drvvzt" and problem "option '--dir'
// needs a directory" the line reads: drvvzt: option '--dir' needs a directory; try 'drvvzt
// --help'.
int UsageError(const std::string& program, const std::string& problem) {
  std::fprintf(stderr, "%s: %s; try '%s --help'\n", program.c_str(), problem.c_str(), program.c_str());
  return kExitUsage;
}

// --help and --version answer in the order given; the first problem or
// operand after them is a usage error.
std::optional<int> Answer(const CommandLineWords& words, const std::string& program, std::string_view usage) {
  for (const GivenOption& option : words.options) {
    if (option.id == kHelp) {
      std::fwrite(usage.data(), 1, usage.size(), stdout);
      return kExitNothingLost;
    }
    if (option.id == kVersion) {
      std::printf("%s %s\n", program.c_str(), std::string(VersionText()).c_str());
      return kExitNothingLost;
    }
  }
  if (!words.problem.empty()) return UsageError(program, words.problem);
  if (!words.operands.empty()) return UsageError(program, "unexpected argument '" + words.operands.front() + "'");
  return std::nullopt;
}

}  // namespace

std::optional<int> AnswerCommandLine(int argc, char** argv, std::string_view program, std::string_view usage) {
  static const KnownOption kOptions[] = {{kHelp, "help", 'h', false}, {kVersion, "version", 'V', false}};
  return Answer(ReadCommandLine(argc, argv, kOptions), std::string(program), usage);
}

std::variant<int, DriverCommand> ReadDriverCommand(int argc, char** argv, std::string_view program,
                                                   std::string_view usage) {
  static const KnownOption kOptions[] = {{kHelp, "help", 'h', false},
                                        {kVersion, "version", 'V', false},
                                        {kDir, "dir", 0, true},
                                        {kService, "service", 0, false}};
  const std::string name(program);
  const CommandLineWords words = ReadCommandLine(argc, argv, kOptions);
  // Help and version are settled before --dir and --service are looked at, so drvvzt --service
  // --help prints the usage even where --service would be refused.
  if (const std::optional<int> answered = Answer(words, name, usage)) return *answered;
  DriverCommand command;
  // A repeated --dir keeps the last directory named, and a repeated --service has no further
  // effect.
  for (const GivenOption& option : words.options) {
    if (option.id == kDir) {
      if (option.value.empty()) return UsageError(name, "option '--dir' needs a directory");
      command.work_dir = option.value;
    } else if (option.id == kService) {
      if (!HasServiceMode()) {
        return UsageError(name, "--service is for Windows; under systemd the unit drvvzt@.service runs " + name);
      }
      command.service = true;
    }
  }
  return command;
}

bool EnterWorkingDirectory(const std::string& dir) {
  if (const SysError error = ChangeDirectory(dir); !error.ok()) {
    Report(Severity::kError, "cannot work in the directory given: " + error.Text());
    return false;
  }
  return true;
}

std::unique_ptr<InstanceLock> LockWorkingDirectory() {
  // The lock comes back even when it is not held, so the caller tests Held() itself; the reports
  // here only say why.
  auto lock = std::make_unique<InstanceLock>("");
  if (lock->State() == InstanceLockState::kHeldElsewhere) {
    Report(Severity::kError, "another driver already runs in this directory (" + lock->Path() + " is locked)");
  } else if (!lock->Held()) {
    Report(Severity::kError, "cannot lock the working directory: " + lock->Error()->Text());
  }
  return lock;
}

int ExitStatusAfterShutdown(bool records_lost) {
  // Status 0 promises that every acknowledged event was kept.
  if (records_lost) return kExitRecordsLost;
  Report(Severity::kInfo, "stopped; nothing lost");
  return kExitNothingLost;
}

}  // namespace drvvzt
