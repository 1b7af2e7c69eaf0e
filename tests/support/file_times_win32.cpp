// File times on Windows: SetFileTime; see file_times.h.
#include <windows.h>

#include <stdexcept>

#include "tests/support/file_times.h"

namespace drvvzt::testing {

void SetModificationTime(const std::string& path, std::int64_t modified_ns) {
  constexpr std::int64_t k1601To1970 = 116444736000000000;  // in 100 ns
  // FILETIME counts 100 ns ticks since 1601, so the nanoseconds are divided by 100 (250 ns gives 2
  // ticks, the rest dropped) and the 1601 to 1970 offset is added.
  const std::int64_t ticks = modified_ns / 100 + k1601To1970;
  // FILETIME holds the 64-bit count as a low and a high 32-bit half.
  const FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
  // FILE_WRITE_ATTRIBUTES is the access SetFileTime needs, and FILE_FLAG_BACKUP_SEMANTICS lets
  // CreateFileA open a directory too.
  const HANDLE file = ::CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("CreateFileA " + path);
  // Only the last-write time is passed; creation and access times stay as they are.
  const bool set = ::SetFileTime(file, nullptr, nullptr, &time) != 0;
  ::CloseHandle(file);
  // The handle is already closed here, so a failure does not leave it open.
  if (!set) throw std::runtime_error("SetFileTime " + path);
}

}  // namespace drvvzt::testing
