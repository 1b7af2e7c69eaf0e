// The window's small modal dialogs (the close code, the message box): a popup
// window of plain controls with its own message loop while it is up. The
// owner is disabled meanwhile; the driver's timers and the link's calls run
// on, because the window loop (window_loop.h) delivers them as messages to
// whichever loop turns.
//
// Window thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/windows_api.h"

namespace drvvzt {

// The entry field, where a dialog has one: the close code's five digits.
inline constexpr int kEntryId = 100;
inline constexpr int kEntryMaxChars = 5;

struct DialogControl {
  const wchar_t* window_class;  // L"STATIC", L"EDIT", L"BUTTON"
  std::wstring text;
  DWORD style;  // besides WS_CHILD | WS_VISIBLE
  int left, top, width, height;  // in pixels at 96 dpi
  int id;
};

class ModalDialog {
public:
  ModalDialog() = default;
  ~ModalDialog();
  ModalDialog(const ModalDialog&) = delete;
  ModalDialog& operator=(const ModalDialog&) = delete;

  // Shows the dialog (client size in pixels at 96 dpi, scaled to the
  // owner's) centred on the owner or the screen, and returns once it ends:
  // IDOK, or IDCANCEL for "Отмена", the close button, Escape and End().
  // The entry's text is kept for EntryText().
  int Run(HWND owner, const std::wstring& title, int width, int height, const std::vector<DialogControl>& controls,
          HFONT font, int dpi);
  // Ends the dialog that is up with `result`; nothing when none is.
  void End(int result);

  bool IsUp() const { return window_ != nullptr; }
  HWND Handle() const { return window_; }
  const std::wstring& EntryText() const { return entry_text_; }

private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l);

  HWND window_ = nullptr;
  bool ended_ = false;
  int result_ = IDCANCEL;
  std::wstring entry_text_;
};

}  // namespace drvvzt
