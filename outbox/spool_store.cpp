// The spool files' names, layout and directory; see spool_store.h.
#include "outbox/spool_store.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <span>

#include "platform/bytes.h"
#include "platform/datetime.h"
#include "platform/diagnostics.h"
#include "platform/durable_file.h"
#include "platform/file_paths.h"
#include "platform/error_log.h"
#include "platform/process.h"

namespace drvvzt {
namespace {

constexpr char kWaitingSuffix[] = ".dd8";
constexpr char kTempSuffix[] = ".dd8-tmp";
constexpr char kSetAsideSuffix[] = ".bad";
// How many hexadecimal successors of a base are tried before a name from
// outside that range is taken. Spool files left from an earlier month can
// cover the same milliseconds of the month, so the range may well be full.
constexpr std::uint32_t kSuccessorTries = 1000;
// How many numbered ".bad" names are tried for one file set aside.
constexpr int kMaxSetAsideTries = 100;

// One counter for the process: two stores on one location never pick the
// same temporary or unique name.
std::uint64_t NextSerial() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1);
}

std::string Hex(std::uint32_t n) {
  char text[9];
  std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(n));
  return text;
}

// The base name of the k-th try: the base itself, then its successors (an
// empty base, the time could not be read, continues with 1, 2, ...), then
// "<base>-<pid>-<n>", a new n at every try. Such a name is unique to this
// process for as long as it runs; one left by an earlier process with the same
// pid only costs another try.
std::string Candidate(const std::string& base, std::uint32_t k) {
  if (k == 0) return base;
  if (k >= kSuccessorTries) {
    return base + "-" + std::to_string(CurrentProcessId()) + "-" + std::to_string(NextSerial());
  }
  const std::uint32_t n = ParseHexDigits(base).value_or(0);
  return Hex(n + k);
}

template <std::size_t N>
bool EndsWithAnyCase(const std::string& name, const char (&suffix)[N]) {
  constexpr std::size_t length = N - 1;
  if (name.size() < length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[name.size() - length + i]);
    if (std::tolower(c) != suffix[i]) return false;
  }
  return true;
}

bool Wanted(SpoolFileKind kind, std::initializer_list<SpoolFileKind> kinds) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

}  // namespace

std::string SpoolPrefixIn(const std::string& work_dir, const std::string& path_for_soob) {
  if (IsAbsolutePath(path_for_soob)) return path_for_soob;
  return (work_dir.empty() ? std::string(".") : work_dir) + "/" + path_for_soob;
}

std::string SpoolFileName(double t) {
  const std::optional<DateTimeFields> f = SplitDateTime(t);
  if (!f) return "";
  const std::uint32_t n =
      (static_cast<std::uint32_t>(f->day) * 86400u + static_cast<std::uint32_t>(f->hour) * 3600u +
       static_cast<std::uint32_t>(f->minute) * 60u + static_cast<std::uint32_t>(f->second)) *
          1000u +
      static_cast<std::uint32_t>(f->millisecond);
  return Hex(n);
}

std::optional<SpoolFileKind> ClassifySpoolName(const std::string& name, const std::string& prefix) {
  if (name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  const std::string rest = name.substr(prefix.size());
  if (EndsWithAnyCase(rest, kWaitingSuffix)) return SpoolFileKind::kWaiting;
  if (EndsWithAnyCase(rest, kTempSuffix)) return SpoolFileKind::kTemporary;
  if (EndsWithAnyCase(rest, kSetAsideSuffix)) return SpoolFileKind::kSetAside;
  return std::nullopt;
}

bool IsSpoolFileName(const std::string& name, const std::string& prefix) {
  return ClassifySpoolName(name, prefix) == SpoolFileKind::kWaiting;
}

std::array<std::uint8_t, kSpoolFileSize> SpoolFileContent(const StationEventBytes& record) {
  std::array<std::uint8_t, kSpoolFileSize> content{};
  PutU32(content, 0, mtStationEvent);
  std::copy(record.begin(), record.end(), content.begin() + kSpoolTypeSize);
  return content;
}

std::optional<SpoolMessage> ParseSpoolFile(const std::string& bytes) {
  if (bytes.size() < kSpoolTypeSize) return std::nullopt;
  SpoolMessage message;
  message.type = GetU32(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), kSpoolTypeSize), 0);
  message.body.assign(bytes.begin() + kSpoolTypeSize, bytes.end());
  return message;
}

bool IsCompleteRecordFile(const std::string& bytes) {
  const std::optional<SpoolMessage> message = ParseSpoolFile(bytes);
  return bytes.size() == kSpoolFileSize && message && message->type == mtStationEvent;
}

std::string SpoolRead::Problem(const std::string& path) const {
  if (!error.ok()) return error.Text();
  if (message) return {};
  return path + " is " + std::to_string(size) + " bytes, shorter than its " +
         std::to_string(kSpoolTypeSize) + "-byte message type";
}

