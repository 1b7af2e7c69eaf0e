// operator.log in the working directory: the lines of the window's log (the
// server link's "Соединение...", "Соединение установлено.", the port lines),
// each dated as the window shows it, so that a window viewing this driver
// from another process (driver_viewer.h) can follow them. It is for people,
// not custody: appended through the driver's FileSystem, never flushed.
//
// Bounded: a line that would take the file past kOperatorLogLimit bytes
// first moves it to operator.log.1 (replacing the one there), so the two
// files hold at most twice the limit. Each run starts a file of its own; the
// previous run's becomes operator.log.1. A file that cannot be written is
// said on standard error with its cause (at most once a minute) and the
// window and standard error still get the line.
//
// Not thread-safe: the driver's loop thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"

namespace drvvzt {

// About 2,000 lines of the log.
inline constexpr std::uint64_t kOperatorLogLimit = 128 * 1024;

class OperatorLog {
public:
  OperatorLog(FileSystem& fs, const std::string& dir, TickClock& tick, std::uint64_t limit = kOperatorLogLimit);

  // The start of a run: the previous run's file becomes operator.log.1.
  void Begin();
  // One line (without its line end).
  void Append(const std::string& line);

private:
  void MoveAside();

  FileSystem& fs_;
  const std::string path_;
  const std::string previous_path_;
  const std::uint64_t limit_;
  // The file's size as this run wrote it; unknown after a failure.
  std::uint64_t size_ = 0;
  bool size_known_ = false;
  FailureReport write_failures_;
  FailureReport move_failures_;
};

}  // namespace drvvzt
