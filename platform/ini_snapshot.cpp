// The settled reading of an INI file: stat per lookup, read only after a
// change has rested for a second.
#include "platform/ini_snapshot.h"

#include <chrono>

#include "platform/bytes.h"
#include "platform/diagnostics.h"
#include "platform/ini_values.h"

namespace drvvzt {
namespace {

// Not a directory: a directory on the way has become a file; for us the
// file is gone.
bool IsMissing(const SysError& error) { return error.Is(ErrorKind::kNotFound) || error.Is(ErrorKind::kNotDirectory); }

const std::shared_ptr<const IniContent>& NoFile() {
  static const std::shared_ptr<const IniContent> empty = std::make_shared<IniContent>();
  return empty;
}

struct OpenFileReading {
  IniSnapshot::FileState before;
  IniSnapshot::FileState after;
  std::string text;
};

// The whole open file with its state before and after the read, or why it
// could not be read (a file over the size limit is refused unread).
std::optional<OpenFileReading> ReadOpenFile(ReadOnlyFile& file, std::optional<IniFileError>& error) {
  OpenFileReading reading;
  if (SysError failed = file.State(reading.before); !failed.ok()) {
    error = IniFileError{std::move(failed)};
    return std::nullopt;
  }
  error = ReadIniText(file, reading.before.size, reading.text);
  if (error) return std::nullopt;
  if (SysError failed = file.State(reading.after); !failed.ok()) {
    error = IniFileError{std::move(failed)};
    return std::nullopt;
  }
  return reading;
}

// A line of the file as it may be shown: cut short, and every byte that is no
// printable ASCII (a byte-order mark, code page 1251 text, control
// characters) written as \xNN.
std::string Shown(std::string_view line) {
  constexpr std::size_t kMostShown = 60;
  std::string out;
  for (const char c : line.substr(0, kMostShown)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += HexDigitChar(byte >> 4);
      out += HexDigitChar(byte);
    }
  }
  if (line.size() > kMostShown) out += "...";
  return out;
}

}  // namespace

std::int64_t SystemWallClockNs() {
  const auto since_1970 = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(since_1970).count();
}

IniSnapshot::IniSnapshot(std::string path, WallClockNs wall_clock, std::int64_t stat_interval_ns)
    : path_(std::move(path)),
      wall_clock_(std::move(wall_clock)),
      stat_interval_ns_(stat_interval_ns) {}

std::string IniSnapshot::ReadString(const std::string& section, const std::string& key,
                                    const std::string& fallback) {
  return Current()->ReadString(section, key, fallback);
}

std::int32_t IniSnapshot::ReadInteger(const std::string& section, const std::string& key,
                                      std::int32_t fallback) {
  return ParseIniInteger(ReadString(section, key, ""), fallback);
}

bool IniSnapshot::ReadBoolean(const std::string& section, const std::string& key, bool fallback) {
  return ParseIniBoolean(ReadString(section, key, ""), fallback);
}

std::shared_ptr<const IniContent> IniSnapshot::Current() {
  std::lock_guard lock(mutex_);
  BringUpToDate();
  return content_ ? content_ : NoFile();
}

std::uint64_t IniSnapshot::FileReads() const {
  std::lock_guard lock(mutex_);
  return file_reads_;
}

std::optional<IniFileError> IniSnapshot::LastError() const {
  std::lock_guard lock(mutex_);
  return last_error_;
}

void IniSnapshot::BringUpToDate() {
  const std::int64_t now_ns = wall_clock_();
  if (LookedAtRecently(now_ns)) return;
  FileState seen;
  if (SysError error = StateOfFile(path_, seen); !error.ok() && !IsMissing(error)) {
    Fail(IniFileError{std::move(error)});
    return;
  }
  if (content_ && seen == content_state_) {
    pending_.reset();  // an edit that was undone before it settled
    Usable();          // the reading in use is the file as it is
    return;
  }
  const bool mid_change = MidChange(seen);
  last_seen_ = seen;
  if (content_ && !Settled(seen, now_ns, mid_change)) return;
  ReadFile(seen);
}

// A file system shrinking a file publishes the new size before it stamps the
// new modification time (ext4 frees the blocks in between; kernels with
// fine-grained stamps set the change time first). A stat in that moment shows
// an emptied file with its old, long-settled modification time; a writer
// preempted there (a loaded machine) holds that state for milliseconds, and a
// read then gets nothing, consistently. Without this check the driver would
// take an editor's truncation as the settled file. So the modification time of
// a file changed in place is not trusted when the file was resized under its
// old stamp, or when the stamp is older than the change time (which writes
// set together with it; a chmod or a time set by hand only wait their second).
bool IniSnapshot::MidChange(const FileState& seen) const {
  if (!last_seen_ || !seen.exists || !last_seen_->exists || seen.volume != last_seen_->volume ||
      seen.file_id != last_seen_->file_id || seen.kind != last_seen_->kind || seen == *last_seen_) {
    return false;
  }
  const bool resized_unstamped = seen.size != last_seen_->size && seen.modified_ns == last_seen_->modified_ns;
  return resized_unstamped || seen.modified_ns < seen.changed_ns;
}

