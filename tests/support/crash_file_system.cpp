// A file system in memory with a durable image; see crash_file_system.h.
#include "tests/support/crash_file_system.h"

#include <algorithm>

namespace drvvzt::testing {
namespace {

// What Open leaves in `handle` when it fails, set before the failure is known.
constexpr FileSystem::Handle kNoHandle = 0;

// Splits on '/' and drops empty and "." parts: "/a//./b/" and "a/b" both give {"a", "b"}, "" gives
// nothing, and ".." stays an ordinary name.
std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The `<=` visits the text after the last slash even when it runs to the end; the npos break
  // then stops the loop.
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > start && path.compare(start, end - start, ".") != 0) parts.push_back(path.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

}  // namespace

// Inode 1 is the root; Resolve uses parent 0 to mean that no directory holds the last part.
CrashFileSystem::CrashFileSystem() { nodes_[1].directory = true; }

// Counts every call that went through Count, failed ones included, so a test can measure a run and
// then crash it at each step.
std::uint64_t CrashFileSystem::Operations() const {
  std::lock_guard lock(mutex_);
  return operations_;
}

// Count adds one before comparing. From operations_ = 10, k = 1 sets the mark at 11, so the very
// next call fails; k = 0 makes that call fail too.
void CrashFileSystem::CrashAt(std::uint64_t k) {
  std::lock_guard lock(mutex_);
  crash_at_ = operations_ + k;
}

// True once the counted calls reach the mark; after CrashAt(0) that holds at once.
bool CrashFileSystem::Crashed() const {
  std::lock_guard lock(mutex_);
  return crash_at_ && operations_ >= *crash_at_;
}

// Called under mutex_ at the start of each call, before any change except Close's release of its
// handle. Past the mark every call fails with kIo and changes nothing, as if the power had gone.
SysError CrashFileSystem::Count(const char* call, const std::string& path) {
  ++operations_;
  if (crash_at_ && operations_ >= *crash_at_) return SysError::Of(ErrorKind::kIo, call, path);
  return {};
}

// Gives the absolute form used in error texts: "a//./b" and "/a/b/" both become "/a/b", and ""
// becomes "/".
std::string CrashFileSystem::Normal(const std::string& path) {
  std::string normal = "/";
  for (const std::string& part : Split(path)) {
    if (normal.size() > 1) normal += '/';
    normal += part;
  }
  return normal;
}

// Walks every part but the last through directories; a missing or non-directory step returns
// parent 0 and no inode. Otherwise parent and name are set, plus the inode when the name exists,
// so callers can tell "absent but creatable" from "unreachable". The empty path resolves to the
// root with parent 0.
CrashFileSystem::Resolved CrashFileSystem::Resolve(const std::string& path) const {
  const std::vector<std::string> parts = Split(path);
  Resolved resolved;
  if (parts.empty()) {
    resolved.inode = 1;
    return resolved;
  }
  Inode at = 1;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const Node& node = nodes_.at(at);
    const auto next = node.entries.find(parts[i]);
    if (!node.directory || next == node.entries.end()) return resolved;
    at = next->second;
  }
  const Node& parent = nodes_.at(at);
  if (!parent.directory) return resolved;
  resolved.parent = at;
  resolved.name = parts.back();
  const auto found = parent.entries.find(resolved.name);
  if (found != parent.entries.end()) resolved.inode = found->second;
  return resolved;
}

std::optional<CrashFileSystem::Inode> CrashFileSystem::Find(const std::string& path) const {
  return Resolve(path).inode;
}

// Ids only grow and nodes are never erased, so the node of a removed name stays readable through
// handles already open.
CrashFileSystem::Inode CrashFileSystem::NewNode(bool directory) {
  const Inode inode = next_inode_++;
  Node& node = nodes_[inode];
  node.directory = directory;
  Touch(node);
  return inode;
}

// Counts the live directory entries that name `inode`, across every node; the root, which no entry
// names, gets 0.
std::uint32_t CrashFileSystem::Links(Inode inode) const {
  std::uint32_t links = 0;
  for (const auto& [id, node] : nodes_) {
    for (const auto& [name, target] : node.entries) {
      if (target == inode) ++links;
    }
  }
  return links;
}

// ---- The calls ----------------------------------------------------------------------

