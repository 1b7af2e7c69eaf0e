// The spool count of drvvzt.status; see spool_census.h.
#include "outbox/spool_census.h"


#include <vector>

namespace drvvzt {

SpoolCensus::SpoolCensus(std::string prefix, FileSystem& fs, std::size_t remembered)
    : fs_(fs), store_(std::move(prefix), fs), remembered_(remembered) {}

SpoolCount SpoolCensus::Count(bool full) {
  if (full) return FullCount();
  SpoolCount count;
  // When the listing fails or finds no files, the remembered names are dropped and the result is
  // zero files with no time. This keeps the count and the oldest time consistent.
  if (!store_.Count(count.files).ok() || count.files == 0) {
    oldest_.clear();
    return SpoolCount{};
  }
  count.oldest = RememberedOldest();
  // A quick count that finds none of its remembered files still there falls back to a full count,
  // which stats every file again.
  return count.oldest ? count : FullCount();
}

SpoolCount SpoolCensus::FullCount() {
  SpoolCount count;
  std::vector<SpoolFile> oldest;
  oldest_.clear();
  if (!store_.Oldest(remembered_, count.files, oldest).ok() || oldest.empty()) return SpoolCount{};
  const SpoolFile& first = oldest.front();
  directory_part_ = first.path.substr(0, first.path.size() - first.name.size());
  // Nanoseconds are truncated to whole seconds; for example, 2500000000 ns gives 2.
  count.oldest = static_cast<std::time_t>(first.mtime_ns / 1000000000);
  for (SpoolFile& file : oldest) oldest_.push_back(std::move(file.name));
  return count;
}

std::optional<std::time_t> SpoolCensus::RememberedOldest() {
  while (!oldest_.empty()) {
    FileInfo info;
    if (fs_.Stat(directory_part_ + oldest_.front(), info).ok()) {
      return static_cast<std::time_t>(info.modified_ns / 1000000000);
    }
    // A name that no longer stats (for example, a file deleted after it was sent) is dropped for
    // good, so the next count starts at the next-oldest name.
    oldest_.pop_front();
  }
  return std::nullopt;
}

}  // namespace drvvzt
