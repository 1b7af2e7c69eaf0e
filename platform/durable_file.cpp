// The durable file helpers, over a FileSystem.
#include "platform/durable_file.h"

#include <atomic>

#include "platform/diagnostics.h"
#include "platform/process.h"

namespace drvvzt {
namespace {

using Handle = FileSystem::Handle;

SysError WriteAll(FileSystem& fs, Handle handle, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    std::size_t written = 0;
    if (SysError error = fs.Write(handle, bytes, written); !error.ok()) return error;
    bytes = bytes.subspan(written);
  }
  return {};
}

// Closes after an earlier failure, which stays the one reported.
void CloseAfterFailure(FileSystem& fs, Handle handle) { (void)fs.Close(handle); }

// Removes what a failed write left; the failure that led here is the one
// reported, and a leftover temporary name is harmless.
void RemoveAfterFailure(FileSystem& fs, const std::string& path) { (void)fs.Remove(path); }

std::string TempNameFor(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  return path + ".tmp" + std::to_string(CurrentProcessId()) + "_" + std::to_string(counter.fetch_add(1));
}

// Writes, optionally gives the permission bits and flushes an open new file,
// then closes it; the file is removed again when any of it fails.
SysError FinishNewFile(FileSystem& fs, Handle handle, const std::string& path,
                       std::span<const std::uint8_t> bytes, std::optional<std::uint32_t> permissions) {
  SysError error = WriteAll(fs, handle, bytes);
  if (error.ok() && permissions) error = fs.SetPermissions(handle, *permissions);
  if (error.ok()) error = fs.Flush(handle);
  if (error.ok()) {
    error = fs.Close(handle);
  } else {
    CloseAfterFailure(fs, handle);
  }
  if (!error.ok()) RemoveAfterFailure(fs, path);
  return error;
}

std::span<const std::uint8_t> BytesOf(std::string_view text) {
  return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace

SysError ReadWholeFile(FileSystem& fs, const std::string& path, std::string& content) {
  content.clear();
  Handle handle = 0;
  if (SysError error = fs.Open(path, FileSystem::Access::kRead, handle); !error.ok()) return error;
  std::uint8_t buffer[8192];
  for (;;) {
    std::size_t got = 0;
    if (SysError error = fs.Read(handle, buffer, got); !error.ok()) {
      CloseAfterFailure(fs, handle);
      content.clear();
      return error;
    }
    if (got == 0) break;
    content.append(reinterpret_cast<const char*>(buffer), got);
  }
  (void)fs.Close(handle);  // read-only: nothing can be lost at close
  return {};
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::string content;
  if (!ReadWholeFile(SystemFileSystem(), path, content).ok()) return std::nullopt;
  return content;
}

SysError AppendToFile(FileSystem& fs, const std::string& path, std::span<const std::uint8_t> bytes) {
  Handle handle = 0;
  if (SysError error = fs.Open(path, FileSystem::Access::kAppend, handle); !error.ok()) return error;
  if (SysError error = WriteAll(fs, handle, bytes); !error.ok()) {
    CloseAfterFailure(fs, handle);
    return error;
  }
  return fs.Close(handle);
}

bool AppendToFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  return AppendToFile(SystemFileSystem(), path, bytes).ok();
}

bool AppendToFile(const std::string& path, std::string_view text) { return AppendToFile(path, BytesOf(text)); }

SysError WriteNewFileDurably(FileSystem& fs, const std::string& path, std::span<const std::uint8_t> bytes) {
  Handle handle = 0;
  if (SysError error = fs.Open(path, FileSystem::Access::kCreateNew, handle); !error.ok()) return error;
  return FinishNewFile(fs, handle, path, bytes, std::nullopt);
}

bool WriteNewFileDurably(const std::string& path, std::span<const std::uint8_t> bytes) {
  return WriteNewFileDurably(SystemFileSystem(), path, bytes).ok();
}

SysError ReplaceFileAtomically(FileSystem& fs, const std::string& path, std::string_view content) {
  FileInfo original;
  std::optional<std::uint32_t> permissions;
  if (fs.Stat(path, original).ok() && original.permissions != 0) permissions = original.permissions;
  const std::string temp = TempNameFor(path);
  Handle handle = 0;
  if (SysError error = fs.Open(temp, FileSystem::Access::kCreateNew, handle); !error.ok()) return error;
  if (SysError error = FinishNewFile(fs, handle, temp, BytesOf(content), permissions); !error.ok()) return error;
  if (SysError error = fs.Rename(temp, path); !error.ok()) {
    RemoveAfterFailure(fs, temp);
    return error;
  }
  // The new content is in place for every reader; only its survival of a
  // power cut is weaker, which is worth a line, not a failure.
  if (SysError synced = fs.SyncDirectory(DirectoryOf(path)); !synced.ok()) {
    Report(Severity::kWarning, path + " may be the old version after a power cut: " + synced.Text());
  }
  return {};
}

bool ReplaceFileAtomically(const std::string& path, std::string_view content) {
  return ReplaceFileAtomically(SystemFileSystem(), path, content).ok();
}

LinkResult RenameNoReplace(FileSystem& fs, const std::string& from, const std::string& to, SysError& error) {
  // A second name refuses an existing target, which is exactly the no-replace
  // rename needed, and works on every local file system.
  if (SysError linked = fs.Link(from, to); !linked.ok()) {
    if (linked.Is(ErrorKind::kExists)) return LinkResult::kNameTaken;
    error = linked;
    return LinkResult::kFailed;
  }
  if (SysError removed = fs.Remove(from); !removed.ok()) {
    // Both names point at the one file: drop the new name so that the record
    // is not sent twice, and report the failure.
    error = removed;
    RemoveAfterFailure(fs, to);
    return LinkResult::kFailed;
  }
  return LinkResult::kLinked;
}

SysError SyncDirectory(FileSystem& fs, const std::string& dir) { return fs.SyncDirectory(dir); }

SysError EnsureDirectory(FileSystem& fs, const std::string& dir) {
  if (dir.empty()) return {};
  FileInfo info;
  if (fs.Stat(dir, info).ok()) {
    if (info.kind == FileKind::kDirectory) return {};
    return SysError::Of(ErrorKind::kNotDirectory, "mkdir", dir);
  }
  const std::string parent = DirectoryOf(dir);
  if (!parent.empty() && parent != dir) {
    if (SysError error = EnsureDirectory(fs, parent); !error.ok()) return error;
  }
  if (SysError made = fs.MakeDirectory(dir); !made.ok()) {
    if (made.Is(ErrorKind::kExists)) return {};  // made by someone else meanwhile
    return made;
  }
  // The new directory is a name in its parent: without this flush a power
  // cut may take it, and every file written into it with it.
  return fs.SyncDirectory(parent);
}

bool EnsureDirectory(const std::string& dir) { return EnsureDirectory(SystemFileSystem(), dir).ok(); }

SysError ListFiles(FileSystem& fs, const std::string& dir, std::vector<std::string>& names) {
  names.clear();
  std::vector<DirEntry> entries;
  if (SysError error = fs.List(dir, entries); !error.ok()) return error;
  const std::string prefix = dir.empty() ? "" : dir + "/";
  for (DirEntry& entry : entries) {
    if (entry.kind == FileKind::kUnknown) {
      // A file removed since the listing saw it is simply left out.
      FileInfo info;
      if (!fs.Stat(prefix + entry.name, info).ok() || info.kind != FileKind::kFile) continue;
    } else if (entry.kind != FileKind::kFile) {
      continue;
    }
    names.push_back(std::move(entry.name));
  }
  return {};
}

std::optional<std::vector<std::string>> ListFiles(const std::string& dir) {
  std::vector<std::string> names;
  if (!ListFiles(SystemFileSystem(), dir, names).ok()) return std::nullopt;
  return names;
}

SysError RemoveFile(FileSystem& fs, const std::string& path) {
  if (SysError error = fs.Remove(path); !error.ok() && !error.Is(ErrorKind::kNotFound)) return error;
  return {};
}

bool RemoveFile(const std::string& path) { return RemoveFile(SystemFileSystem(), path).ok(); }

}  // namespace drvvzt
