// SysError on Windows: GetLastError() and Winsock's numbers, their kinds and
// the system's own texts (FormatMessageW, in English where the system has it).
#include <string>

#include "platform/sys_error.h"
#include "platform/windows_api.h"

namespace drvvzt {

// GetLastError() codes and Winsock WSA codes go through one switch, so the int in a SysError may
// come from either source. Network paths, absent devices and missing services all count as
// kNotFound. WAIT_TIMEOUT, a wait's result rather than an error code, joins the timeouts. Any code
// not listed becomes kOther.
ErrorKind KindOfSystemError(int system_error) {
  switch (static_cast<DWORD>(system_error)) {
    case ERROR_SUCCESS: return ErrorKind::kNone;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_SERVICE_DOES_NOT_EXIST:
    case ERROR_NONE_MAPPED: return ErrorKind::kNotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_SERVICE_EXISTS: return ErrorKind::kExists;
    case ERROR_ACCESS_DENIED:
    case ERROR_NETWORK_ACCESS_DENIED:
    case WSAEACCES: return ErrorKind::kAccessDenied;
    case ERROR_PRIVILEGE_NOT_HELD: return ErrorKind::kNotPermitted;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
    case ERROR_PIPE_BUSY:
    case ERROR_SERVICE_MARKED_FOR_DELETE:
    case WSAEWOULDBLOCK:
    case WSAEADDRINUSE: return ErrorKind::kBusy;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ErrorKind::kNoSpace;
    case ERROR_WRITE_PROTECT: return ErrorKind::kReadOnly;
    case ERROR_IO_DEVICE:
    case ERROR_CRC:
    case ERROR_SEEK:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_NOT_READY: return ErrorKind::kIo;
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
    case WSAEMFILE:
    case WSAENOBUFS: return ErrorKind::kResources;
    case ERROR_DIRECTORY: return ErrorKind::kNotDirectory;
    case ERROR_DIRECTORY_NOT_SUPPORTED: return ErrorKind::kIsDirectory;
    case ERROR_INVALID_FUNCTION:
    case ERROR_INVALID_HANDLE:
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
    case ERROR_NOT_SUPPORTED:
    case ERROR_NO_UNICODE_TRANSLATION:
    case WSAEINVAL: return ErrorKind::kInvalid;
    case ERROR_TIMEOUT:
    case ERROR_SEM_TIMEOUT:
    case WAIT_TIMEOUT:
    case ERROR_SERVICE_REQUEST_TIMEOUT:
    case WSAETIMEDOUT: return ErrorKind::kTimedOut;
    case ERROR_FILE_TOO_LARGE: return ErrorKind::kTooLarge;
    default: return ErrorKind::kOther;
  }
}

// One representative code per kind, whose system text SystemErrorText then gives. kExists uses
// ERROR_FILE_EXISTS rather than ERROR_ALREADY_EXISTS, and kOther borrows ERROR_IO_DEVICE.
int SystemErrorOfKind(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kNone: return ERROR_SUCCESS;
    case ErrorKind::kNotFound: return ERROR_FILE_NOT_FOUND;
    case ErrorKind::kExists: return ERROR_FILE_EXISTS;
    case ErrorKind::kAccessDenied: return ERROR_ACCESS_DENIED;
    case ErrorKind::kNotPermitted: return ERROR_PRIVILEGE_NOT_HELD;
    case ErrorKind::kBusy: return ERROR_SHARING_VIOLATION;
    case ErrorKind::kNoSpace: return ERROR_DISK_FULL;
    case ErrorKind::kReadOnly: return ERROR_WRITE_PROTECT;
    case ErrorKind::kIo: return ERROR_IO_DEVICE;
    case ErrorKind::kResources: return ERROR_NOT_ENOUGH_MEMORY;
    case ErrorKind::kNotDirectory: return ERROR_DIRECTORY;
    case ErrorKind::kIsDirectory: return ERROR_DIRECTORY_NOT_SUPPORTED;
    case ErrorKind::kInvalid: return ERROR_INVALID_PARAMETER;
    case ErrorKind::kTimedOut: return ERROR_TIMEOUT;
    case ErrorKind::kTooLarge: return ERROR_FILE_TOO_LARGE;
    case ErrorKind::kOther: return ERROR_IO_DEVICE;
  }
  // Reached only for a value outside the enumerators; it falls back to ERROR_IO_DEVICE like
  // kOther.
  return ERROR_IO_DEVICE;
}

namespace {

// FormatMessageW in the given language; empty when the system has no text.
std::wstring MessageIn(DWORD code, DWORD language) {
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
  // through the pointer passed in. That is why &buffer is cast and passed as the output, and why
  // the block is released with LocalFree.
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // length counts wide characters without the terminator. A zero length means no text for this
  // code in that language; the empty result tells the caller to try another language.
  std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : std::wstring();
  if (buffer != nullptr) ::LocalFree(buffer);
  return text;
}

}  // namespace

// Returns the first readable text it finds: US English, then the system's default language choice,
// trimmed to one line. Failing both, it returns a fixed fallback.
std::string SystemErrorText(int system_error) {
  const auto code = static_cast<DWORD>(system_error);
  // The lines on standard error are English; a system without English texts
  // gives its own.
  std::wstring text = MessageIn(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  // Language 0 lets FormatMessageW pick by its own default order.
  if (text.empty()) text = MessageIn(code, 0);
  // "Access is denied.\r\n": one line, without its full stop, like the other
  // systems' texts.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  if (!text.empty() && text.back() == L'.') text.pop_back();
  // FormatMessageW texts are UTF-16; the result is converted to UTF-8 for the rest of the program.
  if (!text.empty()) return platform_detail::Utf8Of(text);
  // Numbers the driver gives itself, which some systems (Wine) have no text for.
  if (code == ERROR_DIRECTORY_NOT_SUPPORTED) return "An operation is not supported on a directory";
  // Last resort for a code with no text in any language. The number printed is the DWORD, so it is
  // unsigned.
  return "system error " + std::to_string(code);
}

}  // namespace drvvzt
