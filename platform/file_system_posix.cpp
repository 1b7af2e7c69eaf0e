// The file system on POSIX: open(2), fsync(2), link(2) and their kin. EINTR
// is retried through RetryEintr only.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_system.h"
#include "platform/open_paths.h"
#include "platform/retry_eintr.h"

namespace drvvzt {
namespace {

using platform_detail::RetryEintr;

// The failure of the call just made; errno is read before anything can
// allocate and overwrite it.
SysError Failed(const char* call, const std::string& path) {
  const int saved = errno;
  return SysError::Of(saved, call, path);
}

// open(2) fails on an empty path, so "" (the current directory, as the header allows) is turned
// into "."; any other path passes through unchanged.
std::string DirectoryName(const std::string& dir) { return dir.empty() ? "." : dir; }

// stat(2) follows symbolic links, so a link reports what it leads to; sockets, FIFOs and devices
// fall to kOther.
FileKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kFile;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  return FileKind::kOther;
}

// Some file systems leave d_type as DT_UNKNOWN, which maps to kUnknown so the caller asks Stat();
// DT_LNK and the rest become kOther.
FileKind KindOfDirent(unsigned char d_type) {
  switch (d_type) {
    case DT_REG: return FileKind::kFile;
    case DT_DIR: return FileKind::kDirectory;
    case DT_UNKNOWN: return FileKind::kUnknown;
    default: return FileKind::kOther;
  }
}

class Posix final : public FileSystem {
public:
  // O_CLOEXEC keeps each descriptor out of programs started by exec; the mode 0644 matters only
  // when O_CREAT makes the file, and the umask is taken off it.
  SysError Open(const std::string& path, Access access, Handle& handle) override {
    int flags = O_CLOEXEC;
    switch (access) {
      case Access::kRead: flags |= O_RDONLY; break;
      // O_EXCL together with O_CREAT makes open fail with EEXIST when the name is taken, instead
      // of opening the existing file.
      case Access::kCreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
      case Access::kAppend: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    }
    const int fd = RetryEintr([&] { return ::open(path.c_str(), flags, 0644); });
    if (fd < 0) return Failed("open", path);
    handle = fd;
    // The path is recorded against the descriptor so that a later failing read, write or fsync can
    // name the file; Close forgets it.
    open_paths_.Note(fd, path);
    return {};
  }
  SysError Read(Handle handle, std::span<std::uint8_t> into, std::size_t& got) override {
    got = 0;
    const ssize_t n = RetryEintr([&] { return ::read(Fd(handle), into.data(), into.size()); });
    if (n < 0) return Failed("read", PathOf(handle));
    got = static_cast<std::size_t>(n);
    return {};
  }
  SysError Write(Handle handle, std::span<const std::uint8_t> data, std::size_t& written) override {
    written = 0;
    // write(2) may take fewer bytes than given; `written` tells the caller where to go on with the
    // rest.
    const ssize_t n = RetryEintr([&] { return ::write(Fd(handle), data.data(), data.size()); });
    if (n < 0) return Failed("write", PathOf(handle));
    written = static_cast<std::size_t>(n);
    return {};
  }
  SysError Flush(Handle handle) override {
    if (RetryEintr([&] { return ::fsync(Fd(handle)); }) != 0) return Failed("fsync", PathOf(handle));
    return {};
  }
  SysError SetPermissions(Handle handle, std::uint32_t permissions) override {
    // Only the low twelve bits (permissions, setuid, setgid, sticky) reach fchmod; 0100644, for
    // example, becomes 0644.
    if (::fchmod(Fd(handle), static_cast<mode_t>(permissions & 07777)) != 0) {
      return Failed("fchmod", PathOf(handle));
    }
    return {};
  }
  SysError Close(Handle handle) override {
    // The path is copied before Forget drops it, so a failing close can still name its file.
    const std::string path = PathOf(handle);
    open_paths_.Forget(handle);
    // Not retried on EINTR: on Linux the descriptor is released anyway, and a
    // second close could hit a descriptor another thread has just opened.
    if (::close(Fd(handle)) != 0 && errno != EINTR) return Failed("close", path);
    return {};
  }
  SysError Stat(const std::string& path, FileInfo& info) override {
    struct stat raw {};
    if (::stat(path.c_str(), &raw) != 0) return Failed("stat", path);
    info.kind = KindOfMode(raw.st_mode);
    info.size = static_cast<std::uint64_t>(raw.st_size);
    // Whole seconds times 10^9 plus the nanoseconds: 1.5 s after the epoch gives 1500000000.
    info.modified_ns = static_cast<std::int64_t>(raw.st_mtim.tv_sec) * 1000000000 + raw.st_mtim.tv_nsec;
    info.links = static_cast<std::uint32_t>(raw.st_nlink);
    // Masking with 07777 drops the file-type bits that KindOfMode has already read.
    info.permissions = static_cast<std::uint32_t>(raw.st_mode & 07777);
    return {};
  }
  SysError Link(const std::string& from, const std::string& to) override {
    // link(2) fails with EEXIST rather than replace `to`; the error names `from`.
    if (::link(from.c_str(), to.c_str()) != 0) return Failed("link", from);
    return {};
  }
  SysError Rename(const std::string& from, const std::string& to) override {
    // rename(2) replaces an existing `to` in one step, so no moment is left without the name.
    if (::rename(from.c_str(), to.c_str()) != 0) return Failed("rename", from);
    return {};
  }
  SysError Remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return Failed("unlink", path);
    return {};
  }
  SysError MakeDirectory(const std::string& path) override {
    if (::mkdir(path.c_str(), 0755) != 0) return Failed("mkdir", path);
    return {};
  }
  SysError SyncDirectory(const std::string& dir) override {
    const std::string name = DirectoryName(dir);
    // O_DIRECTORY makes the open fail when the name is no directory; fsync on the directory's
    // descriptor writes its entries out.
    const int fd = RetryEintr([&] { return ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) return Failed("open", name);
    SysError error;
    if (RetryEintr([&] { return ::fsync(fd); }) != 0) error = Failed("fsync", name);
    ::close(fd);  // read-only: nothing can be lost at close
    return error;
  }
  SysError List(const std::string& dir, std::vector<DirEntry>& entries) override {
    entries.clear();
    const std::string name = DirectoryName(dir);
    DIR* handle = ::opendir(name.c_str());
    if (handle == nullptr) return Failed("opendir", name);
    SysError error;
    for (;;) {
      // readdir returns nullptr both at the end and on failure; clearing errno before each call is
      // the only way to tell them apart.
      errno = 0;
      const dirent* raw = ::readdir(handle);
      if (raw == nullptr) {
        if (errno != 0) error = Failed("readdir", name);
        break;
      }
      if (std::strcmp(raw->d_name, ".") == 0 || std::strcmp(raw->d_name, "..") == 0) continue;
      entries.push_back(DirEntry{raw->d_name, KindOfDirent(raw->d_type)});
    }
    ::closedir(handle);
    // On failure the entries read so far are dropped, so the caller never gets half a listing.
    if (!error.ok()) entries.clear();
    return error;
  }

private:
  // The Handle holds the int descriptor that Open widened to intptr_t, so narrowing it back gives
  // the same value.
  static int Fd(Handle handle) { return static_cast<int>(handle); }
  std::string PathOf(Handle handle) const { return open_paths_.Of(handle); }

  OpenPaths open_paths_;
};

}  // namespace

FileSystem& SystemFileSystem() {
  // A function-local static is built once, even when the first calls come from several threads;
  // every caller shares it and its open_paths_.
  static Posix posix;
  return posix;
}

}  // namespace drvvzt
