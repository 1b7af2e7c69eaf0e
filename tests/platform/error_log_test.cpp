// Every code the error log can carry is explained where an operator looks it up.
#include "platform/error_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace drvvzt {
namespace {

// Reads a file under the source tree as raw bytes; a file that cannot be opened gives an empty
// string.
std::string SourceFile(const std::string& relative) {
  std::ifstream in(std::string(DRVVZT_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ErrorLog, EveryCodeIsExplainedInTheReadmeAndTheManualPage) {
  const std::string readme = SourceFile("README.md");
  const std::string manual = SourceFile("data/man/drvvzt.1");
  ASSERT_FALSE(readme.empty());
  // Finds where the README's code table and the manual page's diagnostics section begin.
  const std::size_t codes = readme.find("Codes in `error.txt`:");
  const std::size_t diagnostics = manual.find(".SH DIAGNOSTICS");
  ASSERT_NE(codes, std::string::npos);
  ASSERT_NE(diagnostics, std::string::npos);
  // The table runs from its heading to the first blank line after the "| code |" header row.
  const std::string readme_table = readme.substr(codes, readme.find("\n\n", readme.find("| code |", codes)) - codes);
  // The section runs up to the next ".SH", or to the end of the page.
  const std::string manual_section = manual.substr(diagnostics, manual.find(".SH", diagnostics + 1) - diagnostics);
  for (const int code : kErrorCodesInUse) {
    SCOPED_TRACE(code);
    // Each code in use must start a table row and appear on its own ".B" line in the manual page.
    EXPECT_NE(readme_table.find("\n| " + std::to_string(code) + " |"), std::string::npos);
    EXPECT_NE(manual_section.find("\n.B " + std::to_string(code) + "\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace drvvzt