SysError CrashFileSystem::Open(const std::string& path, Access access, Handle& handle) {
  std::lock_guard lock(mutex_);
  handle = kNoHandle;
  // Counted before the path is checked, so a bad path still spends an operation and fails as kIo
  // past the mark.
  if (SysError error = Count("open", path); !error.ok()) return error;
  const Resolved resolved = Resolve(path);
  // Parent 0 with no inode means a step of the path is missing or is a file. The empty path
  // resolves to the root and fails at the kIsDirectory check below.
  if (resolved.parent == 0 && !resolved.inode) return SysError::Of(ErrorKind::kNotFound, "open", path);
  std::optional<Inode> inode = resolved.inode;
  switch (access) {
    case Access::kRead:
      if (!inode) return SysError::Of(ErrorKind::kNotFound, "open", path);
      break;
    case Access::kCreateNew:
      if (inode) return SysError::Of(ErrorKind::kExists, "open", path);
      // The new name goes into the live entries only; until SyncDirectory runs on its parent, a
      // power cut loses it.
      inode = NewNode(false);
      nodes_.at(resolved.parent).entries[resolved.name] = *inode;
      break;
    // kAppend opens an existing file or makes one; position stays 0, but Write appends at the end
    // whatever the position.
    case Access::kAppend:
      if (!inode) {
        inode = NewNode(false);
        nodes_.at(resolved.parent).entries[resolved.name] = *inode;
      }
      break;
  }
  // Only a node that already existed can be a directory here, since the ones made above are files.
  if (nodes_.at(*inode).directory) return SysError::Of(ErrorKind::kIsDirectory, "open", path);
  handle = next_handle_++;
  // Starts at position 0 and is writable for every access but kRead; the path is kept in normal
  // form for error texts.
  open_[handle] = OpenFile{*inode, Normal(path), 0, access != Access::kRead};
  return {};
}

SysError CrashFileSystem::Read(Handle handle, std::span<std::uint8_t> into, std::size_t& got) {
  std::lock_guard lock(mutex_);
  got = 0;
  const auto file = open_.find(handle);
  // An unknown handle still counts, with an empty path in its error.
  const std::string path = file == open_.end() ? std::string() : file->second.path;
  if (SysError error = Count("read", path); !error.ok()) return error;
  if (file == open_.end()) return SysError::Of(ErrorKind::kInvalid, "read", path);
  const std::string& data = nodes_.at(file->second.inode).data;
  // With 10 bytes, position 4 and 8 bytes asked, got = min(8, 6) = 6 and the position becomes 10;
  // the next read gets 0, the end.
  const std::size_t at = std::min(file->second.position, data.size());
  got = std::min(into.size(), data.size() - at);
  std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), got, into.begin());
  file->second.position = at + got;
  return {};
}

SysError CrashFileSystem::Write(Handle handle, std::span<const std::uint8_t> data, std::size_t& written) {
  std::lock_guard lock(mutex_);
  written = 0;
  const auto file = open_.find(handle);
  const std::string path = file == open_.end() ? std::string() : file->second.path;
  if (SysError error = Count("write", path); !error.ok()) return error;
  if (file == open_.end() || !file->second.writable) return SysError::Of(ErrorKind::kInvalid, "write", path);
  Node& node = nodes_.at(file->second.inode);
  // Appends to the live data only; durable_data stays behind until Flush, which is what a power
  // cut tests.
  node.data.append(reinterpret_cast<const char*>(data.data()), data.size());
  Touch(node);
  written = data.size();
  return {};
}

SysError CrashFileSystem::Flush(Handle handle) {
  std::lock_guard lock(mutex_);
  const auto file = open_.find(handle);
  const std::string path = file == open_.end() ? std::string() : file->second.path;
  if (SysError error = Count("fsync", path); !error.ok()) return error;
  if (file == open_.end()) return SysError::Of(ErrorKind::kInvalid, "fsync", path);
  Node& node = nodes_.at(file->second.inode);
  // Everything written so far becomes what AfterPowerCut keeps; the names that lead to the file
  // need SyncDirectory as well.
  node.durable_data = node.data;
  return {};
}

SysError CrashFileSystem::SetPermissions(Handle handle, std::uint32_t permissions) {
  std::lock_guard lock(mutex_);
  const auto file = open_.find(handle);
  const std::string path = file == open_.end() ? std::string() : file->second.path;
  if (SysError error = Count("fchmod", path); !error.ok()) return error;
  if (file == open_.end()) return SysError::Of(ErrorKind::kInvalid, "fchmod", path);
  // Permissions have no durable copy: a power cut keeps whatever is set here.
  nodes_.at(file->second.inode).permissions = permissions;
  return {};
}

SysError CrashFileSystem::Close(Handle handle) {
  std::lock_guard lock(mutex_);
  const auto file = open_.find(handle);
  const std::string path = file == open_.end() ? std::string() : file->second.path;
  if (file != open_.end()) open_.erase(file);  // released even when the power is gone
  // Counted after the erase, so a close past the mark still frees the handle yet reports kIo.
  return Count("close", path);
}

