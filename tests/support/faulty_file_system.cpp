// A file system that fails on request; see faulty_file_system.h.
#include "tests/support/faulty_file_system.h"

namespace drvvzt::testing {

void FaultyFileSystem::FailNth(const std::string& op, int nth, ErrorKind kind, const std::string& under) {
  std::lock_guard lock(mutex_);
  // seen starts at 0, so nth counts only calls made after this point.
  faults_.push_back(Fault{op, under, false, nth, kind, 0});
}

void FaultyFileSystem::FailOn(const std::string& op, ErrorKind kind, const std::string& path) {
  std::lock_guard lock(mutex_);
  faults_.push_back(Fault{op, path, true, 0, kind, 0});
}

void FaultyFileSystem::FailEvery(const std::string& op, ErrorKind kind, const std::string& under) {
  // nth 0 means every matching call.
  FailNth(op, 0, kind, under);
}

void FaultyFileSystem::Heal() {
  std::lock_guard lock(mutex_);
  // Faults go, but the call counts in calls_ are kept.
  faults_.clear();
}

int FaultyFileSystem::Calls(const std::string& op) const {
  std::lock_guard lock(mutex_);
  const auto it = calls_.find(op);
  return it == calls_.end() ? 0 : it->second;
}

SysError FaultyFileSystem::Fails(const std::string& op, const std::string& path) {
  std::lock_guard lock(mutex_);
  // Counted whether or not the call then fails.
  ++calls_[op];
  ErrorKind kind = ErrorKind::kNone;
  // Each matching fault counts the call even after an earlier fault has chosen the error, so every
  // nth stays accurate; the first match wins. With FailNth("write", 2, kind, "/a"), writes to /a/x
  // pass, fail, then pass.
  for (Fault& fault : faults_) {
    const bool matches =
        fault.exact ? path == fault.under : path.compare(0, fault.under.size(), fault.under) == 0;
    if (fault.op != op || !matches) continue;
    ++fault.seen;
    if (kind == ErrorKind::kNone && (fault.nth == 0 || fault.seen == fault.nth)) kind = fault.kind;
  }
  if (kind == ErrorKind::kNone) return {};
  return SysError::Of(kind, op, path);
}

std::string FaultyFileSystem::PathOf(Handle handle) const {
  std::lock_guard lock(mutex_);
  const auto it = open_paths_.find(handle);
  // An unknown handle gives "", which only faults with an empty prefix match.
  return it == open_paths_.end() ? std::string() : it->second;
}

SysError FaultyFileSystem::Open(const std::string& path, Access access, Handle& handle) {
  if (SysError error = Fails("open", path); !error.ok()) return error;
  SysError error = inner_.Open(path, access, handle);
  if (error.ok()) {
    std::lock_guard lock(mutex_);
    // Recorded only for a real open, so handle calls can be matched by path.
    open_paths_[handle] = path;
  }
  return error;
}

SysError FaultyFileSystem::Read(Handle handle, std::span<std::uint8_t> into, std::size_t& got) {
  // Zeroed so a failed read reports no bytes.
  got = 0;
  if (SysError error = Fails("read", PathOf(handle)); !error.ok()) return error;
  return inner_.Read(handle, into, got);
}

SysError FaultyFileSystem::Write(Handle handle, std::span<const std::uint8_t> data, std::size_t& written) {
  written = 0;
  if (SysError error = Fails("write", PathOf(handle)); !error.ok()) return error;
  return inner_.Write(handle, data, written);
}

SysError FaultyFileSystem::Flush(Handle handle) {
  if (SysError error = Fails("fsync", PathOf(handle)); !error.ok()) return error;
  return inner_.Flush(handle);
}

SysError FaultyFileSystem::SetPermissions(Handle handle, std::uint32_t permissions) {
  if (SysError error = Fails("fchmod", PathOf(handle)); !error.ok()) return error;
  return inner_.SetPermissions(handle, permissions);
}

SysError FaultyFileSystem::Close(Handle handle) {
  // Taken first, since the entry is erased below.
  const std::string path = PathOf(handle);
  SysError failure = Fails("close", path);
  // The inner close runs even when a failure is due, and the injected error wins over the real
  // one.
  SysError error = inner_.Close(handle);
  {
    std::lock_guard lock(mutex_);
    open_paths_.erase(handle);
  }
  return failure.ok() ? error : failure;
}

SysError FaultyFileSystem::Stat(const std::string& path, FileInfo& info) {
  if (SysError error = Fails("stat", path); !error.ok()) return error;
  return inner_.Stat(path, info);
}

SysError FaultyFileSystem::Link(const std::string& from, const std::string& to) {
  // Matched against the source path only.
  if (SysError error = Fails("link", from); !error.ok()) return error;
  return inner_.Link(from, to);
}

SysError FaultyFileSystem::Rename(const std::string& from, const std::string& to) {
  if (SysError error = Fails("rename", from); !error.ok()) return error;
  return inner_.Rename(from, to);
}

SysError FaultyFileSystem::Remove(const std::string& path) {
  if (SysError error = Fails("unlink", path); !error.ok()) return error;
  return inner_.Remove(path);
}

SysError FaultyFileSystem::MakeDirectory(const std::string& path) {
  if (SysError error = Fails("mkdir", path); !error.ok()) return error;
  return inner_.MakeDirectory(path);
}

SysError FaultyFileSystem::SyncDirectory(const std::string& dir) {
  // An empty directory path is matched as ".".
  if (SysError error = Fails("fsync", dir.empty() ? "." : dir); !error.ok()) return error;
  return inner_.SyncDirectory(dir);
}

SysError FaultyFileSystem::List(const std::string& dir, std::vector<DirEntry>& entries) {
  // Cleared first so that a failed List leaves no entries.
  entries.clear();
  if (SysError error = Fails("opendir", dir.empty() ? "." : dir); !error.ok()) return error;
  return inner_.List(dir, entries);
}

}  // namespace drvvzt::testing
