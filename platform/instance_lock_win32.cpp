// The working-directory lock on LockFileEx.
//
// A lock of LockFileEx belongs to the handle: a second open of the file, in
// this process or another, cannot take it, and only closing our own handle
// (or the end of the process) releases it. Windows' locks are mandatory: the
// locked bytes cannot even be read by others. So the lock is on one byte far
// past the end of the file, and the pid at its start stays readable.
//
// The file is never removed, for the reason the POSIX lock gives, and is
// opened with every sharing mode so that a person may look at it.
#include <string>

#include "platform/instance_lock.h"
#include "platform/process.h"
#include "platform/windows_api.h"

namespace drvvzt {
namespace {

using platform_detail::LastError;
using platform_detail::WidePath;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Where the locked byte is: beyond any size the file will have.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

// A lock file another account made (a driver once run as an administrator)
// may not be writable for us, yet it can still be locked through a handle
// opened for reading; only the pid is not written then.
HANDLE OpenLockFile(const std::string& path, bool& writable, std::optional<SysError>& error) {
  std::wstring wide;
  if (SysError failed = WidePath("CreateFileW", path, wide); !failed.ok()) {
    error = failed;
    return INVALID_HANDLE_VALUE;
  }
  writable = true;
  HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) return handle;
  SysError open_error = LastError("CreateFileW", path);
  if (open_error.Is(ErrorKind::kAccessDenied) || open_error.Is(ErrorKind::kReadOnly)) {
    writable = false;
    handle = ::CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (handle != INVALID_HANDLE_VALUE) return handle;
  }
  // The first error says why: a directory we may not write to is refused
  // there, while the read-only retry would only report the missing file.
  error = open_error;
  return INVALID_HANDLE_VALUE;
}

// Only after the lock is ours: emptying the file first would wipe the pid of
// a driver that holds it.
void WriteOwnPid(HANDLE handle) {
  const std::string text = std::to_string(CurrentProcessId()) + "\n";
  // The pid is for people; a lock whose pid could not be written still holds.
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle)) return;
  DWORD written = 0;
  (void)::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

struct InstanceLock::LockFile {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ~LockFile() { ::CloseHandle(handle); }  // releases the lock
};

InstanceLock::InstanceLock(const std::string& dir)
    : path_(WorkFilePath(dir, kInstanceLockName)) {
  bool writable = false;
  const HANDLE handle = OpenLockFile(path_, writable, error_);
  if (handle == INVALID_HANDLE_VALUE) return;
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const SysError error = LastError("LockFileEx", path_);
    ::CloseHandle(handle);
    if (error.error_number == ERROR_LOCK_VIOLATION) {
      state_ = InstanceLockState::kHeldElsewhere;
    } else {
      error_ = error;
    }
    return;
  }
  file_ = std::make_unique<LockFile>();
  file_->handle = handle;
  state_ = InstanceLockState::kHeld;
  if (writable) WriteOwnPid(handle);
}

InstanceLock::~InstanceLock() = default;

}  // namespace drvvzt
