// drvvzt-setup: what the Windows installer (data/windows/drvvzt.nsi) asks of
// the system for a station line, one command per run: the line's data
// directory made and restricted to its own access list, its service
// registered (with recovery), stopped, started or removed, and a directory's
// access list shown. Windows only.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/directory_access.h"
#include "platform/file_paths.h"
#include "platform/service_registration.h"
#include "tools/lib/command_line.h"

namespace {

using namespace drvvzt;

// The name that begins every message this program writes to standard error and that is handed to
// PrintVersion and UsageError.
constexpr char kProgram[] = "drvvzt-setup";
// The default for both --service-account (data-dir) and --account (service-install), since main
// stores both options in the same variable.
constexpr char kDefaultServiceAccount[] = "NT AUTHORITY\\LocalService";
// The driver writes what it holds in memory to spool files before it stops.
constexpr auto kStopWait = std::chrono::seconds(60);

// Exit statuses, as --help lists them.
constexpr int kDone = 0;
// Returned through Refused whenever a platform call hands back a SysError that is not ok, after
// its text has been printed.
constexpr int kSystemRefused = 1;
// Only ServiceRefused returns this, so only service-start, service-stop and service-remove can end
// with it.
constexpr int kNoService = 3;

// Printed to standard output by --help; it states the same limits the code enforces: 40 characters
// as in ValidLineName and a minute as in kStopWait.
constexpr char kUsage[] =
    "usage: drvvzt-setup COMMAND ARGUMENTS [OPTIONS]\n"
    "Sets up a station line of drvvzt on this PC; the installer runs it, one\n"
    "command per run. LINE is the line's name: 1 to 40 letters, digits, '-' or\n"
    "'_'; its service is named drvvzt-LINE.\n"
    "\n"
    "  data-dir DIR --operator ACCOUNT [--service-account ACCOUNT]\n"
    "      makes DIR (and the folders above it) when missing and gives it an\n"
    "      access list of its own, inherited by everything made in it:\n"
    "      full control for SYSTEM and Administrators, modify for the operator's\n"
    "      account or group and for the service's account (NT AUTHORITY\\LocalService\n"
    "      unless given; \"none\": no service), nobody else; prints the list\n"
    "  service-install LINE DIR [--account ACCOUNT] [--program PATH] [--start]\n"
    "      registers the service drvvzt-LINE (or changes it), started\n"
    "      automatically as \"PATH\" --service --dir \"DIR\" under ACCOUNT\n"
    "      (NT AUTHORITY\\LocalService unless given; PATH: the drvvzt.exe beside\n"
    "      this program unless given), restarted by the service manager 5 s,\n"
    "      5 s and 30 s after a failure; --start: started at once\n"
    "  service-start LINE\n"
    "  service-stop LINE      stops it, waiting up to a minute\n"
    "  service-remove LINE    stops it, waiting up to a minute, and deletes it;\n"
    "      the line's data directory is left as it is\n"
    "  access DIR             prints DIR's access list\n"
    "\n"
    "  --help       this text\n"
    "  --version    the program's version\n"
    "\n"
    "Exit status: 0 done; 1 the system refused (an unknown account, a missing\n"
    "right, a service that did not stop in time: the cause is on standard error);\n"
    "2 a usage error; 3 the line has no service (service-start, service-stop,\n"
    "service-remove).\n";

bool ValidLineName(const std::string& line) {
  if (line.empty() || line.size() > 40) return false;
  for (const char c : line) {
    // Explicit character ranges, so any byte of a non-ASCII letter such as 'é' falls outside every
    // range and the name is refused.
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '_';
    if (!allowed) return false;
  }
  return true;
}

// "north" becomes "drvvzt-north"; registration, start, stop and removal all build the name here,
// so they always refer to the same service.
std::string ServiceName(const std::string& line) { return "drvvzt-" + line; }

// Prints the error's text after the program name and maps every system refusal to exit status 1.
int Refused(const SysError& error) {
  std::fprintf(stderr, "%s: %s\n", kProgram, error.Text().c_str());
  return kSystemRefused;
}

int ServiceRefused(const std::string& line, const SysError& error) {
  // Only a not-found error from OpenServiceW counts as a missing service; a not-found from any
  // other call still exits 1.
  if (error.Is(ErrorKind::kNotFound) && error.call == "OpenServiceW") {
    std::fprintf(stderr, "%s: the line %s has no service (%s)\n", kProgram, line.c_str(), error.Text().c_str());
    return kNoService;
  }
  return Refused(error);
}

// Restricts the directory, reads back what was stored, prints that, and compares it with the
// planned list; a difference only warns.
int DataDir(const std::string& dir, const std::string& operator_account, const std::string& service_account) {
  std::vector<std::string> accounts{operator_account};
  // With "none" the operator's account is the only account passed on.
  if (service_account != "none") accounts.push_back(service_account);
  if (SysError error = RestrictDataDirectory(dir, accounts); !error.ok()) return Refused(error);
  DirectoryAccess set;
  // Read back after writing, so the printed list is what the file system kept rather than what was
  // asked for.
  if (SysError error = ReadDirectoryAccess(dir, set); !error.ok()) return Refused(error);
  std::fputs(DescribeDirectoryAccess(set).c_str(), stdout);
  DirectoryAccess planned;
  if (SysError error = PlanDataDirectoryAccess(accounts, planned); !error.ok()) return Refused(error);
  // A mismatch prints the planned list as a warning, but the exit status stays kDone.
  if (set.is_protected != planned.is_protected || set.entries != planned.entries) {
    // Windows keeps what it was given; a file system that does not (Wine
    // without extended attributes) leaves the directory as open as before.
    std::fprintf(stderr, "%s: warning: %s does not keep the access list it was given; it should be:\n%s", kProgram,
                 dir.c_str(), DescribeDirectoryAccess(planned).c_str());
  }
  return kDone;
}

// program is taken by value because it may be replaced by the default path below.
int ServiceInstall(const std::string& line, const std::string& dir, const std::string& account,
                   std::string program, bool start) {
  if (program.empty()) {
    program = RunningProgramPath();
    // An empty path is reported as a GetModuleFileNameW failure of kind kOther, giving exit status
    // 1.
    if (program.empty()) return Refused(SysError::Of(ErrorKind::kOther, "GetModuleFileNameW", ""));
    program = DirectoryOf(program) + "\\drvvzt.exe";
  }
  ServiceSettings settings;
  settings.name = ServiceName(line);
  settings.display_name = "drvvzt: station line " + line;
  settings.description = "Protocol driver of the radio receiving station of line " + line +
                         ": acknowledges its events and forwards them to the message server. Data: " + dir;
  // Program and directory are quoted so paths with spaces stay single arguments, e.g. "C:\Program
  // Files\drvvzt\drvvzt.exe" --service --dir "C:\ProgramData\drvvzt\north".
  settings.command_line = "\"" + program + "\" --service --dir \"" + dir + "\"";
  settings.account = account;
  // Settings RegisterService could not apply are collected here while registration still succeeds;
  // each becomes a warning, not a failure.
  std::vector<SysError> refused;
  if (SysError error = RegisterService(settings, refused); !error.ok()) return Refused(error);
  for (const SysError& setting : refused) {
    std::fprintf(stderr, "%s: warning: this system keeps the service without a setting: %s\n", kProgram,
                 setting.Text().c_str());
  }
  std::printf("service %s: %s, as %s\n", settings.name.c_str(), settings.command_line.c_str(),
              account.c_str());
  // Started only after registration succeeded; a failed start returns 1 while the service stays
  // registered.
  if (start) {
    if (SysError error = StartRegisteredService(settings.name); !error.ok()) return Refused(error);
    std::printf("service %s started\n", settings.name.c_str());
  }
  return kDone;
}

}  // namespace

