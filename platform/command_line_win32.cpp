// The program's arguments on Windows: the wide command line, split as the C
// runtime splits it (CommandLineToArgvW), in UTF-8; see command_line.h.
#include "platform/command_line.h"
#include "platform/windows_api.h"

#include <shellapi.h>

namespace drvvzt {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> words;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) {
    // Out of memory: the ANSI words are better than none.
    for (int i = 1; i < argc; ++i) words.emplace_back(argv[i] != nullptr ? argv[i] : "");
    return words;
  }
  for (int i = 1; i < count; ++i) words.push_back(platform_detail::Utf8Of(wide[i]));
  ::LocalFree(wide);
  return words;
}

}  // namespace drvvzt
