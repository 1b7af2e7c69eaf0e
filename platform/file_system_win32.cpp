// The file system on Windows: the W functions on UTF-8 paths converted at the
// call, so that a working directory with Cyrillic letters works. Files are
// opened with every sharing mode, as on POSIX, where an open file never stops
// another process from reading, renaming or removing it; durability as
// file_system.h promises it:
//  - Flush: FlushFileBuffers;
//  - SyncDirectory: FlushFileBuffers on the directory, opened with
//    FILE_FLAG_BACKUP_SEMANTICS (NTFS writes the directory's entries out);
//  - a new file: CREATE_NEW; a second name: CreateHardLinkW, which never
//    replaces a name that is taken; a move: MoveFileExW, replacing and
//    written through (a target another program holds open is waited for a
//    moment: Windows cannot replace an open file).
#include <algorithm>

#include "platform/file_system.h"
#include "platform/open_paths.h"
#include "platform/windows_api.h"

namespace drvvzt {
namespace {

using platform_detail::LastError;
using platform_detail::OpenFailure;
using platform_detail::UnixNanoseconds;
using platform_detail::WidePath;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// How long a move waits for someone else to let go of the file it replaces.
constexpr ULONGLONG kReplaceHeldFileMs = 2000;
constexpr DWORD kReplaceRetryMs = 5;

std::string DirectoryName(const std::string& dir) { return dir.empty() ? "." : dir; }

HANDLE ToHandle(FileSystem::Handle handle) { return reinterpret_cast<HANDLE>(handle); }

FileKind KindOfAttributes(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::kDirectory;
  // A symbolic link or another reparse point: what it leads to is Stat's to tell.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return FileKind::kUnknown;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return FileKind::kOther;
  return FileKind::kFile;
}

class Win32 final : public FileSystem {
public:
  SysError Open(const std::string& path, Access access, Handle& handle) override {
    std::wstring wide;
    if (SysError error = WidePath("CreateFileW", path, wide); !error.ok()) return error;
    DWORD rights = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    switch (access) {
      case Access::kRead: break;
      case Access::kCreateNew:
        rights = GENERIC_WRITE;
        disposition = CREATE_NEW;
        break;
      case Access::kAppend:
        // Append data only: every write goes to the end, whoever else writes.
        rights = FILE_APPEND_DATA | SYNCHRONIZE;
        disposition = OPEN_ALWAYS;
        break;
    }
    const HANDLE opened =
        ::CreateFileW(wide.c_str(), rights, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return OpenFailure("CreateFileW", path, wide);
    handle = reinterpret_cast<Handle>(opened);
    open_paths_.Note(handle, path);
    return {};
  }
  SysError Read(Handle handle, std::span<std::uint8_t> into, std::size_t& got) override {
    got = 0;
    DWORD n = 0;
    if (!::ReadFile(ToHandle(handle), into.data(), Chunk(into.size()), &n, nullptr)) {
      return LastError("ReadFile", PathOf(handle));
    }
    got = n;
    return {};
  }
  SysError Write(Handle handle, std::span<const std::uint8_t> data, std::size_t& written) override {
    written = 0;
    DWORD n = 0;
    if (!::WriteFile(ToHandle(handle), data.data(), Chunk(data.size()), &n, nullptr)) {
      return LastError("WriteFile", PathOf(handle));
    }
    written = n;
    return {};
  }
  SysError Flush(Handle handle) override {
    if (!::FlushFileBuffers(ToHandle(handle))) return LastError("FlushFileBuffers", PathOf(handle));
    return {};
  }
  // Windows has no POSIX permission bits; a replaced file keeps the access
  // rules it inherits from its directory.
  SysError SetPermissions(Handle, std::uint32_t) override { return {}; }
  SysError Close(Handle handle) override {
    const std::string path = PathOf(handle);
    open_paths_.Forget(handle);
    if (!::CloseHandle(ToHandle(handle))) return LastError("CloseHandle", path);
    return {};
  }
  SysError Stat(const std::string& path, FileInfo& info) override {
    std::wstring wide;
    if (SysError error = WidePath("CreateFileW", path, wide); !error.ok()) return error;
    // Attributes only, which no other opener's sharing mode refuses; backup
    // semantics, so that a directory opens too.
    const HANDLE handle = ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastError("CreateFileW", path);
    BY_HANDLE_FILE_INFORMATION raw{};
    SysError error;
    if (::GetFileInformationByHandle(handle, &raw)) {
      info.kind = (raw.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::kDirectory : FileKind::kFile;
      info.size = (static_cast<std::uint64_t>(raw.nFileSizeHigh) << 32) | raw.nFileSizeLow;
      info.modified_ns = UnixNanoseconds(raw.ftLastWriteTime);
      info.links = raw.nNumberOfLinks;
      info.permissions = 0;
    } else {
      error = LastError("GetFileInformationByHandle", path);
    }
    ::CloseHandle(handle);
    return error;
  }
  SysError Link(const std::string& from, const std::string& to) override {
    std::wstring wide_from;
    std::wstring wide_to;
    if (SysError error = WidePath("CreateHardLinkW", from, wide_from); !error.ok()) return error;
    if (SysError error = WidePath("CreateHardLinkW", to, wide_to); !error.ok()) return error;
    if (!::CreateHardLinkW(wide_to.c_str(), wide_from.c_str(), nullptr)) return LastError("CreateHardLinkW", from);
    return {};
  }
  SysError Rename(const std::string& from, const std::string& to) override {
    std::wstring wide_from;
    std::wstring wide_to;
    if (SysError error = WidePath("MoveFileExW", from, wide_from); !error.ok()) return error;
    if (SysError error = WidePath("MoveFileExW", to, wide_to); !error.ok()) return error;
    // Windows refuses to replace a file that is open elsewhere (a reader of
    // the status file, an editor, a virus scanner), whatever its sharing
    // mode. Such holders let go within moments: the move is tried again for
    // a while, and only a target held longer fails it.
    const ULONGLONG give_up = ::GetTickCount64() + kReplaceHeldFileMs;
    for (;;) {
      if (::MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return {};
      }
      SysError error = LastError("MoveFileExW", from);
      if (!(error.Is(ErrorKind::kAccessDenied) || error.Is(ErrorKind::kBusy)) || ::GetTickCount64() >= give_up) {
        return error;
      }
      ::Sleep(kReplaceRetryMs);
    }
  }
  SysError Remove(const std::string& path) override {
    std::wstring wide;
    if (SysError error = WidePath("DeleteFileW", path, wide); !error.ok()) return error;
    if (!::DeleteFileW(wide.c_str())) return LastError("DeleteFileW", path);
    return {};
  }
  SysError MakeDirectory(const std::string& path) override {
    std::wstring wide;
    if (SysError error = WidePath("CreateDirectoryW", path, wide); !error.ok()) return error;
    if (!::CreateDirectoryW(wide.c_str(), nullptr)) return LastError("CreateDirectoryW", path);
    return {};
  }
  SysError SyncDirectory(const std::string& dir) override {
    const std::string name = DirectoryName(dir);
    std::wstring wide;
    if (SysError error = WidePath("CreateFileW", name, wide); !error.ok()) return error;
    const HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastError("CreateFileW", name);
    SysError error;
    if (!::FlushFileBuffers(handle)) error = LastError("FlushFileBuffers", name);
    ::CloseHandle(handle);  // nothing written through it: nothing can be lost at close
    return error;
  }
  SysError List(const std::string& dir, std::vector<DirEntry>& entries) override {
    entries.clear();
    const std::string name = DirectoryName(dir);
    std::wstring pattern;
    if (SysError error = WidePath("FindFirstFileExW", name, pattern); !error.ok()) return error;
    pattern += L"\\*";
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                             nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) return LastError("FindFirstFileExW", name);
    SysError error;
    for (;;) {
      const std::wstring_view entry = found.cFileName;
      if (entry != L"." && entry != L"..") {
        entries.push_back(DirEntry{platform_detail::Utf8Of(entry), KindOfAttributes(found.dwFileAttributes)});
      }
      if (!::FindNextFileW(search, &found)) {
        if (::GetLastError() != ERROR_NO_MORE_FILES) error = LastError("FindNextFileW", name);
        break;
      }
    }
    ::FindClose(search);
    if (!error.ok()) entries.clear();
    return error;
  }

private:
  static DWORD Chunk(std::size_t size) { return static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30)); }
  std::string PathOf(Handle handle) const { return open_paths_.Of(handle); }

  OpenPaths open_paths_;
};

}  // namespace

FileSystem& SystemFileSystem() {
  static Win32 win32;
  return win32;
}

}  // namespace drvvzt
