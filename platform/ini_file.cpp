// The INI profile file reader and writer on top of plain files.
//
// A line is one of: blank, a comment (first non-blank character ';'), a section
// header "[name]", or "key=value". Anything else is ignored when reading and
// kept as it is when writing. When a key appears twice in a section, the first
// one counts. Line ends may be LF or CR LF; a write keeps the file's own style.
#include "platform/ini_file.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/durable_file.h"

namespace drvvzt {
namespace {

constexpr std::size_t kMaxValueLength = 2047;
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// The text after a leading UTF-8 byte-order mark (Windows Notepad writes one).
std::string_view WithoutByteOrderMark(std::string_view text) {
  if (text.starts_with(kUtf8ByteOrderMark)) text.remove_prefix(kUtf8ByteOrderMark.size());
  return text;
}

// Writers take this so that two writes from this process do not lose each
// other's change; readers need no lock, since a write replaces the file whole.
std::mutex& WriteMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// ASCII only: the file's names are ASCII, and its other bytes (code page 1251
// text) must not change their meaning with the process locale.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// The section name of a header line, or nothing when the line is no header.
std::optional<std::string_view> SectionOf(std::string_view line) {
  line = Trim(line);
  if (line.size() < 2 || line.front() != '[') return std::nullopt;
  const auto close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return Trim(line.substr(1, close - 1));
}

// Why a line that is no header still looks like one, or nothing when it does
// not: a '[' opening the line without its ']', or a header with something
// before its '[' (a second byte-order mark, a stray character). A line with
// '=' is a key, whatever its value holds.
std::optional<std::string_view> MalformedHeaderReason(std::string_view line) {
  line = Trim(line);
  if (line.empty() || line.front() == ';' || SectionOf(line)) return std::nullopt;
  if (line.front() == '[') return "no closing \"]\"";
  if (line.find('=') != std::string_view::npos) return std::nullopt;
  const auto open = line.find('[');
  if (open != std::string_view::npos && line.find(']', open) != std::string_view::npos) {
    return "text before \"[\"";
  }
  return std::nullopt;
}

struct KeyValue {
  std::string_view key;
  std::string_view value;
};

std::optional<KeyValue> KeyValueOf(std::string_view line) {
  const std::string_view trimmed = Trim(line);
  if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '[') return std::nullopt;
  const auto eq = trimmed.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return KeyValue{Trim(trimmed.substr(0, eq)), Trim(trimmed.substr(eq + 1))};
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    lines.push_back(text.substr(0, end + 1));  // keeps its line end
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Where a key lives in a file: the line of the key (if present), the line after
// which a new key goes (the section's last non-blank line), whether the section exists.
struct KeyPlace {
  bool section_found = false;
  std::optional<std::size_t> key_line;
  std::size_t insert_after = 0;
};

KeyPlace FindKey(const std::vector<std::string_view>& lines, std::string_view section,
                 std::string_view key) {
  KeyPlace place;
  bool inside = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (const auto name = SectionOf(lines[i])) {
      if (place.section_found && inside) break;  // the first matching section counts
      inside = SameName(*name, section);
      if (inside) {
        place.section_found = true;
        place.insert_after = i;
      }
      continue;
    }
    if (!inside) continue;
    if (!Trim(lines[i]).empty()) place.insert_after = i;
    const auto kv = KeyValueOf(lines[i]);
    if (kv && !place.key_line && SameName(kv->key, key)) place.key_line = i;
  }
  return place;
}

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

std::string WithLineEnd(std::string_view line, std::string_view eol) {
  std::string out(line);
  if (out.empty() || out.back() != '\n') out += eol;
  return out;
}

std::string Rewrite(std::string_view file, const std::string& section, const std::string& key,
                    const std::string& value) {
  // The mark stays where it is; the lines after it are what the readers see.
  const std::string_view content = WithoutByteOrderMark(file);
  const std::vector<std::string_view> lines = SplitLines(content);
  const std::string_view eol = content.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  const KeyPlace place = FindKey(lines, section, key);
  const std::string entry = key + "=" + value;
  std::string out(file.substr(0, file.size() - content.size()));
  out.reserve(file.size() + entry.size() + section.size() + 8);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (place.key_line && *place.key_line == i) {
      const auto kv = KeyValueOf(lines[i]);
      out += std::string(kv->key) + "=" + value;
      out += eol;
      continue;
    }
    // The last line may lack its line end; a line appended after it needs one.
    out += (i + 1 == lines.size() && !place.key_line) ? WithLineEnd(lines[i], eol)
                                                      : std::string(lines[i]);
    if (place.section_found && !place.key_line && i == place.insert_after) {
      out += entry;
      out += eol;
    }
  }
  if (!place.section_found) {
    out += "[" + section + "]";
    out += eol;
    out += entry;
    out += eol;
  }
  return out;
}

}  // namespace

