// The window class the window and its dialogs are made of: the system's
// arrow and dialog face, and DefWindowProcW until each window sets its own
// procedure, which knows its object.
#pragma once

#include "platform/windows_api.h"

namespace drvvzt {

// Registers the class once per process; true when it is there (also when an
// earlier call registered it).
inline bool RegisterPlainWindowClass(const wchar_t* name) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = ::DefWindowProcW;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = name;
  return ::RegisterClassExW(&window_class) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace drvvzt
