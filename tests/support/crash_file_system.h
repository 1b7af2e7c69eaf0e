// A file system in memory that knows what a power cut keeps. Besides the live
// view every call sees, it keeps the durable image under the strict POSIX
// rules:
//  - a file's data survives as of its last Flush() (fsync); data written
//    after it may survive in part, any prefix of it: AfterPowerCut() takes
//    the prefix a test asks for, by default the worst, none of it;
//  - a name (a file created, a link, a rename, a removal, a new directory)
//    survives as of the last SyncDirectory() of the directory holding it;
//    until then the directory's earlier names are what a power cut leaves;
//  - a file no surviving name leads to is gone.
//
// It counts every call, and can stop the world at call k: from the k-th call
// on, every call fails (kIo, "the power went") and changes nothing, as if the
// machine had died there. AfterPowerCut() then gives the disk a restart finds.
//
// Paths are absolute ("/work/spool/5265C00.dd8"); a relative one, "" for the
// current directory included, is taken below "/". The root always exists.
// Modification times come from a clock of its own that moves one millisecond
// with every change, so "oldest first" is the order of writing.
//
// Thread-safe: one mutex guards everything.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace drvvzt::testing {

class CrashFileSystem final : public FileSystem {
public:
  // What survives of the data written to a file after its last flush.
  enum class Unflushed {
    kNothing,         // the worst for a file's completeness: all of it is lost
    kAllButLastByte,  // a torn write: all but its last byte reached the disk
  };

  CrashFileSystem();

  // Calls made so far (failed ones included).
  std::uint64_t Operations() const;
  // The k-th call from now on (1: the very next one) and every later call fail.
  void CrashAt(std::uint64_t k);
  bool Crashed() const;

  // The disk as a power cut at this moment leaves it, as a fresh file system
  // (its live view and its durable image are that disk).
  std::unique_ptr<CrashFileSystem> AfterPowerCut(Unflushed unflushed = Unflushed::kNothing) const;

  // For setting up and inspecting a test's disk; not counted, never failing.
  // PutDurable makes the directories and the file, all durable.
  void PutDurable(const std::string& path, const std::string& bytes);
  std::optional<std::string> Content(const std::string& path) const;
  // The names in a directory, sorted; none when it does not exist.
  std::vector<std::string> Names(const std::string& dir) const;

  SysError Open(const std::string& path, Access access, Handle& handle) override;
  SysError Read(Handle handle, std::span<std::uint8_t> into, std::size_t& got) override;
  SysError Write(Handle handle, std::span<const std::uint8_t> data, std::size_t& written) override;
  SysError Flush(Handle handle) override;
  SysError SetPermissions(Handle handle, std::uint32_t permissions) override;
  SysError Close(Handle handle) override;
  SysError Stat(const std::string& path, FileInfo& info) override;
  SysError Link(const std::string& from, const std::string& to) override;
  SysError Rename(const std::string& from, const std::string& to) override;
  SysError Remove(const std::string& path) override;
  SysError MakeDirectory(const std::string& path) override;
  SysError SyncDirectory(const std::string& dir) override;
  SysError List(const std::string& dir, std::vector<DirEntry>& entries) override;

private:
  using Inode = std::uint64_t;
  struct Node {
    bool directory = false;
    std::string data;          // live content
    std::string durable_data;  // content as of the last flush
    std::map<std::string, Inode> entries;          // live names (directories)
    std::map<std::string, Inode> durable_entries;  // names as of the last directory flush
    std::int64_t modified_ns = 0;
    std::uint32_t permissions = 0644;
  };
  struct OpenFile {
    Inode inode = 0;
    std::string path;
    std::size_t position = 0;  // for reading
    bool writable = false;
  };
  struct Resolved {
    Inode parent = 0;  // 0: the parent does not exist
    std::string name;
    std::optional<Inode> inode;
  };

  // Counts the call; the power-cut failure once the world has stopped.
  SysError Count(const char* call, const std::string& path);
  static std::string Normal(const std::string& path);
  Resolved Resolve(const std::string& path) const;
  std::optional<Inode> Find(const std::string& path) const;
  Inode NewNode(bool directory);
  std::uint32_t Links(Inode inode) const;
  void Touch(Node& node) { node.modified_ns = (clock_ms_ += 1) * 1000000; }
  void CopyDurable(const CrashFileSystem& from, Inode from_inode, Inode to_inode, Unflushed unflushed);

  mutable std::mutex mutex_;
  std::map<Inode, Node> nodes_;
  Inode next_inode_ = 2;  // 1 is the root
  std::map<Handle, OpenFile> open_;
  Handle next_handle_ = 1;
  std::uint64_t operations_ = 0;
  std::optional<std::uint64_t> crash_at_;  // the call that finds the power gone
  std::int64_t clock_ms_ = 1'700'000'000'000;
};

}  // namespace drvvzt::testing
