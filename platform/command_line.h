// The command line of every program of the project (the driver programs and
// the tools), read the same way on every system without the C library's
// getopt, which Windows does not have:
//  - a long option is "--name", its value "--name=value" or the next word
//    ("--name value");
//  - a short option is "-x", its value the rest of the word ("-xvalue") or
//    the next word; short options without values may share a word ("-ab");
//  - options and operands may come in any order; "--" ends the options, and
//    a lone "-" is an operand;
//  - a word that starts with "-" is never taken for an operand by mistake:
//    an option the program does not know is a problem.
//
// Reading stops at the first problem; the options before it are kept, so that
// a program that answers "--help" in order answers it even when something
// wrong follows, as its users are used to.
//
// The words are UTF-8 on every system: on Windows they are taken from the
// wide command line (command_line_win32.cpp), since main's argv is in the
// system's ANSI code page and cannot hold every directory name.
//
// Thread-safe.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace drvvzt {

struct KnownOption {
  int id = 0;                 // the program's own number for the option
  const char* name = nullptr; // the long name without "--": "dir"
  char short_name = 0;        // 'd'; 0: none
  bool takes_value = false;
};

struct GivenOption {
  int id = 0;
  std::string spelled;  // as the user named it: "--dir" or "-d"
  std::string value;    // empty for an option without a value
};

struct CommandLineWords {
  std::vector<GivenOption> options;   // in the order given
  std::vector<std::string> operands;  // in the order given
  // The first problem, worded for a usage line ("unknown option '--x'",
  // "option '--dir' needs a value", "option '--help' takes no value");
  // empty when there is none.
  std::string problem;
};

// The program's arguments after its name, UTF-8: argv[1] .. argv[argc - 1]
// as they are on POSIX, the same words of the wide command line on Windows.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Reads ProgramArguments(argc, argv) by the options in known_options.
CommandLineWords ReadCommandLine(int argc, char** argv, std::span<const KnownOption> known_options);
CommandLineWords ReadCommandLine(const std::vector<std::string>& words, std::span<const KnownOption> known_options);

}  // namespace drvvzt
