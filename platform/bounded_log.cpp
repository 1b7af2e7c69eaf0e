// A log file with a bound; see bounded_log.h.
#include "platform/bounded_log.h"

#include <span>
#include <utility>

namespace drvvzt {

BoundedLogFile::BoundedLogFile(std::string path, std::uint64_t max_bytes, FileSystem& fs)
    : path_(std::move(path)), max_bytes_(max_bytes), fs_(fs) {}

void BoundedLogFile::Append(std::string_view line) {
  std::lock_guard lock(mutex_);
  FileInfo info;
  if (fs_.Stat(path_, info).ok() && info.size > 0 && info.size + line.size() > max_bytes_) {
    // A failed move leaves the file to grow: losing the newest lines would be worse.
    (void)fs_.Rename(path_, OlderPath());
  }
  FileSystem::Handle handle = 0;
  if (!fs_.Open(path_, FileSystem::Access::kAppend, handle).ok()) return;
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
  while (!bytes.empty()) {
    std::size_t written = 0;
    if (!fs_.Write(handle, bytes, written).ok() || written == 0) break;
    bytes = bytes.subspan(written);
  }
  (void)fs_.Close(handle);  // nothing was kept open that a failed close could lose
}

}  // namespace drvvzt
