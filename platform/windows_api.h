// The Windows API as the Win32 layers of platform/ include it, with the few
// helpers every one of them needs: a UTF-8 path handed to the W functions,
// and the failure of the call just made. For *_win32.cpp files only.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// Winsock 2 must come before windows.h, which would pull in the old one.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

// Newer than the MinGW headers: "An operation is not supported on a directory".
#ifndef ERROR_DIRECTORY_NOT_SUPPORTED
#define ERROR_DIRECTORY_NOT_SUPPORTED 336L
#endif

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/sys_error.h"
#include "platform/utf16.h"

namespace drvvzt::platform_detail {

// The failure of the Win32 call just made; GetLastError() is read before
// anything can allocate and overwrite it. A call that failed without setting
// an error (Wine's modem-line calls on a pseudo-terminal do) must not read as
// a success: it counts as ERROR_INVALID_FUNCTION.
inline SysError LastError(std::string_view call, std::string_view path) {
  const DWORD saved = ::GetLastError();
  return SysError::Of(static_cast<int>(saved != ERROR_SUCCESS ? saved : ERROR_INVALID_FUNCTION), call, path);
}

// A failed CreateFileW of something to read or write: Windows refuses a
// directory as "access denied", which would send whoever reads the message
// after the file's permissions. A directory says so instead.
inline SysError OpenFailure(std::string_view call, std::string_view path, const std::wstring& wide) {
  SysError error = LastError(call, path);
  if (error.error_number == ERROR_ACCESS_DENIED) {
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return SysError::Of(ERROR_DIRECTORY_NOT_SUPPORTED, call, path);
    }
  }
  return error;
}

// A file time (100 ns since 1601-01-01 UTC) in nanoseconds since 1970.
inline std::int64_t UnixNanoseconds(const FILETIME& time) {
  constexpr std::int64_t k1601To1970 = 116444736000000000;  // in 100 ns
  const auto ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                               time.dwLowDateTime);
  return (ticks - k1601To1970) * 100;
}
inline std::int64_t UnixNanoseconds(const LARGE_INTEGER& time) {
  FILETIME file_time{static_cast<DWORD>(time.LowPart), static_cast<DWORD>(time.HighPart)};
  return UnixNanoseconds(file_time);
}

// The path as the W functions take it. A path that is no valid UTF-8 fails
// as the call it was meant for, with ERROR_NO_UNICODE_TRANSLATION.
inline SysError WidePath(std::string_view call, const std::string& path, std::wstring& wide) {
  std::u16string utf16;
  if (!Utf16FromUtf8(path, utf16)) return SysError::Of(ERROR_NO_UNICODE_TRANSLATION, call, path);
  wide.assign(utf16.begin(), utf16.end());
  return {};
}

// Winsock is started once for the process and left running: it is torn down
// with the process. 0, or WSAStartup's error.
inline int StartWinsock() {
  static const int started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return started;
}

inline std::string Utf8Of(std::wstring_view wide) {
  return Utf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

}  // namespace drvvzt::platform_detail
