// operator.log; see operator_log.h.
#include "core/operator_log.h"

#include <span>

#include "platform/durable_file.h"
#include "platform/work_files.h"

namespace drvvzt {

OperatorLog::OperatorLog(FileSystem& fs, const std::string& dir, TickClock& tick, std::uint64_t limit)
    : fs_(fs),
      path_(WorkFilePath(dir, kOperatorLogName)),
      previous_path_(WorkFilePath(dir, kPreviousOperatorLogName)),
      limit_(limit),
      write_failures_(Severity::kWarning, std::string(kOperatorLogName) + " not written", tick),
      move_failures_(Severity::kWarning,
                     std::string(kOperatorLogName) + " not moved to " + kPreviousOperatorLogName, tick) {}

void OperatorLog::Begin() { MoveAside(); }

void OperatorLog::Append(const std::string& line) {
  const std::string text = line + "\n";
  if (!size_known_) {
    FileInfo info;
    size_ = fs_.Stat(path_, info).ok() ? info.size : 0;
    size_known_ = true;
  }
  if (size_ > 0 && size_ + text.size() > limit_) MoveAside();
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (const SysError error = AppendToFile(fs_, path_, bytes); !error.ok()) {
    // Part of the line may have gone in: the size is looked at again.
    size_known_ = false;
    write_failures_.Failed(error.Text());
    return;
  }
  size_ += text.size();
}

// A file that cannot be moved keeps growing until it can: its lines are
// worth more than the bound.
void OperatorLog::MoveAside() {
  if (const SysError error = fs_.Rename(path_, previous_path_); !error.ok() && !error.Is(ErrorKind::kNotFound)) {
    size_known_ = false;
    move_failures_.Failed(error.Text());
    return;
  }
  size_ = 0;
  size_known_ = true;
}

}  // namespace drvvzt
