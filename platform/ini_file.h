// Reading and writing single values of an INI profile file ("drvvzt.ini").
//
// Sections and keys are matched without regard to letter case; blanks around a
// value are trimmed; at most 2047 characters of a value are seen; lines starting
// with ';' are comments. A UTF-8 byte-order mark in front of the first line (as
// Windows Notepad saves it) is no part of that line. A missing file, section or
// key yields the default. A write creates the file, the section and the key as
// needed, replaces an existing value and leaves every other line, and a leading
// byte-order mark, as it was; it goes to a temporary file in the same directory
// that is flushed and renamed over the original, so a failure never leaves a
// half-written file.
//
// A file larger than kMaxIniFileBytes is refused, by its size before anything
// is read: a configuration is a few kilobytes, and a log pasted into it by
// mistake would hold the start-up and the memory for seconds. Lookups then
// give their defaults, and a write fails rather than rewrite what it could not
// read.
//
// Every call opens, reads or writes and closes the file: no handle is held.
// Calls are safe from several threads; a read that meets a concurrent write sees
// either the old or the new file. IniContent is the same lookup on text already
// read, for callers that keep a reading (ini_snapshot.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_state.h"
#include "platform/sys_error.h"

namespace drvvzt {

// The largest configuration file that is read: 1 MiB.
inline constexpr std::int64_t kMaxIniFileBytes = 1024 * 1024;

// Why a configuration file that exists could not be used: the failed call
// (open, read, ...) with its path and the system's error, or, for a file over
// kMaxIniFileBytes, kTooLarge with the file's size.
struct IniFileError {
  SysError cause;
  std::int64_t size = 0;  // with kTooLarge: the size that was refused

  bool TooLarge() const { return cause.Is(ErrorKind::kTooLarge) && size > kMaxIniFileBytes; }
  // "open /x/drvvzt.ini: Permission denied";
  // "/x/drvvzt.ini: 20971520 bytes, more than the limit of 1048576".
  std::string Text() const;
};

// The text of the configuration file open as file, whose state gave size:
// refused unread when size is over kMaxIniFileBytes, and never more than the
// limit and one byte read, so a file growing meanwhile is refused as well.
// Nothing on success.
std::optional<IniFileError> ReadIniText(ReadOnlyFile& file, std::int64_t size, std::string& text);

// Opens, checks and reads the whole file at path by the rules of ReadIniText.
// A missing file gives kNotFound (or kNotDirectory) like any other failed open.
std::optional<IniFileError> ReadIniFile(const std::string& path, std::string& text);

// A line that looks like a section header but is none: its keys are not read
// as that section. line counts from 1.
struct MalformedHeader {
  std::size_t line = 0;
  std::string text;        // the line, blanks and line end trimmed
  std::string reason;      // "no closing \"]\"", "text before \"[\""
  std::string keys_go_to;  // the section its keys are read into; empty: none
};

// The values of one INI text, looked up by the rules above. Immutable once
// parsed, so one reading may be shared by any number of threads.
class IniContent {
public:
  IniContent() = default;  // no file: every lookup gives the fallback
  static IniContent Parse(std::string_view text);

  std::optional<std::string_view> Find(std::string_view section, std::string_view key) const;
  std::string ReadString(std::string_view section, std::string_view key,
                         const std::string& fallback) const;
  // The lines that looked like section headers but were none, in file order.
  const std::vector<MalformedHeader>& MalformedHeaders() const { return malformed_; }

private:
  struct CaseBlindLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };
  using Keys = std::map<std::string, std::string, CaseBlindLess>;
  std::map<std::string, Keys, CaseBlindLess> sections_;
  std::vector<MalformedHeader> malformed_;
};

// The value of key in section, or fallback when the file, section or key is
// missing, or when the file cannot be read (errno is kept: callers that must
// know why read through ReadIniFile or an IniSnapshot).
std::string ReadIniString(const std::string& path, const std::string& section,
                          const std::string& key, const std::string& fallback);

// Writes key=value into section. False when the file cannot be written, or
// when it exists but cannot be read (over the size limit, say).
[[nodiscard]] bool WriteIniString(const std::string& path, const std::string& section,
                    const std::string& key, const std::string& value);

}  // namespace drvvzt
