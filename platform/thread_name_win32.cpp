// Thread names on Windows: SetThreadDescription, which debuggers and Process
// Explorer show. Looked up at run time: systems before Windows 10 1607 lack
// it, and a name is no reason to refuse to start there.
#include "platform/thread_name.h"

#include <string>

#include "platform/windows_api.h"

namespace drvvzt {

void SetCurrentThreadName(const char* name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description == nullptr) return;
  // The same 15 characters as elsewhere, so that every system shows one name.
  std::string cut(name);
  if (cut.size() > 15) cut.resize(15);
  std::u16string wide;
  if (!Utf16FromUtf8(cut, wide)) return;
  // Only a failed allocation makes it fail, and then the name is no loss.
  (void)set_description(::GetCurrentThread(), reinterpret_cast<const wchar_t*>(wide.c_str()));
}

}  // namespace drvvzt
