// File states and read-only files on Windows: GetFileInformationByHandle for
// the identity, size and modification time, GetFileInformationByHandleEx for
// the change time; see file_state.h.
#include <algorithm>

#include "platform/file_state.h"
#include "platform/windows_api.h"

namespace drvvzt {
namespace {

using platform_detail::LastError;
using platform_detail::OpenFailure;
using platform_detail::UnixNanoseconds;
using platform_detail::WidePath;

// Every sharing mode: an editor or the driver's own writer must never be
// refused because the configuration is being looked at.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE ToHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

SysError StateOfHandle(HANDLE handle, const std::string& path, FileState& state) {
  state = {};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return LastError("GetFileInformationByHandle", path);
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    return LastError("GetFileInformationByHandleEx", path);
  }
  state.exists = true;
  state.volume = info.dwVolumeSerialNumber;
  state.file_id = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  state.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::kDirectory : FileKind::kFile;
  state.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  state.modified_ns = UnixNanoseconds(info.ftLastWriteTime);
  state.changed_ns = UnixNanoseconds(basic.ChangeTime);
  return {};
}

}  // namespace

SysError StateOfFile(const std::string& path, FileState& state) {
  state = {};
  std::wstring wide;
  if (SysError error = WidePath("CreateFileW", path, wide); !error.ok()) return error;
  // Attributes only, so that no sharing mode of another opener can refuse it;
  // backup semantics, so that a directory opens too.
  const HANDLE handle = ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError("CreateFileW", path);
  SysError error = StateOfHandle(handle, path, state);
  ::CloseHandle(handle);
  return error;
}

ReadOnlyFile::~ReadOnlyFile() { Close(); }

void ReadOnlyFile::Close() {
  if (handle_ != -1) ::CloseHandle(ToHandle(handle_));  // read-only: nothing can be lost at close
  handle_ = -1;
}

SysError ReadOnlyFile::Open(const std::string& path) {
  Close();
  path_ = path;
  bytes_read_ = 0;
  std::wstring wide;
  if (SysError error = WidePath("CreateFileW", path, wide); !error.ok()) return error;
  const HANDLE handle =
      ::CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return OpenFailure("CreateFileW", path, wide);
  handle_ = reinterpret_cast<std::intptr_t>(handle);
  return {};
}

SysError ReadOnlyFile::State(FileState& state) const { return StateOfHandle(ToHandle(handle_), path_, state); }

SysError ReadOnlyFile::Read(std::span<std::uint8_t> into, std::size_t& got) {
  got = 0;
  DWORD n = 0;
  const auto size = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1u << 30));
  if (!::ReadFile(ToHandle(handle_), into.data(), size, &n, nullptr)) return LastError("ReadFile", path_);
  got = n;
  bytes_read_ += got;
  return {};
}

}  // namespace drvvzt
