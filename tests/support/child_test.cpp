// The parts of ChildTest that are the same on every system; see child_test.h.
#include "tests/support/child_test.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace drvvzt::testing {
namespace {

// gtest writes to the same standard output: reports carry a mark of their own.
constexpr char kReportMark[] = "child report: ";

}  // namespace

std::optional<std::string> ChildArgument() {
  const char* argument = std::getenv("DRVVZT_CHILD_TEST");
  if (argument == nullptr) return std::nullopt;
  return std::string(argument);
}

void ReportToParent(const std::string& line) {
  std::fflush(stdout);
  std::cout << kReportMark << line << std::endl;
}

void WaitForRelease() {
  // The parent closes our standard input: the read ends.
  while (std::cin.get() != std::char_traits<char>::eof()) {
  }
}

std::string ChildTest::ReadReport() {
  for (;;) {
    const std::size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind(kReportMark, 0) == 0) return line.substr(sizeof kReportMark - 1);
      continue;
    }
    std::string more;
    if (!ReadOutput(more)) return {};
    pending_ += more;
  }
}

}  // namespace drvvzt::testing