std::string IniFileError::Text() const {
  if (TooLarge()) {
    return cause.path + ": " + std::to_string(size) + " bytes, more than the limit of " +
           std::to_string(kMaxIniFileBytes);
  }
  return cause.Text();
}

std::optional<IniFileError> ReadIniText(ReadOnlyFile& file, std::int64_t size, std::string& text) {
  text.clear();
  const auto too_large = [&](std::int64_t seen) {
    return IniFileError{SysError::Of(ErrorKind::kTooLarge, "read", file.Path()), seen};
  };
  if (size > kMaxIniFileBytes) return too_large(size);
  // One byte past the limit tells a file that grew over it since its state was taken.
  const std::size_t most = static_cast<std::size_t>(kMaxIniFileBytes) + 1;
  text.resize(std::min(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)) + 1, most));
  std::size_t have = 0;
  for (;;) {
    if (have == text.size()) {
      if (have >= most) break;
      text.resize(std::min(text.size() * 2, most));
    }
    std::size_t got = 0;
    const auto into = std::span(reinterpret_cast<std::uint8_t*>(text.data()) + have, text.size() - have);
    if (SysError error = file.Read(into, got); !error.ok()) {
      text.clear();
      return IniFileError{std::move(error)};
    }
    if (got == 0) break;
    have += got;
  }
  text.resize(have);
  if (have > static_cast<std::size_t>(kMaxIniFileBytes)) {
    FileState now;
    const std::int64_t now_size = file.State(now).ok() ? now.size : 0;
    text.clear();
    text.shrink_to_fit();
    return too_large(std::max(now_size, static_cast<std::int64_t>(have)));
  }
  return std::nullopt;
}

std::optional<IniFileError> ReadIniFile(const std::string& path, std::string& text) {
  text.clear();
  ReadOnlyFile file;
  if (SysError error = file.Open(path); !error.ok()) return IniFileError{std::move(error)};
  FileState state;
  if (SysError error = file.State(state); !error.ok()) return IniFileError{std::move(error)};
  return ReadIniText(file, state.size, text);
}

bool IniContent::CaseBlindLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [](char x, char y) { return LowerAscii(x) < LowerAscii(y); });
}

IniContent IniContent::Parse(std::string_view text) {
  IniContent content;
  Keys* current = nullptr;  // keys before the first header belong to no section
  std::string_view current_name;
  std::size_t number = 0;
  for (const std::string_view line : SplitLines(WithoutByteOrderMark(text))) {
    ++number;
    if (const auto name = SectionOf(line)) {
      // A section that appears again is ignored: the first one counts, as for a
      // key that appears twice, and as the writer finds it.
      const auto [it, inserted] = content.sections_.try_emplace(std::string(*name));
      current = inserted ? &it->second : nullptr;
      current_name = *name;
      continue;
    }
    if (const auto reason = MalformedHeaderReason(line)) {
      content.malformed_.push_back({number, std::string(Trim(line)), std::string(*reason),
                                    current ? std::string(current_name) : std::string()});
      continue;
    }
    if (current == nullptr) continue;
    if (const auto kv = KeyValueOf(line)) {
      current->try_emplace(std::string(kv->key),
                           std::string(kv->value.substr(0, kMaxValueLength)));
    }
  }
  return content;
}

std::optional<std::string_view> IniContent::Find(std::string_view section,
                                                 std::string_view key) const {
  const auto s = sections_.find(section);
  if (s == sections_.end()) return std::nullopt;
  const auto k = s->second.find(key);
  if (k == s->second.end()) return std::nullopt;
  return std::string_view(k->second);
}

std::string IniContent::ReadString(std::string_view section, std::string_view key,
                                   const std::string& fallback) const {
  const auto value = Find(section, key);
  return value ? std::string(*value) : fallback;
}

std::string ReadIniString(const std::string& path, const std::string& section,
                          const std::string& key, const std::string& fallback) {
  const int saved = errno;
  std::string content;
  const bool read = !ReadIniFile(path, content);
  errno = saved;  // a missing file is no error to report
  if (!read) return fallback;
  return IniContent::Parse(content).ReadString(section, key, fallback);
}

bool WriteIniString(const std::string& path, const std::string& section, const std::string& key,
                    const std::string& value) {
  // A line break or a bracket in a name, or a line break in the value, would
  // write a line that reads back as something else.
  if (HasLineBreak(section) || section.find(']') != std::string::npos || HasLineBreak(key) ||
      key.find('=') != std::string::npos || Trim(key).empty() || Trim(key) != key ||
      key.front() == ';' || key.front() == '[' ||
      HasLineBreak(value)) {
    return false;
  }
  std::lock_guard lock(WriteMutex());
  std::string content;
  if (const auto error = ReadIniFile(path, content)) {
    // A file that is there is never written over unread.
    if (!error->cause.Is(ErrorKind::kNotFound)) return false;
  }
  return ReplaceFileAtomically(path, Rewrite(content, section, key, value));
}

}  // namespace drvvzt