SysError CrashFileSystem::Stat(const std::string& path, FileInfo& info) {
  std::lock_guard lock(mutex_);
  if (SysError error = Count("stat", path); !error.ok()) return error;
  const std::optional<Inode> inode = Find(path);
  if (!inode) return SysError::Of(ErrorKind::kNotFound, "stat", path);
  const Node& node = nodes_.at(*inode);
  info.kind = node.directory ? FileKind::kDirectory : FileKind::kFile;
  // Size and modification time describe the live data, not what a power cut would keep.
  info.size = node.data.size();
  info.modified_ns = node.modified_ns;
  info.links = Links(*inode);
  info.permissions = node.permissions;
  return {};
}

SysError CrashFileSystem::Link(const std::string& from, const std::string& to) {
  std::lock_guard lock(mutex_);
  if (SysError error = Count("link", from); !error.ok()) return error;
  const std::optional<Inode> source = Find(from);
  if (!source) return SysError::Of(ErrorKind::kNotFound, "link", from);
  if (nodes_.at(*source).directory) return SysError::Of(ErrorKind::kNotPermitted, "link", from);
  const Resolved target = Resolve(to);
  if (target.parent == 0) return SysError::Of(ErrorKind::kNotFound, "link", from);
  if (target.inode) return SysError::Of(ErrorKind::kExists, "link", from);
  // A second live name for the same inode. Both names share one data and one durable image, and
  // Links counts both.
  nodes_.at(target.parent).entries[target.name] = *source;
  return {};
}

SysError CrashFileSystem::Rename(const std::string& from, const std::string& to) {
  std::lock_guard lock(mutex_);
  if (SysError error = Count("rename", from); !error.ok()) return error;
  // Both paths resolve before any change. An existing target name is replaced, and renaming a path
  // onto itself erases and restores the same entry.
  const Resolved source = Resolve(from);
  const Resolved target = Resolve(to);
  if (!source.inode) return SysError::Of(ErrorKind::kNotFound, "rename", from);
  if (target.parent == 0) return SysError::Of(ErrorKind::kNotFound, "rename", from);
  // Live entries only: until both parents are synced, a power cut may keep the old name, the new
  // one, both or neither.
  nodes_.at(source.parent).entries.erase(source.name);
  nodes_.at(target.parent).entries[target.name] = *source.inode;
  return {};
}

SysError CrashFileSystem::Remove(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (SysError error = Count("unlink", path); !error.ok()) return error;
  const Resolved resolved = Resolve(path);
  if (!resolved.inode) return SysError::Of(ErrorKind::kNotFound, "unlink", path);
  if (nodes_.at(*resolved.inode).directory) return SysError::Of(ErrorKind::kIsDirectory, "unlink", path);
  // Drops the name only. The node and any open handle on it live on, and the durable entries keep
  // the name until SyncDirectory.
  nodes_.at(resolved.parent).entries.erase(resolved.name);
  return {};
}

SysError CrashFileSystem::MakeDirectory(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (SysError error = Count("mkdir", path); !error.ok()) return error;
  const Resolved resolved = Resolve(path);
  if (resolved.inode) return SysError::Of(ErrorKind::kExists, "mkdir", path);
  if (resolved.parent == 0) return SysError::Of(ErrorKind::kNotFound, "mkdir", path);
  const Inode inode = NewNode(true);
  // Like any other new name, the directory exists only in the live entries until its parent is
  // synced.
  nodes_.at(resolved.parent).entries[resolved.name] = inode;
  return {};
}

SysError CrashFileSystem::SyncDirectory(const std::string& dir) {
  std::lock_guard lock(mutex_);
  // An empty `dir` names the root, written "." in the error text.
  if (SysError error = Count("fsync", dir.empty() ? "." : dir); !error.ok()) return error;
  const std::optional<Inode> inode = Find(dir);
  if (!inode) return SysError::Of(ErrorKind::kNotFound, "open", dir);
  Node& node = nodes_.at(*inode);
  if (!node.directory) return SysError::Of(ErrorKind::kNotDirectory, "open", dir);
  // Snapshots this directory's names only; file data needs Flush, and each subdirectory needs its
  // own sync.
  node.durable_entries = node.entries;
  return {};
}

