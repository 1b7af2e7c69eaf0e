#include "shell/driver_program.h"

#include <getopt.h>

#include <cstdio>
#include <string>

#include "platform/diagnostics.h"
#include "platform/version.h"

namespace drvvzt {

std::optional<int> AnswerCommandLine(int argc, char** argv, std::string_view program, std::string_view usage) {
  static const option kOptions[] = {{"help", no_argument, nullptr, 'h'},
                                    {"version", no_argument, nullptr, 'V'},
                                    {nullptr, 0, nullptr, 0}};
  const std::string name(program);
  opterr = 0;
  for (;;) {
    const int opt = getopt_long(argc, argv, "hV", kOptions, nullptr);
    if (opt == -1) break;
    if (opt == 'h') {
      std::fwrite(usage.data(), 1, usage.size(), stdout);
      return kExitNothingLost;
    }
    if (opt == 'V') {
      std::printf("%s %s\n", name.c_str(), std::string(VersionText()).c_str());
      return kExitNothingLost;
    }
    std::fprintf(stderr, "%s: unknown option '%s'; try '%s --help'\n", name.c_str(), argv[optind - 1],
                 name.c_str());
    return kExitUsage;
  }
  if (optind < argc) {
    std::fprintf(stderr, "%s: unexpected argument '%s'; try '%s --help'\n", name.c_str(), argv[optind],
                 name.c_str());
    return kExitUsage;
  }
  return std::nullopt;
}

std::unique_ptr<InstanceLock> LockWorkingDirectory() {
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
