/*
 * Runs a modal dialog as a topmost popup of the plain window class, built from DialogControl
 * descriptions scaled from 96 dpi, with its own GetMessageW loop that turns until End() sets
 * ended_. Procedure finds the object through GWLP_USERDATA and turns OK, Cancel and the close
 * button into End(), which saves the entry's text before the window goes. Run() disables an
 * enabled owner while the dialog is up, and a WM_QUIT taken by the inner loop is posted again for
 * the outer one.
 */
#include "shell/win32/modal_dialog.h"

#include "shell/win32/window_class.h"

namespace drvvzt {
namespace {

constexpr wchar_t kClassName[] = L"drvvztDialog";

// Rounds through MulDiv: 100 pixels at 144 dpi give 150.
int Scaled(int pixels, int dpi) { return ::MulDiv(pixels, dpi, 96); }

}  // namespace

ModalDialog::~ModalDialog() {
  if (window_ != nullptr) ::DestroyWindow(window_);
}

LRESULT CALLBACK ModalDialog::Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  // Null until Run() stores the object; until then every message falls through to DefWindowProcW.
  auto* dialog = reinterpret_cast<ModalDialog*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (dialog != nullptr) {
    // IsDialogMessageW also sends IDOK and IDCANCEL for Enter and Escape.
    if (message == WM_COMMAND && (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL)) {
      dialog->End(LOWORD(w));
      return 0;
    }
    if (message == WM_CLOSE) {
      dialog->End(IDCANCEL);
      return 0;
    }
  }
  return ::DefWindowProcW(window, message, w, l);
}

void ModalDialog::End(int result) {
  // A second End(), say the close button after OK, keeps the first result.
  if (window_ == nullptr || ended_) return;
  if (HWND entry = ::GetDlgItem(window_, kEntryId)) {
    // Room for the text and its terminator; the resize trims to the count actually copied.
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(entry)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(entry, text.data(), static_cast<int>(text.size()))));
    entry_text_ = text;
  }
  result_ = result;
  ended_ = true;
  // The loop below wakes for this and sees ended_.
  ::PostMessageW(window_, WM_NULL, 0, 0);
}

int ModalDialog::Run(HWND owner, const std::wstring& title, int width, int height,
                     const std::vector<DialogControl>& controls, HFONT font, int dpi) {
  if (window_ != nullptr) return IDCANCEL;  // one at a time per dialog
  if (!RegisterPlainWindowClass(kClassName)) return IDCANCEL;
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  const DWORD ex_style = WS_EX_DLGMODALFRAME | WS_EX_TOPMOST;
  RECT frame{0, 0, Scaled(width, dpi), Scaled(height, dpi)};
  ::AdjustWindowRectEx(&frame, style, FALSE, ex_style);
  const int outer_width = frame.right - frame.left;
  const int outer_height = frame.bottom - frame.top;
  RECT around{};
  if (owner == nullptr || !::IsWindowVisible(owner) || !::GetWindowRect(owner, &around)) {
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &around, 0);
  }
  // A dialog larger than the owner or work area gets a negative offset and starts left of or above
  // it.
  const int left = around.left + (around.right - around.left - outer_width) / 2;
  const int top = around.top + (around.bottom - around.top - outer_height) / 2;
  window_ = ::CreateWindowExW(ex_style, kClassName, title.c_str(), style, left, top, outer_width, outer_height, owner,
                              nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (window_ == nullptr) return IDCANCEL;
  // Reset only once the window exists, so a failed Run() leaves the earlier result alone.
  ended_ = false;
  result_ = IDCANCEL;
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ::SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Procedure));
  HWND first_focus = nullptr;
  for (const DialogControl& control : controls) {
    // Each id doubles as the child's HMENU, which GetDlgItem and WM_COMMAND rely on.
    HWND child = ::CreateWindowExW(control.id == kEntryId ? WS_EX_CLIENTEDGE : 0, control.window_class,
                                   control.text.c_str(), WS_CHILD | WS_VISIBLE | control.style,
                                   Scaled(control.left, dpi), Scaled(control.top, dpi), Scaled(control.width, dpi),
                                   Scaled(control.height, dpi), window_,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(control.id)),
                                   ::GetModuleHandleW(nullptr), nullptr);
    if (child != nullptr && font != nullptr) ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // The entry takes the focus wherever it stands in the list; without one, the first OK button
    // does.
    if (child != nullptr && (control.id == kEntryId || (first_focus == nullptr && control.id == IDOK))) {
      first_focus = child;
    }
  }
  if (HWND entry = ::GetDlgItem(window_, kEntryId)) {
    ::SendMessageW(entry, EM_LIMITTEXT, kEntryMaxChars, 0);
    ::SetWindowTextW(entry, entry_text_.c_str());  // the previous entry, kept and selected
    ::SendMessageW(entry, EM_SETSEL, 0, -1);
  }
  // An owner that was already disabled stays disabled afterwards.
  const bool owner_was_enabled = owner != nullptr && ::IsWindowEnabled(owner);
  if (owner_was_enabled) ::EnableWindow(owner, FALSE);
  ::ShowWindow(window_, SW_SHOW);
  if (first_focus != nullptr) ::SetFocus(first_focus);

  bool quit_seen = false;
  int quit_code = 0;
  MSG message;
  while (!ended_) {
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {  // the program ends: this dialog ends, the quit goes to the loop outside
      quit_seen = true;
      quit_code = static_cast<int>(message.wParam);
      break;
    }
    if (got == -1) break;
    if (!::IsDialogMessageW(window_, &message)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  if (owner_was_enabled) ::EnableWindow(owner, TRUE);
  ::DestroyWindow(window_);
  window_ = nullptr;
  if (quit_seen) ::PostQuitMessage(quit_code);
  // ended_ is false only after a quit or a failed read, both counted as IDCANCEL.
  return ended_ ? result_ : IDCANCEL;
}

}  // namespace drvvzt