SpoolStore::SpoolStore(std::string prefix, FileSystem& fs) : prefix_(std::move(prefix)), fs_(&fs) {}

std::string SpoolStore::Directory() const { return DirectoryOf(prefix_ + "x"); }

bool SpoolStore::NamesDirectory() const { return !prefix_.empty() && IsPathSeparator(prefix_.back()); }

std::string SpoolStore::DirectoryPart() const {
  const std::size_t slash = LastPathSeparator(prefix_);
  return slash == std::string::npos ? "" : prefix_.substr(0, slash + 1);
}

std::string SpoolStore::NamePrefix() const { return prefix_.substr(DirectoryPart().size()); }

std::string SpoolStore::TempPath(const std::string& base) {
  return prefix_ + base + "-" + std::to_string(CurrentProcessId()) + "-" + std::to_string(NextSerial()) +
         kTempSuffix;
}

SpoolPut SpoolStore::Put(const std::string& base, const StationEventBytes& record) {
  std::vector<SpoolPutRequest> batch{SpoolPutRequest{base, record, {}}};
  PutBatch(batch);
  return batch.front().result;
}

void SpoolStore::PutBatch(std::vector<SpoolPutRequest>& batch) {
  if (batch.empty()) return;
  if (NamesDirectory()) {
    if (SysError error = EnsureDirectory(*fs_, Directory()); !error.ok()) {
      for (SpoolPutRequest& request : batch) request.result.error = error;
      return;
    }
  }
  // The data of every record is on disk before any of them gets its name.
  std::vector<std::string> temps(batch.size());
  for (std::size_t i = 0; i < batch.size(); ++i) {
    temps[i] = TempPath(batch[i].base);
    batch[i].result.error = WriteNewFileDurably(*fs_, temps[i], SpoolFileContent(batch[i].record));
    if (!batch[i].result.error.ok()) temps[i].clear();
  }
  bool named = false;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (temps[i].empty()) continue;
    SpoolPut& put = batch[i].result;
    put.path = Publish(temps[i], batch[i].base, put.error);
    if (put.ok()) {
      named = true;
    } else if (SysError removed = RemoveFile(*fs_, temps[i]); !removed.ok()) {
      // A temporary that stays behind is finished at the next start.
      Report(Severity::kWarning, "a spool file's temporary name stays until the next start: " +
                                     removed.Text());
    }
  }
  if (!named) return;
  const SysError synced = SyncDirectory(*fs_, Directory());
  if (synced.ok()) return;
  for (SpoolPutRequest& request : batch) {
    if (!request.result.ok()) continue;
    request.result.error = synced;
    request.result.path.clear();
  }
}

std::string SpoolStore::Publish(const std::string& temp, const std::string& base, SysError& error) {
  // A taken name is never a failure: past the successors every try is a new
  // name, and a directory holds only so many.
  for (std::uint32_t k = 0;; k = std::min(k + 1, kSuccessorTries)) {
    const std::string final_path = prefix_ + Candidate(base, k) + kWaitingSuffix;
    switch (RenameNoReplace(*fs_, temp, final_path, error)) {
      case LinkResult::kLinked:
        return final_path;
      case LinkResult::kNameTaken:
        continue;
      case LinkResult::kFailed:
        return {};
    }
  }
}

SysError SpoolStore::List(std::vector<SpoolFile>& files,
                          std::initializer_list<SpoolFileKind> kinds) const {
  files.clear();
  std::vector<std::string> names;
  if (SysError error = ListFiles(*fs_, Directory(), names); !error.ok()) return error;
  const std::string name_prefix = NamePrefix();
  const std::string directory_part = DirectoryPart();
  for (const std::string& name : names) {
    const std::optional<SpoolFileKind> kind = ClassifySpoolName(name, name_prefix);
    if (!kind || !Wanted(*kind, kinds)) continue;
    SpoolFile spool_file{directory_part + name, name, *kind, 0, 0};
    // A file removed since it was listed is left out.
    FileInfo info;
    if (!fs_->Stat(spool_file.path, info).ok()) continue;
    spool_file.mtime_ns = info.modified_ns;
    spool_file.size = info.size;
    files.push_back(std::move(spool_file));
  }
  std::sort(files.begin(), files.end(), [](const SpoolFile& a, const SpoolFile& b) {
    return a.mtime_ns != b.mtime_ns ? a.mtime_ns < b.mtime_ns : a.name < b.name;
  });
  return {};
}

SysError SpoolStore::Count(std::size_t& files) const {
  files = 0;
  std::vector<std::string> names;
  if (SysError error = ListFiles(*fs_, Directory(), names); !error.ok()) return error;
  const std::string name_prefix = NamePrefix();
  files = static_cast<std::size_t>(std::count_if(
      names.begin(), names.end(), [&](const std::string& name) { return IsSpoolFileName(name, name_prefix); }));
  return {};
}

