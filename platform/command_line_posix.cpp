// The program's arguments on POSIX: argv itself; see command_line.h.
#include "platform/command_line.h"

namespace drvvzt {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i] != nullptr ? argv[i] : "");
  return words;
}

}  // namespace drvvzt
