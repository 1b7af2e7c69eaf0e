// File states and read-only files on POSIX: stat(2), open(2), fstat(2),
// read(2); see file_state.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_state.h"
#include "platform/retry_eintr.h"

namespace drvvzt {
namespace {

using platform_detail::RetryEintr;

std::int64_t Nanoseconds(const struct timespec& t) {
  // Seconds scaled to nanoseconds plus the fraction: 2 s and 5 ns give 2'000'000'005.
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

FileKind KindOfMode(mode_t mode) {
  // stat and open follow links, so devices, pipes and sockets are what lands in kOther.
  if (S_ISREG(mode)) return FileKind::kFile;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  return FileKind::kOther;
}

FileState StateOf(const struct stat& st) {
  FileState state;
  state.exists = true;
  state.volume = static_cast<std::uint64_t>(st.st_dev);
  state.file_id = static_cast<std::uint64_t>(st.st_ino);
  state.kind = KindOfMode(st.st_mode);
  state.size = static_cast<std::int64_t>(st.st_size);
  state.modified_ns = Nanoseconds(st.st_mtim);
  state.changed_ns = Nanoseconds(st.st_ctim);
  return state;
}

SysError Failed(const char* call, const std::string& path) {
  // errno is taken at once, before building the error can change it.
  const int saved = errno;
  return SysError::Of(saved, call, path);
}

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

SysError StateOfFile(const std::string& path, FileState& state) {
  // Cleared first, so a failed stat leaves exists false.
  state = {};
  struct stat st {};
  if (RetryEintr([&] { return ::stat(path.c_str(), &st); }) != 0) return Failed("stat", path);
  state = StateOf(st);
  return {};
}

ReadOnlyFile::~ReadOnlyFile() { Close(); }

void ReadOnlyFile::Close() {
  // Resetting to -1 makes a second Close, from Open or the destructor, do nothing.
  if (handle_ >= 0) ::close(Fd(handle_));  // read-only: nothing can be lost at close
  handle_ = -1;
}

SysError ReadOnlyFile::Open(const std::string& path) {
  // Reopening drops the old descriptor and restarts the byte count; on failure handle_ stays -1
  // while path_ still names the file for later errors.
  Close();
  path_ = path;
  bytes_read_ = 0;
  // O_CLOEXEC keeps the descriptor from passing to programs started by exec.
  const int fd = RetryEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return Failed("open", path);
  handle_ = fd;
  return {};
}

SysError ReadOnlyFile::State(FileState& state) const {
  state = {};
  struct stat st {};
  if (::fstat(Fd(handle_), &st) != 0) return Failed("fstat", path_);
  state = StateOf(st);
  return {};
}

SysError ReadOnlyFile::Read(std::span<std::uint8_t> into, std::size_t& got) {
  got = 0;
  // read may hand back fewer bytes than asked for; 0 marks the end of the file.
  const ssize_t n = RetryEintr([&] { return ::read(Fd(handle_), into.data(), into.size()); });
  if (n < 0) return Failed("read", path_);
  got = static_cast<std::size_t>(n);
  bytes_read_ += got;
  return {};
}

}  // namespace drvvzt
