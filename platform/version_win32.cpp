// The program's version on Windows: the file version of its own version
// resource (GetFileVersionInfoW on the program's path), read once; see
// version.h.
#include <optional>
#include <string>
#include <vector>

#include "platform/version.h"
#include "platform/windows_api.h"

namespace drvvzt {
namespace {

std::optional<std::string> ResourceVersion() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::nullopt;
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return std::nullopt;  // no resource
  std::vector<std::uint8_t> data(size);
  if (!::GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return std::nullopt;
  void* found = nullptr;
  UINT found_size = 0;
  // A value shorter than VS_FIXEDFILEINFO would be read past its end below.
  if (!::VerQueryValueW(data.data(), L"\\", &found, &found_size) || found_size < sizeof(VS_FIXEDFILEINFO)) {
    return std::nullopt;
  }
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(found);
  if (info->dwSignature != 0xFEEF04BD) return std::nullopt;
  return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) +
         "." + std::to_string(HIWORD(info->dwFileVersionLS)) + "." + std::to_string(LOWORD(info->dwFileVersionLS));
}

}  // namespace

std::string_view VersionText() {
  // A function-local static, so the resource is read once, on the first call; the compiled text
  // stands in when there is no resource.
  static const std::string text = ResourceVersion().value_or(std::string(CompiledVersionText()));
  return text;
}

}  // namespace drvvzt
