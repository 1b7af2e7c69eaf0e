// The driver's UTF-8 texts as the W functions of the Windows API take them,
// and back. Every text of the window goes through here.
#pragma once

#include <string>
#include <string_view>

#include "platform/utf16.h"

namespace drvvzt {

// Invalid UTF-8 (none of the driver's own texts is) shows as U+FFFD rather
// than as nothing.
inline std::wstring Wide(std::string_view utf8) {
  std::u16string wide;
  if (!Utf16FromUtf8(utf8, wide)) return std::wstring(1, L'\xFFFD');
  return std::wstring(wide.begin(), wide.end());
}

inline std::string Narrow(std::wstring_view wide) {
  return Utf8FromUtf16(std::u16string(wide.begin(), wide.end()));
}

}  // namespace drvvzt
