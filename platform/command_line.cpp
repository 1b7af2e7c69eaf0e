// Reading a command line; see command_line.h.
#include "platform/command_line.h"

#include <string_view>

namespace drvvzt {
namespace {

const OptionSpec* FindLong(std::span<const OptionSpec> specs, std::string_view name) {
  for (const OptionSpec& spec : specs) {
    if (spec.name != nullptr && name == spec.name) return &spec;
  }
  return nullptr;
}

const OptionSpec* FindShort(std::span<const OptionSpec> specs, char name) {
  for (const OptionSpec& spec : specs) {
    if (spec.short_name != 0 && spec.short_name == name) return &spec;
  }
  return nullptr;
}

}  // namespace

CommandLineWords ReadCommandLine(const std::vector<std::string>& words, std::span<const OptionSpec> specs) {
  CommandLineWords read;
  bool options_ended = false;
  for (std::size_t at = 0; at < words.size(); ++at) {
    const std::string& word = words[at];
    const bool has_next = at + 1 < words.size();
    if (options_ended || word.size() < 2 || word[0] != '-') {
      read.operands.push_back(word);
      continue;
    }
    if (word == "--") {
      options_ended = true;
      continue;
    }
    if (word[1] == '-') {
      const std::size_t equals = word.find('=');
      const std::string spelled = word.substr(0, equals);
      const OptionSpec* spec = FindLong(specs, std::string_view(spelled).substr(2));
      if (spec == nullptr) {
        read.problem = "unknown option '" + spelled + "'";
        return read;
      }
      GivenOption given{spec->id, spelled, {}};
      if (equals != std::string::npos) {
        if (!spec->takes_value) {
          read.problem = "option '" + spelled + "' takes no value";
          return read;
        }
        given.value = word.substr(equals + 1);
      } else if (spec->takes_value) {
        if (!has_next) {
          read.problem = "option '" + spelled + "' needs a value";
          return read;
        }
        given.value = words[++at];
      }
      read.options.push_back(std::move(given));
      continue;
    }
    // One or more short options in one word; a value takes the rest of it.
    for (std::size_t i = 1; i < word.size(); ++i) {
      const std::string spelled = std::string("-") + word[i];
      const OptionSpec* spec = FindShort(specs, word[i]);
      if (spec == nullptr) {
        read.problem = "unknown option '" + spelled + "'";
        return read;
      }
      GivenOption given{spec->id, spelled, {}};
      if (spec->takes_value) {
        if (i + 1 < word.size()) {
          given.value = word.substr(i + 1);
        } else if (has_next) {
          given.value = words[++at];
        } else {
          read.problem = "option '" + spelled + "' needs a value";
          return read;
        }
        read.options.push_back(std::move(given));
        break;
      }
      read.options.push_back(std::move(given));
    }
  }
  return read;
}

CommandLineWords ReadCommandLine(int argc, char** argv, std::span<const OptionSpec> specs) {
  return ReadCommandLine(ProgramArguments(argc, argv), specs);
}

}  // namespace drvvzt
