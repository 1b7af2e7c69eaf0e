// Text between the driver's own UTF-8 (paths, names, messages) and the UTF-16
// the Windows API speaks. Written in plain C++, so that both directions are
// tested on every system; only the Win32 layers call it.
//
// Pure functions: thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace drvvzt {

// False when text is no valid UTF-8 (a stray byte, an overlong form, a
// surrogate, a code point past U+10FFFF): a path in another code page must
// fail where it is used, not name some other file.
[[nodiscard]] bool Utf16FromUtf8(std::string_view text, std::u16string& out);
// A lone surrogate (which Windows names may hold) becomes U+FFFD.
std::string Utf8FromUtf16(std::u16string_view text);

}  // namespace drvvzt
