// A log file that never grows past a bound: lines are appended to it, and a
// line that would take it past max_bytes first moves it to the same name with
// ".1" added (replacing the one moved there before), so at most about twice
// max_bytes are kept, the newest lines in the file itself. A service's
// standard-error lines go to one (drvvzt-service.log): a service has no
// console and no journal, and a log that grows until the disk is full would
// take the spool's room.
//
// Each line is appended with its own open and close, as error.txt is: the
// file is never held open, so an administrator may read, move or delete it
// at any time. A line that cannot be written is dropped: there is nowhere
// left to say so.
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace drvvzt {

class BoundedLogFile {
public:
  BoundedLogFile(std::string path, std::uint64_t max_bytes, FileSystem& fs = SystemFileSystem());

  // Appends the bytes of one line, line end included.
  void Append(std::string_view line);

  const std::string& Path() const { return path_; }
  // Where the older lines go: Path() + ".1".
  std::string OlderPath() const { return path_ + ".1"; }

private:
  const std::string path_;
  const std::uint64_t max_bytes_;
  FileSystem& fs_;
  std::mutex mutex_;
};

}  // namespace drvvzt