int main(int argc, char** argv) {
  using drvvzt::tools::UsageError;
  // Identifiers shared by kOptions and the given list below.
  enum { kHelp, kVersion, kOperator, kServiceAccount, kAccount, kProgramPath, kStart };
  static const KnownOption kOptions[] = {
      {kHelp, "help", 'h', false},
      {kVersion, "version", 0, false},
      {kOperator, "operator", 0, true},
      {kServiceAccount, "service-account", 0, true},
      {kAccount, "account", 0, true},
      {kProgramPath, "program", 0, true},
      {kStart, "start", 0, false},
  };
  const CommandLineWords words = ReadCommandLine(argc, argv, kOptions);
  std::string operator_account;
  std::string service_account = kDefaultServiceAccount;
  std::string program;
  bool start = false;
  // Every option's id in the order given, repeats included, so `only` can check them per command.
  std::vector<int> given;
  for (const GivenOption& option : words.options) {
    switch (option.id) {
      // --help and --version act inside the loop, so they take effect before words.problem and the
      // command are checked.
      case kHelp: std::fputs(kUsage, stdout); return kDone;
      case kVersion: return drvvzt::tools::PrintVersion(kProgram);
      case kOperator: operator_account = option.value; break;
      case kServiceAccount:
      // Both spellings fill service_account; `only` keeps each to its own command, so data-dir
      // refuses --account and service-install refuses --service-account.
      case kAccount: service_account = option.value; break;
      case kProgramPath: program = option.value; break;
      case kStart: start = true; break;
    }
    given.push_back(option.id);
  }
  if (!words.problem.empty()) return UsageError(kProgram, words.problem);
  const std::vector<std::string>& operands = words.operands;
  if (operands.empty()) return UsageError(kProgram, "a command is needed");
  const std::string& command = operands[0];
  // True when every given option is in the allowed list; an empty list allows none.
  const auto only = [&given](std::initializer_list<int> allowed) {
    for (const int id : given) {
      if (std::find(allowed.begin(), allowed.end(), id) == allowed.end()) return false;
    }
    return true;
  };
  // count excludes the command itself: "data-dir C:\x extra" has three operands, needs(1) wants
  // two, and yields "data-dir takes one directory".
  const auto needs = [&](std::size_t count, const char* what) {
    return operands.size() == count + 1 ? std::string() : command + " takes " + what;
  };
  if (command == "data-dir") {
    if (std::string problem = needs(1, "one directory"); !problem.empty()) return UsageError(kProgram, problem);
    if (!only({kOperator, kServiceAccount})) return UsageError(kProgram, "data-dir takes --operator, --service-account");
    // The operator account has no default, unlike the service account.
    if (operator_account.empty()) return UsageError(kProgram, "data-dir needs --operator ACCOUNT");
    return DataDir(operands[1], operator_account, service_account);
  }
  if (command == "access") {
    if (std::string problem = needs(1, "one directory"); !problem.empty()) return UsageError(kProgram, problem);
    if (!only({})) return UsageError(kProgram, "access takes no options");
    DirectoryAccess access;
    if (SysError error = ReadDirectoryAccess(operands[1], access); !error.ok()) return Refused(error);
    std::fputs(DescribeDirectoryAccess(access).c_str(), stdout);
    return kDone;
  }
  // Unknown commands are reported before the line name is examined.
  const bool takes_line = command == "service-install" || command == "service-start" || command == "service-stop" ||
                          command == "service-remove";
  if (!takes_line) return UsageError(kProgram, "unknown command '" + command + "'");
  // The name is checked before the operand count, so "service-stop" alone gets the name message,
  // while "service-install north" without a directory reaches needs(2).
  if (operands.size() < 2 || !ValidLineName(operands[1])) {
    return UsageError(kProgram, command + " needs a line name of 1 to 40 letters, digits, '-' or '_'");
  }
  const std::string& line = operands[1];
  if (command == "service-install") {
    if (std::string problem = needs(2, "a line and a directory"); !problem.empty()) {
      return UsageError(kProgram, problem);
    }
    if (!only({kAccount, kProgramPath, kStart})) {
      return UsageError(kProgram, "service-install takes --account, --program, --start");
    }
    return ServiceInstall(line, operands[2], service_account, program, start);
  }
  // Only service-start, service-stop and service-remove remain here; each takes just the line.
  if (std::string problem = needs(1, "one line"); !problem.empty()) return UsageError(kProgram, problem);
  if (!only({})) return UsageError(kProgram, command + " takes no options");
  const std::string name = ServiceName(line);
  if (command == "service-start") {
    // ServiceRefused turns a service that does not exist into exit status 3 instead of 1.
    if (SysError error = StartRegisteredService(name); !error.ok()) return ServiceRefused(line, error);
    std::printf("service %s started\n", name.c_str());
  } else if (command == "service-stop") {
    // StopRegisteredService is given kStopWait, the minute the usage text promises.
    if (SysError error = StopRegisteredService(name, kStopWait); !error.ok()) return ServiceRefused(line, error);
    std::printf("service %s stopped\n", name.c_str());
  } else {
    // Removal gets the same wait, since it stops the service before deleting it.
    if (SysError error = RemoveService(name, kStopWait); !error.ok()) return ServiceRefused(line, error);
    std::printf("service %s removed\n", name.c_str());
  }
  return kDone;
}
