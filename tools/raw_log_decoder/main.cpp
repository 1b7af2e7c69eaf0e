// raw_log_decoder: shows a raw packet log ("drvvzt.log") packet by packet,
// decoded as the driver decodes them.
#include <cstdio>
#include <string>

#include "platform/command_line.h"
#include "platform/durable_file.h"
#include "platform/work_files.h"
#include "tools/lib/command_line.h"
#include "tools/lib/raw_log_decoding.h"

namespace {

// kProgram prefixes the usage and error messages and is passed to PrintVersion.
constexpr char kProgram[] = "raw_log_decoder";

void PrintHelp() {
  std::puts(
      "usage: raw_log_decoder [--dir WORKDIR] [--help] [--version] [LOG]\n"
      "Cuts the raw packet log LOG (default: WORKDIR/drvvzt.log) into 38-byte\n"
      "packets and shows each decoded as the driver would, with FirstNumber and\n"
      "Razdel from [main] and the [Razdels] replacements of WORKDIR/drvvzt.ini.\n"
      "Packets with '0' at offset 2 are shown as not acknowledged; a short block\n"
      "at the end is a fragment.\n"
      "  -d, --dir WORKDIR   the driver's working directory (default: the current one)\n"
      "  --help              this text\n"
      "  --version           the program's version\n"
      "Exit status: 0 when the log was read, 1 when it cannot be read, 2 for a\n"
      "usage error.");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace drvvzt::tools;
  // These ids tie each kOptions entry to its case in the switch below.
  enum { kDir, kHelp, kVersion };
  static const drvvzt::KnownOption kOptions[] = {
      {kDir, "dir", 'd', true},
      {kHelp, "help", 'h', false},
      {kVersion, "version", 0, false},
  };
  std::string dir;
  const drvvzt::CommandLineWords words = drvvzt::ReadCommandLine(argc, argv, kOptions);
  // Options are acted on in the order given, and the usage problem is checked only after this
  // loop, so a recognised --help or --version still wins over a bad option elsewhere on the line.
  for (const drvvzt::GivenOption& option : words.options) {
    switch (option.id) {
      // A repeated --dir overrides the earlier one.
      case kDir: dir = option.value; break;
      case kHelp: PrintHelp(); return 0;
      case kVersion: return PrintVersion(kProgram);
    }
  }
  if (!words.problem.empty()) return UsageError(kProgram, words.problem);
  if (words.operands.size() > 1) return UsageError(kProgram, "one log file at most");
  // An explicitly empty LOG argument also falls back to the default log inside the working
  // directory.
  std::string log = words.operands.empty() ? "" : words.operands.front();
  if (log.empty()) log = drvvzt::WorkFilePath(dir, drvvzt::kRawLogFileName);
  std::string content;
  // The whole log is read into memory before any decoding starts. A read failure exits with 1, as
  // the help text promises.
  if (const drvvzt::SysError error = drvvzt::ReadWholeFile(drvvzt::SystemFileSystem(), log, content); !error.ok()) {
    std::fprintf(stderr, "%s: cannot open %s: %s\n", kProgram, log.c_str(),
                 drvvzt::SystemErrorText(error.error_number).c_str());
    return 1;
  }
  // Decoder settings always come from the working directory, even when LOG names a file somewhere
  // else.
  const auto settings = drvvzt::DecoderSettingsForDirectory(dir);
  std::size_t packets = 0, fragments = 0;
  // Each decoded item is printed and then counted exactly once, as either a fragment or a packet.
  for (const auto& item : drvvzt::DecodeRawLog(content, settings)) {
    std::puts(drvvzt::DescribeRawLogItem(item).c_str());
    (item.fragment ? fragments : packets)++;
  }
  std::printf("%zu packets, %zu fragments\n", packets, fragments);
  return 0;
}
