// Command-line conventions shared by the tools; see command_line.h.
#include "tools/lib/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/version.h"

namespace drvvzt::tools {

// The hint names the program twice, so a user sees which tool failed and the exact command that
// shows its help.
int UsageError(const char* program, const std::string& problem) {
  std::fprintf(stderr, "%s: %s; try '%s --help'\n", program, problem.c_str(), program);
  return kExitUsage;
}

int PrintVersion(const char* program) {
  const std::string_view version = VersionText();
  // VersionText gives a string_view, which need not end in a null byte, so it is printed with the
  // "%.*s" precision form and its size.
  std::printf("%s %.*s\n", program, static_cast<int>(version.size()), version.data());
  return 0;
}

bool ParseLong(const char* text, long long low, long long high, long long& out, int base) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  // errno is cleared first because strtoll only sets it on failure (ERANGE on overflow), so an old
  // value would reject a good number.
  errno = 0;
  const long long value = std::strtoll(text, &end, base);
  // *end != '\0' rejects trailing characters: with base 10, "12x" fails and so does "0x10", which
  // stops at the 'x'.
  if (errno != 0 || *end != '\0' || value < low || value > high) return false;
  out = value;
  return true;
}

int BadValue(const char* program, const char* option, const char* value) {
  return UsageError(program, std::string("bad value '") + value + "' for " + option);
}

}  // namespace drvvzt::tools