SysError SpoolStore::Oldest(std::size_t keep, std::size_t& files, std::vector<SpoolFile>& oldest) const {
  files = 0;
  oldest.clear();
  std::vector<std::string> names;
  if (SysError error = ListFiles(*fs_, Directory(), names); !error.ok()) return error;
  const std::string name_prefix = NamePrefix();
  const std::string directory_part = DirectoryPart();
  const auto older = [](const SpoolFile& a, const SpoolFile& b) {
    return a.mtime_ns != b.mtime_ns ? a.mtime_ns < b.mtime_ns : a.name < b.name;
  };
  // A heap with the youngest of the kept files on top: a spool of 100,000
  // files never needs more than `keep` of them in memory, and a file younger
  // than all of them costs its stat and nothing else.
  std::string path;
  for (std::string& name : names) {
    if (!IsSpoolFileName(name, name_prefix)) continue;
    path.assign(directory_part).append(name);
    FileInfo info;
    if (!fs_->Stat(path, info).ok()) continue;
    ++files;
    const std::int64_t mtime_ns = info.modified_ns;
    if (oldest.size() == keep) {
      if (keep == 0) continue;
      const SpoolFile& youngest = oldest.front();
      if (mtime_ns > youngest.mtime_ns || (mtime_ns == youngest.mtime_ns && name >= youngest.name)) continue;
      std::pop_heap(oldest.begin(), oldest.end(), older);
      oldest.pop_back();
    }
    oldest.push_back(SpoolFile{path, std::move(name), SpoolFileKind::kWaiting, mtime_ns,
                               info.size});
    std::push_heap(oldest.begin(), oldest.end(), older);
  }
  std::sort_heap(oldest.begin(), oldest.end(), older);
  return {};
}

SysError SpoolStore::ReadBytes(const std::string& path, std::string& bytes) const {
  return ReadWholeFile(*fs_, path, bytes);
}

SpoolRead SpoolStore::Read(const std::string& path) const {
  SpoolRead read;
  std::string bytes;
  read.error = ReadBytes(path, bytes);
  if (!read.error.ok()) return read;
  read.size = bytes.size();
  read.message = ParseSpoolFile(bytes);
  return read;
}

SysError SpoolStore::Remove(const std::string& path) const { return RemoveFile(*fs_, path); }

SysError SpoolStore::SetAside(const std::string& path, std::string& set_aside) const {
  std::string target = path + kSetAsideSuffix;
  for (int n = 1; n <= kMaxSetAsideTries; ++n) {
    SysError error;
    switch (RenameNoReplace(*fs_, path, target, error)) {
      case LinkResult::kLinked:
        set_aside = target;
        return {};
      case LinkResult::kFailed:
        return error;
      case LinkResult::kNameTaken:
        target = path + "." + std::to_string(n) + kSetAsideSuffix;
        break;
    }
  }
  return SysError::Of(ErrorKind::kExists, "link", target);
}

SpoolRecovery SpoolStore::RecoverLeftovers() {
  SpoolRecovery recovery;
  std::vector<SpoolFile> temporaries;
  if (SysError error = List(temporaries, {SpoolFileKind::kTemporary}); !error.ok()) {
    // A spool directory not made yet has nothing to recover.
    if (!error.Is(ErrorKind::kNotFound)) recovery.failures.push_back(error);
    return recovery;
  }
  const std::size_t name_prefix_size = NamePrefix().size();
  for (const SpoolFile& temp : temporaries) {
    std::string bytes;
    // One that cannot be read now may be whole: it stays for the next start.
    if (SysError error = ReadBytes(temp.path, bytes); !error.ok()) {
      recovery.failures.push_back(error);
      continue;
    }
    if (!IsCompleteRecordFile(bytes)) {
      if (SysError error = Remove(temp.path); !error.ok()) {
        recovery.failures.push_back(error);
      } else {
        recovery.removed.push_back(temp.path);
      }
      continue;
    }
    // A crash between giving the record its name and dropping the temporary
    // one leaves the same file under two names: it is published already.
    FileInfo info;
    if (fs_->Stat(temp.path, info).ok() && info.links > 1) {
      if (SysError error = Remove(temp.path); !error.ok()) {
        recovery.failures.push_back(error);
      } else {
        recovery.removed.push_back(temp.path);
      }
      continue;
    }
    const std::string rest = temp.name.substr(name_prefix_size);
    const std::string base = rest.substr(0, rest.find('-'));
    SysError error;
    const std::string path = Publish(temp.path, base, error);
    if (path.empty()) {
      recovery.failures.push_back(error);
    } else {
      recovery.finished.push_back(path);
    }
  }
  if (recovery.finished.empty() && recovery.removed.empty()) return recovery;
  if (SysError synced = SyncDirectory(*fs_, Directory()); !synced.ok()) recovery.failures.push_back(synced);
  return recovery;
}

}  // namespace drvvzt
