// spool_inspector: lists the spool files of a directory, oldest first, with
// each record decoded, and flags files that are not well-formed.
#include <cstdio>
#include <string>

#include "platform/command_line.h"
#include "tools/lib/command_line.h"
#include "tools/lib/spool_inspection.h"

namespace {

constexpr char kProgram[] = "spool_inspector";

void PrintHelp() {
  std::puts(
      "usage: spool_inspector [--help] [--version] [DIR]\n"
      "Lists the spool files (*.dd8) and the files set aside as unreadable (*.bad)\n"
      "of DIR (default: the current directory), oldest first, each record decoded:\n"
      "object number, code, zone, the two digits and the time it was decoded.\n"
      "Files that are not a 26-byte station event are flagged NOT WELL-FORMED.\n"
      "DIR is the directory PathForSoob names (with its trailing \"/\").\n"
      "  --help       this text\n"
      "  --version    the program's version\n"
      "Exit status: 0 when every file is well-formed, 1 when one is not,\n"
      "2 for a usage error or a directory that cannot be read.");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace drvvzt::tools;
  // These ids tie each kOptions entry to its case in the switch below.
  enum { kHelp, kVersion };
  static const drvvzt::KnownOption kOptions[] = {
      {kHelp, "help", 'h', false},
      {kVersion, "version", 0, false},
  };
  const drvvzt::CommandLineWords words = drvvzt::ReadCommandLine(argc, argv, kOptions);
  // The usage problem is checked only after this loop, so --help or --version takes effect even
  // alongside an unknown option.
  for (const drvvzt::GivenOption& option : words.options) {
    switch (option.id) {
      case kHelp: PrintHelp(); return 0;
      case kVersion: return PrintVersion(kProgram);
    }
  }
  if (!words.problem.empty()) return UsageError(kProgram, words.problem);
  if (words.operands.size() > 1) return UsageError(kProgram, "one directory at most");
  // Without an operand the current directory is inspected.
  const std::string dir = words.operands.empty() ? "." : words.operands.front();
  std::string error;
  // On failure the result is empty and the reason is written to error. The exit status is 2, the
  // same as a usage error.
  const auto entries = drvvzt::InspectSpoolDirectory(dir, &error);
  if (!entries) {
    std::fprintf(stderr, "%s: cannot read the directory: %s\n", kProgram, error.c_str());
    return 2;
  }
  int bad = 0;
  for (const auto& entry : *entries) {
    std::puts(drvvzt::DescribeSpoolEntry(entry).c_str());
    // An entry counts as not well-formed exactly when its problem text is non-empty.
    if (!entry.problem.empty()) ++bad;
  }
  std::printf("%zu files, %d not well-formed\n", entries->size(), bad);
  // A single bad file is enough to give exit status 1. An empty directory reports 0 files and
  // exits with 0.
  return bad ? 1 : 0;
}
