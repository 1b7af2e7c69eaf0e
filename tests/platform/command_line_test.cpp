// Reading a command line: both spellings of a value, short options alone and
// together, operands anywhere, "--" and "-", and the first problem with the
// options before it kept.
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace drvvzt {
namespace {

enum { kHelp, kDir, kQuiet, kAll };

const KnownOption kKnownOptions[] = {
    {kHelp, "help", 'h', false},
    {kDir, "dir", 'd', true},
    {kQuiet, "quiet", 'q', false},
    {kAll, "all", 'a', false},
};

// What was read, in one line: "help;dir=x|op1,op2|problem".
std::string Summary(const CommandLineWords& words) {
  std::string text;
  for (const GivenOption& option : words.options) {
    if (!text.empty()) text += ';';
    text += option.spelled;
    if (option.id == kDir) text += "=" + option.value;
  }
  text += '|';
  for (std::size_t i = 0; i < words.operands.size(); ++i) text += (i ? "," : "") + words.operands[i];
  return text + '|' + words.problem;
}

TEST(CommandLine, ReadsOptionsAndOperandsAsUsersWriteThem) {
  struct Case {
    std::vector<std::string> words;
    std::string read;
  };
  const Case cases[] = {
      {{}, "||"},
      {{"--dir", "x"}, "--dir=x||"},
      {{"--dir=x"}, "--dir=x||"},
      {{"--dir="}, "--dir=||"},
      {{"-d", "x"}, "-d=x||"},
      {{"-dx"}, "-d=x||"},
      {{"-qa"}, "-q;-a||"},
      {{"-qdx", "y"}, "-q;-d=x|y|"},
      {{"one", "--quiet", "two"}, "--quiet|one,two|"},
      {{"--dir", "--quiet"}, "--dir=--quiet||"},  // a value may look like an option
      {{"--", "--quiet", "-q"}, "|--quiet,-q|"},
      {{"-", "--quiet"}, "--quiet|-|"},
      {{"--help", "--bogus", "--quiet"}, "--help||unknown option '--bogus'"},
      {{"-qZ"}, "-q||unknown option '-Z'"},
      {{"--dir"}, "||option '--dir' needs a value"},
      {{"-d"}, "||option '-d' needs a value"},
      {{"--help=yes"}, "||option '--help' takes no value"},
      {{"--he"}, "||unknown option '--he'"},  // no abbreviations: a script stays valid as options grow
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& w : c.words) joined += w + ' ';
    EXPECT_EQ(Summary(ReadCommandLine(c.words, kKnownOptions)), c.read) << joined;
  }
}

}  // namespace
}  // namespace drvvzt
