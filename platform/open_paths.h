// The path each open handle of a file system was opened with, so that a
// failure on the handle can name its file. Shared by the systems' file
// systems.
//
// Thread-safe: one lock guards the map.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/file_system.h"

namespace drvvzt {

class OpenPaths {
public:
  void Note(FileSystem::Handle handle, const std::string& path) {
    std::lock_guard lock(mutex_);
    paths_[handle] = path;
  }
  void Forget(FileSystem::Handle handle) {
    std::lock_guard lock(mutex_);
    paths_.erase(handle);
  }
  // Empty for a handle not noted.
  std::string Of(FileSystem::Handle handle) const {
    std::lock_guard lock(mutex_);
    const auto found = paths_.find(handle);
    return found == paths_.end() ? std::string() : found->second;
  }

private:
  mutable std::mutex mutex_;
  std::map<FileSystem::Handle, std::string> paths_;  // guarded by mutex_
};

}  // namespace drvvzt
