// Reading a command line; see command_line.h.
#include "platform/command_line.h"

#include <string_view>

namespace drvvzt {
namespace {

// Scans in order and returns the first entry whose long name matches; entries without a long name
// are skipped.
const KnownOption* FindLong(std::span<const KnownOption> known_options, std::string_view name) {
  for (const KnownOption& known : known_options) {
    if (known.name != nullptr && name == known.name) return &known;
  }
  return nullptr;
}

// A short_name of 0 marks an option with no short form, so such entries are never matched.
const KnownOption* FindShort(std::span<const KnownOption> known_options, char name) {
  for (const KnownOption& known : known_options) {
    if (known.short_name != 0 && known.short_name == name) return &known;
  }
  return nullptr;
}

}  // namespace

CommandLineWords ReadCommandLine(const std::vector<std::string>& words, std::span<const KnownOption> known_options) {
  CommandLineWords read;
  bool options_ended = false;
  // One pass over the words; `at` is also advanced inside the loop when an option takes the
  // following word as its value.
  for (std::size_t at = 0; at < words.size(); ++at) {
    const std::string& word = words[at];
    const bool has_next = at + 1 < words.size();
    // After "--", every word is an operand. Before it, "" and a lone "-" are operands too, since
    // neither has an option letter.
    if (options_ended || word.size() < 2 || word[0] != '-') {
      read.operands.push_back(word);
      continue;
    }
    if (word == "--") {
      options_ended = true;
      continue;
    }
    if (word[1] == '-') {
      // The name ends at the first "=", so "--dir=a=b" gives option "--dir" with value "a=b".
      const std::size_t equals = word.find('=');
      const std::string spelled = word.substr(0, equals);
      const KnownOption* known = FindLong(known_options, std::string_view(spelled).substr(2));
      if (known == nullptr) {
        read.problem = "unknown option '" + spelled + "'";
        return read;
      }
      GivenOption given{known->id, spelled, {}};
      if (equals != std::string::npos) {
        if (!known->takes_value) {
          read.problem = "option '" + spelled + "' takes no value";
          return read;
        }
        given.value = word.substr(equals + 1);
      } else if (known->takes_value) {
        if (!has_next) {
          read.problem = "option '" + spelled + "' needs a value";
          return read;
        }
        // The next word is taken as the value even when it starts with "-": "--dir -x" gives the
        // value "-x".
        given.value = words[++at];
      }
      read.options.push_back(std::move(given));
      continue;
    }
    // One or more short options in one word; a value takes the rest of it.
    for (std::size_t i = 1; i < word.size(); ++i) {
      const std::string spelled = std::string("-") + word[i];
      const KnownOption* known = FindShort(known_options, word[i]);
      if (known == nullptr) {
        read.problem = "unknown option '" + spelled + "'";
        return read;
      }
      GivenOption given{known->id, spelled, {}};
      // A short option that takes a value ends the word: with 'a' a flag and 'd' taking a value,
      // "-adfoo" gives a, then d with "foo".
      if (known->takes_value) {
        if (i + 1 < word.size()) {
          given.value = word.substr(i + 1);
        } else if (has_next) {
          given.value = words[++at];
        } else {
          read.problem = "option '" + spelled + "' needs a value";
          return read;
        }
        read.options.push_back(std::move(given));
        // The rest of the word, or the next word, was used as the value, so no letters are left to
        // read as options.
        break;
      }
      read.options.push_back(std::move(given));
    }
  }
  return read;
}

CommandLineWords ReadCommandLine(int argc, char** argv, std::span<const KnownOption> known_options) {
  return ReadCommandLine(ProgramArguments(argc, argv), known_options);
}

}  // namespace drvvzt