SysError CrashFileSystem::List(const std::string& dir, std::vector<DirEntry>& entries) {
  std::lock_guard lock(mutex_);
  entries.clear();
  if (SysError error = Count("opendir", dir.empty() ? "." : dir); !error.ok()) return error;
  const std::optional<Inode> inode = Find(dir);
  if (!inode) return SysError::Of(ErrorKind::kNotFound, "opendir", dir);
  const Node& node = nodes_.at(*inode);
  if (!node.directory) return SysError::Of(ErrorKind::kNotDirectory, "opendir", dir);
  // Live names in std::map order, so sorted by name.
  for (const auto& [name, target] : node.entries) {
    entries.push_back(DirEntry{name, nodes_.at(target).directory ? FileKind::kDirectory : FileKind::kFile});
  }
  return {};
}

// ---- The power cut and the test's own access -----------------------------------------

std::unique_ptr<CrashFileSystem> CrashFileSystem::AfterPowerCut(Unflushed unflushed) const {
  std::lock_guard lock(mutex_);
  auto disk = std::make_unique<CrashFileSystem>();
  // The copy is a freshly built file system: open handles are gone and inode numbers are new; only
  // the clock and the durable content carry over.
  disk->clock_ms_ = clock_ms_;
  disk->CopyDurable(*this, 1, 1, unflushed);
  return disk;
}

// Copies what survives below one directory: its durable names, each file with
// its flushed data (and as much of the rest as `unflushed` allows).
void CrashFileSystem::CopyDurable(const CrashFileSystem& from, Inode from_inode, Inode to_inode,
                                  Unflushed unflushed) {
  std::map<Inode, Inode> copied;  // hard links stay one file
  const Node& source_dir = from.nodes_.at(from_inode);
  // Only synced names survive. A name made since the last SyncDirectory is lost, and one removed
  // since then comes back, since its node was never erased.
  for (const auto& [name, source] : source_dir.durable_entries) {
    const Node& node = from.nodes_.at(source);
    Inode target = 0;
    if (const auto done = copied.find(source); done != copied.end()) {
      target = done->second;
    } else {
      target = NewNode(node.directory);
      copied[source] = target;
      Node& copy = nodes_.at(target);
      copy.modified_ns = node.modified_ns;
      copy.permissions = node.permissions;
      // A directory keeps its modification time and permissions and copies its own durable names
      // in turn.
      if (node.directory) {
        CopyDurable(from, source, target, unflushed);
      } else {
        copy.data = node.durable_data;
        // Here the live data extends the flushed data. With "ab" flushed and "abcd" written,
        // kAllButLastByte keeps "abc" as a torn write, and any other setting keeps "ab".
        const bool more = node.data.size() > node.durable_data.size() &&
                          node.data.compare(0, node.durable_data.size(), node.durable_data) == 0;
        if (more && unflushed == Unflushed::kAllButLastByte) copy.data = node.data.substr(0, node.data.size() - 1);
        // The new disk starts fully flushed, so a second cut keeps the same bytes.
        copy.durable_data = copy.data;
      }
    }
    Node& dir = nodes_.at(to_inode);
    dir.entries[name] = target;
    // Set in both live and durable entries, so a second power cut keeps the name.
    dir.durable_entries[name] = target;
  }
}

// Sets up a file as if it had been written, flushed and synced. Missing directories are made
// durable too, an existing name is replaced, and nothing is counted, so it works past the crash
// mark.
void CrashFileSystem::PutDurable(const std::string& path, const std::string& bytes) {
  std::lock_guard lock(mutex_);
  const std::vector<std::string> parts = Split(path);
  Inode at = 1;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    Node& dir = nodes_.at(at);
    const auto next = dir.entries.find(parts[i]);
    if (next != dir.entries.end()) {
      at = next->second;
      continue;
    }
    const Inode made = NewNode(true);
    nodes_.at(at).entries[parts[i]] = made;
    nodes_.at(at).durable_entries[parts[i]] = made;
    at = made;
  }
  const Inode file = NewNode(false);
  Node& node = nodes_.at(file);
  node.data = bytes;
  node.durable_data = bytes;
  nodes_.at(at).entries[parts.back()] = file;
  nodes_.at(at).durable_entries[parts.back()] = file;
}

std::optional<std::string> CrashFileSystem::Content(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const std::optional<Inode> inode = Find(path);
  if (!inode || nodes_.at(*inode).directory) return std::nullopt;
  // The live data, which may hold more than a power cut would keep; not counted as an operation.
  return nodes_.at(*inode).data;
}

std::vector<std::string> CrashFileSystem::Names(const std::string& dir) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  const std::optional<Inode> inode = Find(dir);
  // Not counted either; a missing path or a file gives no names.
  if (!inode || !nodes_.at(*inode).directory) return names;
  for (const auto& [name, target] : nodes_.at(*inode).entries) names.push_back(name);
  return names;  // std::map keeps them sorted
}

}  // namespace drvvzt::testing