bool IniSnapshot::LookedAtRecently(std::int64_t now_ns) {
  if (last_stat_ns_) {
    const std::int64_t since = now_ns - *last_stat_ns_;
    // A wall clock set back makes `since` negative: look rather than wait for
    // the clock to catch up.
    if (since >= 0 && since < stat_interval_ns_) return true;
  }
  last_stat_ns_ = now_ns;
  return false;
}

bool IniSnapshot::Settled(const FileState& seen, std::int64_t now_ns, bool mid_change) {
  if (!pending_ || *pending_ != seen) {
    pending_ = seen;
    pending_since_ns_ = now_ns;
    pending_mid_change_ = false;
  }
  // Seen again unchanged, a state caught mid-change is still one: its writer
  // may simply not have been scheduled since.
  pending_mid_change_ = pending_mid_change_ || mid_change;
  if (seen.exists && !pending_mid_change_ && now_ns - seen.modified_ns >= kSettleNs) return true;
  return now_ns - pending_since_ns_ >= kSettleNs;
}

void IniSnapshot::ReadFile(const FileState& seen) {
  ++file_reads_;
  ReadOnlyFile file;
  if (SysError error = file.Open(path_); !error.ok()) {
    if (!IsMissing(error)) {
      Fail(IniFileError{std::move(error)});
    } else if (!content_ || !seen.exists) {
      Take(NoFile(), FileState{});
    }
    // Otherwise it was gone between the stat and the open: the missing file
    // rests a second of its own before it counts.
    return;
  }
  std::optional<IniFileError> error;
  const std::optional<OpenFileReading> reading = ReadOpenFile(file, error);
  if (!reading) {
    Fail(std::move(*error));
    return;
  }
  const bool steady = reading->before == seen && reading->after == reading->before &&
                      static_cast<std::int64_t>(reading->text.size()) == reading->before.size;
  // A file that changed between the stat and the read, or while it was read,
  // may be half written again: its new state has to settle first. Only the
  // first reading, having nothing to fall back on, takes it as it is; it is
  // filed under the state before the read, so a later change is read again.
  if (content_ && !steady) return;
  const auto content = std::make_shared<const IniContent>(IniContent::Parse(reading->text));
  Take(content, reading->before);
  ReportMalformedHeaders(*content);
}

void IniSnapshot::Take(std::shared_ptr<const IniContent> content, const FileState& state) {
  content_ = std::move(content);
  content_state_ = state;
  last_seen_ = state;
  pending_.reset();
  Usable();
}

void IniSnapshot::Usable() {
  last_error_.reset();
  if (reported_error_.empty()) return;
  reported_error_.clear();
  Report(Severity::kInfo, "configuration file usable again: " + path_ +
                              (content_state_.exists ? "" : " (missing: every key has its default)"));
}

// Looked at every 100 ms, a file that stays unusable would fill the journal:
// the same cause is repeated once a minute, a new one at once.
void IniSnapshot::Fail(IniFileError error) {
  std::string text = error.Text();
  last_error_ = std::move(error);
  const std::int64_t now_ns = wall_clock_();
  const std::int64_t since = now_ns - reported_at_ns_;
  if (text == reported_error_ && since >= 0 && since < kErrorRepeatNs) return;
  reported_error_ = text;
  reported_at_ns_ = now_ns;
  Report(Severity::kError, "configuration file cannot be used: " + text +
                               (content_ ? "; the values read before it stay in use"
                                         : "; every key has its default"));
}

void IniSnapshot::ReportMalformedHeaders(const IniContent& content) const {
  // Enough to find the fault; a file of junk must not flood the journal.
  constexpr std::size_t kMostReported = 5;
  const auto& malformed = content.MalformedHeaders();
  for (std::size_t i = 0; i < malformed.size() && i < kMostReported; ++i) {
    const MalformedHeader& m = malformed[i];
    Report(Severity::kWarning,
           path_ + " line " + std::to_string(m.line) + ": \"" + Shown(m.text) +
               "\" is no section header (" + m.reason + "); the keys below it " +
               (m.keys_go_to.empty() ? "are ignored" : "count in [" + Shown(m.keys_go_to) + "]"));
  }
  if (malformed.size() > kMostReported) {
    Report(Severity::kWarning, path_ + ": " + std::to_string(malformed.size() - kMostReported) +
                                   " more lines that look like section headers but are none");
  }
}

}  // namespace drvvzt
