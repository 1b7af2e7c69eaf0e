/*
 * Builds and runs the operator's window in plain Win32: one top-level window whose page controls
 * are its own children, a notification-area icon, and modal boxes for messages and the close code.
 * The constructor creates the window, fonts and controls, lays them out at the monitor's dpi, then
 * shows the status page and adds the tray icon. Each control is kept in placed_ with its 96-dpi
 * place, its page and whether the state wants it, so that LayOut can rescale all of them and
 * ShowPage or SetWanted can recompute what is visible. Messages arrive through Procedure, which
 * finds this object in the window's user data. A close passes through RequestClose, which may ask
 * for the code, and then AcceptClose, which runs at most once.
 */
#include "shell/win32/main_window.h"

#include <shellapi.h>

#include <algorithm>
#include <utility>

#include "core/operator_texts.h"
#include "platform/datetime.h"
#include "shell/win32/wide_text.h"
#include "shell/win32/window_class.h"

namespace drvvzt {
namespace {

// Class name that RegisterPlainWindowClass registers and CreateWindowExW then uses; the
// constructor needs both calls to succeed.
constexpr wchar_t kClassName[] = L"drvvztMainWindow";
// A fixed-size frame: there is neither a thick frame nor a maximise box, so only WM_DPICHANGED and
// LayOut ever resize the window.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// At 96 dpi: the page buttons' strip, then the page below it.
constexpr int kClientWidth = 447;
// The page buttons take 6 pixels from the top plus 32 of height, which leaves room inside this
// strip.
constexpr int kStripHeight = 44;
constexpr int kPageTop = kStripHeight;
// 44 + 193 = 237 client pixels at 96 dpi, before Scaled and AdjustWindowRectEx.
constexpr int kClientHeight = kPageTop + 193;
// Starting size for FittingFontPixels, which may step it down; the dialog size below is used as it
// is.
constexpr int kFontPixels = 11;
constexpr int kDialogFontPixels = 13;

// Where the indicators go on the status page.
constexpr int kIndicatorTop = kPageTop + 8;
// The station picture's left edge. The indicators are painted straight onto the window, not in
// child controls, so these places double as the rectangles InvalidateIndicators marks.
constexpr int kStationLeft = 176;
constexpr int kServerLeft = 416;

// AppendLog trims to this count after every append, so the box keeps at most this many lines.
constexpr int kLogMaxLines = 5000;  // months unattended must not grow memory without end
// The one id this window gives its notification icon; add, modify and delete all have to name the
// same id.
constexpr UINT kTrayIconId = 1;

// Windows 10's per-monitor answer where the system has it (Wine 8 has), the
// screen's otherwise.
int DpiOf(HWND window) {
  using GetDpiForWindowCall = UINT(WINAPI*)(HWND);
  // Looked up once per process and kept in a static, so systems without the export use the
  // fallback and the lookup is never repeated.
  static const auto get_dpi = reinterpret_cast<GetDpiForWindowCall>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (get_dpi != nullptr && window != nullptr) {
    const UINT dpi = get_dpi(window);
    // A zero answer, as for a handle the call can't resolve, falls through to the screen's dpi.
    if (dpi > 0) return static_cast<int>(dpi);
  }
  HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  // 96 is the layout's base dpi, so a failed query leaves every Scaled value unchanged.
  return dpi > 0 ? dpi : 96;
}

// A negative height requests a character height rather than a cell height, so the pixels given are
// the glyphs' em size.
HFONT MakeFont(int pixels, int weight) {
  return ::CreateFontW(-pixels, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Tahoma");
}

// Reorders 0xRRGGBB into a COLORREF, which keeps red in the low byte: 0xD00000 becomes RGB(0xD0,
// 0, 0).
COLORREF ColourOf(std::uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// The tray's and the window's icon for a health state: a disc in the state's
// colour (the driver's mast picture of the Qt window is not drawn here yet).
HICON HealthIcon(TrayHealth health, int side) {
  // This initial value covers a health value that none of the cases below matches.
  std::uint32_t colour = 0x008000;
  switch (health) {
    case TrayHealth::kHealthy: colour = 0x008000; break;
    case TrayHealth::kDown: colour = 0xD00000; break;
    case TrayHealth::kSpoolWaiting: colour = 0xE0A000; break;
    case TrayHealth::kNoDriver: colour = 0x808080; break;
  }
  // A mask and a colour bitmap make up the icon: wherever the mask is white and the picture black,
  // the icon is transparent, and the black disc in the mask lets the colour show.
  HDC screen = ::GetDC(nullptr);
  HDC dc = ::CreateCompatibleDC(screen);
  // Compatible with the screen rather than with dc, because a fresh memory DC holds a monochrome
  // bitmap and would give a one-bit picture.
  HBITMAP picture = ::CreateCompatibleBitmap(screen, side, side);
  HBITMAP mask = ::CreateBitmap(side, side, 1, 1, nullptr);
  HGDIOBJ old = ::SelectObject(dc, mask);
  ::PatBlt(dc, 0, 0, side, side, WHITENESS);  // transparent outside the disc
  ::SelectObject(dc, ::GetStockObject(BLACK_BRUSH));
  ::SelectObject(dc, ::GetStockObject(BLACK_PEN));
  ::Ellipse(dc, 0, 0, side, side);
  ::SelectObject(dc, picture);
  ::PatBlt(dc, 0, 0, side, side, BLACKNESS);
  // The colour disc uses a null pen, and that drops the right and bottom edge pixel; drawing to
  // side + 1 makes it cover the same area as the mask's disc.
  HBRUSH brush = ::CreateSolidBrush(ColourOf(colour));
  ::SelectObject(dc, brush);
  ::SelectObject(dc, ::GetStockObject(NULL_PEN));
  ::Ellipse(dc, 0, 0, side + 1, side + 1);
  ::SelectObject(dc, old);
  ::DeleteObject(brush);
  // CreateIconIndirect copies both bitmaps, so they and the DC are freed below while the caller
  // owns the icon that comes back.
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmMask = mask;
  info.hbmColor = picture;
  HICON icon = ::CreateIconIndirect(&info);
  ::DeleteObject(picture);
  ::DeleteObject(mask);
  ::DeleteDC(dc);
  ::ReleaseDC(nullptr, screen);
  return icon;
}

}  // namespace

// The window, its controls and the tray icon are all built here; any failure is kept in error_ and
// the construction stops early with window_ null or half set up.
MainWindow::MainWindow(WindowMode mode) : mode_(mode), offer_(OfferOf(mode)) {
  if (!RegisterPlainWindowClass(kClassName)) {
    error_ = platform_detail::LastError("RegisterClassExW", "");
    return;
  }
  // Created at its 96-dpi client size with no adjustment; LayOut then gives it the scaled frame
  // size.
  window_ = ::CreateWindowExW(0, kClassName, Wide(offer_.title).c_str(), kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                              kClientWidth, kClientHeight, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (window_ == nullptr) {
    error_ = platform_detail::LastError("CreateWindowExW", "");
    return;
  }
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ::SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Procedure));
  // Read only after the window exists, because the per-monitor answer needs its handle.
  dpi_ = DpiOf(window_);
  // Registered here because the shell broadcasts this message when it restarts, and OnMessage then
  // puts the icon back.
  taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
  // Order matters: the fonts must exist before LayOut hands them to the controls, and ShowPage
  // needs the controls that CreateControls has made.
  MakeFonts();
  CreateControls();
  LayOut();
  ShowPage(0);
  // The tray look is set before the icon is added: ShowTray makes tray_icon_ and, with tray_added_
  // still false, stores the look without calling the shell.
  ShowTray(mode_ == WindowMode::kDriver ? DriverTrayLook(true, std::nullopt, false)
                                        : ViewerFaceOf(ViewedDriver{}).tray);
  AddTrayIcon();
}

// The core stops first, while the window and the tray icon still exist; clearing the user data
// means messages sent during DestroyWindow reach DefWindowProcW and not this half-destroyed
// object.
MainWindow::~MainWindow() {
  ShutdownCore();
  RemoveTrayIcon();
  if (window_ != nullptr) {
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }
  // The fonts are deleted only after the window and its controls are gone, so no control is still
  // holding one.
  for (HGDIOBJ font : {font_, bold_font_, dialog_font_}) {
    if (font != nullptr) ::DeleteObject(font);
  }
  if (tray_icon_ != nullptr) ::DestroyIcon(tray_icon_);
}

// ---- Building and laying out ----------------------------------------------------

// The layout's face is Tahoma at 11 pixels; where the system's Tahoma (or
// what stands in for it, as under Wine) is wider, the largest size at which
// the captions still fit their places, so that none wraps and loses its end.
int MainWindow::FittingFontPixels() const {
  // Each caption is paired with its room in 96-dpi pixels, the same widths that CreateControls
  // gives their labels.
  const std::pair<const char*, int> captions[] = {
      {texts::kStationCaption, 165}, {texts::kServerCaption, 158},   {texts::kStartTimeCaption, 111},
      {texts::kCloseCodeCaption, 111}, {texts::kDriverStateCaption, 111}};
  // Its DC is used only to measure text, with each candidate font selected into it in turn.
  HDC dc = ::GetDC(window_);
  int pixels = kFontPixels;
  // Tries 11, then 10, then 9 pixels and keeps the first size at which every caption fits. If 9
  // doesn't fit either, the loop ends with 8, a size it never measured.
  for (; pixels > kFontPixels - 3; --pixels) {
    HFONT font = MakeFont(Scaled(pixels), FW_NORMAL);
    HGDIOBJ old = ::SelectObject(dc, font);
    bool fits = true;
    for (const auto& [text, room] : captions) {
      const std::wstring wide = Wide(text);
      SIZE extent{};
      ::GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &extent);
      // The room is scaled with the font: at 144 dpi an 11-pixel font becomes MulDiv(11,144,96) =
      // 17 and a 165-pixel room becomes 248.
      fits = fits && extent.cx <= Scaled(room);
    }
    ::SelectObject(dc, old);
    ::DeleteObject(font);
    if (fits) break;
  }
  ::ReleaseDC(window_, dc);
  return pixels;
}

// Also called on WM_DPICHANGED, so any old fonts are freed first; controls keep the old handles
// until LayOut sends them the new ones.
void MainWindow::MakeFonts() {
  for (HGDIOBJ font : {font_, bold_font_, dialog_font_}) {
    if (font != nullptr) ::DeleteObject(font);
  }
  const int pixels = FittingFontPixels();
  font_ = MakeFont(Scaled(pixels), FW_NORMAL);
  bold_font_ = MakeFont(Scaled(pixels), FW_BOLD);
  dialog_font_ = MakeFont(Scaled(kDialogFontPixels), FW_NORMAL);
}

// Controls start at zero size and are placed only by LayOut; the record in placed_ keeps the
// 96-dpi coordinates so each DPI change can scale them again from the original values.
HWND MainWindow::AddControl(const wchar_t* window_class, const std::string& text, DWORD style, int id, int page,
                            int left, int top, int width, int height) {
  // Only the log box has a sunken edge.
  const DWORD ex_style = (id == kLogBox) ? WS_EX_CLIENTEDGE : 0;
  HWND control = ::CreateWindowExW(ex_style, window_class, Wide(text).c_str(), WS_CHILD | style, 0, 0, 0, 0, window_,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleW(nullptr),
                                   nullptr);
  // A control starts out wanted; the page or a later SetWanted decides whether it is actually
  // visible.
  placed_.push_back(Placed{control, left, top, width, height, page, true});
  return control;
}

void MainWindow::CreateControls() {
  // Push-like auto radio buttons act as tabs; WS_GROUP on the first one makes the two a single
  // group.
  const DWORD page_button = BS_AUTORADIOBUTTON | BS_PUSHLIKE | WS_TABSTOP;
  AddControl(L"BUTTON", texts::kStatusPage, page_button | WS_GROUP, kStatusPageButton, -1, 4, 6, 100, 32);
  HWND settings = AddControl(L"BUTTON", texts::kSettingsPage, page_button, kSettingsPageButton, -1, 108, 6, 100, 32);
  // With no settings page on offer, its button stays hidden; ShowPage can still check or uncheck
  // it.
  SetWanted(settings, offer_.settings_page);

  // The status page.
  const int t = kPageTop;
  // Captions with id 0 can't be reached through Control, which is why handles are kept wherever
  // SetWanted needs them.
  AddControl(L"STATIC", texts::kStationCaption, 0, 0, 0, 8, t + 10, 165, 14);
  AddControl(L"STATIC", texts::kServerCaption, 0, 0, 0, 256, t + 10, 158, 14);
  AddControl(L"STATIC", texts::kStartTimeCaption, SS_RIGHT, 0, 0, 7, t + 37, 111, 14);
  AddControl(L"STATIC", "", 0, kStartTimeLabel, 0, 124, t + 37, 128, 14);
  HWND second = AddControl(L"STATIC", texts::kServerCaption, 0, kSecondServerCaption, 0, 256, t + 37, 158, 14);
  SetWanted(second, false);  // until the start-up says a second server is configured
  // The close-code row and the driver-state row below share the same place; the offer decides
  // which of the two shows.
  HWND code_caption = AddControl(L"STATIC", texts::kCloseCodeCaption, SS_RIGHT, 0, 0, 7, t + 65, 111, 14);
  HWND code = AddControl(L"STATIC", "", 0, kCloseCodeLabel, 0, 124, t + 65, 120, 14);
  SetWanted(code_caption, offer_.close_code);
  SetWanted(code, offer_.close_code);
  HWND state_caption = AddControl(L"STATIC", texts::kDriverStateCaption, SS_RIGHT, 0, 0, 7, t + 65, 111, 14);
  HWND state = AddControl(L"STATIC", "", 0, kDriverStateLabel, 0, 124, t + 65, 300, 14);
  SetWanted(state_caption, offer_.driver_state);
  SetWanted(state, offer_.driver_state);
  // Read-only multi-line edit; AppendLog keeps adding to its end.
  HWND log = AddControl(L"EDIT", "", ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL, kLogBox, 0, 7,
                        t + 84, 432, 100);
  ::SendMessageW(log, EM_SETLIMITTEXT, 0, 0);  // the line count bounds it (AppendLog)

  // The settings page: the port controls, as a running port shows them until the driver says.
  const PortControls initial = PortControlsFor(true);
  // Page 1 controls: the group box frames the port list and its two buttons.
  AddControl(L"BUTTON", texts::kPortGroup, BS_GROUPBOX, 0, 1, 9, t + 3, 428, 62);
  HWND list = AddControl(L"COMBOBOX", "", CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP, kPortList, 1,
                         27, t + 26, 103, 160);
  HWND start_stop = AddControl(L"BUTTON", initial.start_stop_caption, BS_PUSHBUTTON | WS_TABSTOP, kStartStopButton, 1,
                               152, t + 25, 94, 25);
  HWND rescan = AddControl(L"BUTTON", texts::kRescan, BS_PUSHBUTTON | WS_TABSTOP, kRescanButton, 1, 252, t + 25, 170,
                           25);
  ::EnableWindow(list, initial.port_list_enabled);
  ::EnableWindow(rescan, initial.rescan_enabled);
  (void)start_stop;
  // Disabled on top of the state that PortControlsFor gives, for an offer without the settings
  // page.
  if (!offer_.settings_page) {
    for (HWND control : {list, start_stop, rescan}) ::EnableWindow(control, FALSE);
  }
}

// Resizes the frame so the client area gets the scaled size, then hands every control its font and
// scaled rectangle without repainting it, and repaints everything once at the end.
void MainWindow::LayOut() {
  // At 120 dpi this gives 559 by 296 client pixels: MulDiv rounds 558.75 and 296.25 to the nearest
  // pixel.
  RECT frame{0, 0, Scaled(kClientWidth), Scaled(kClientHeight)};
  ::AdjustWindowRectEx(&frame, kStyle, FALSE, 0);
  ::SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  for (const Placed& item : placed_) {
    // Only the start/stop button gets the bold font.
    HFONT font = item.control == Control(kStartStopButton) ? bold_font_ : font_;
    ::SendMessageW(item.control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    ::MoveWindow(item.control, Scaled(item.left), Scaled(item.top), Scaled(item.width), Scaled(item.height), FALSE);
  }
  ::InvalidateRect(window_, nullptr, TRUE);
}

// Works by handle because the captions have no id; a control counts as visible only while it is
// wanted and either sits in the strip (page -1) or on the current page.
void MainWindow::SetWanted(HWND control, bool wanted) {
  for (Placed& item : placed_) {
    if (item.control != control) continue;
    item.wanted = wanted;
    // SW_SHOWNA shows the control without activating anything.
    const bool shown = wanted && (item.page < 0 || item.page == page_);
    ::ShowWindow(control, shown ? SW_SHOWNA : SW_HIDE);
  }
}

// Checks both page buttons explicitly, since this runs in the constructor and from code as well as
// from clicks.
void MainWindow::ShowPage(int page) {
  page_ = page;
  for (const Placed& item : placed_) {
    const bool shown = item.wanted && (item.page < 0 || item.page == page_);
    ::ShowWindow(item.control, shown ? SW_SHOWNA : SW_HIDE);
  }
  ::SendMessageW(Control(kStatusPageButton), BM_SETCHECK, page == 0 ? BST_CHECKED : BST_UNCHECKED, 0);
  ::SendMessageW(Control(kSettingsPageButton), BM_SETCHECK, page == 1 ? BST_CHECKED : BST_UNCHECKED, 0);
  ::InvalidateRect(window_, nullptr, TRUE);
}

// Width and height come from the frame rectangle: with a 1920x1040 work area and a 463x276 window
// the window goes to 728, 382.
void MainWindow::Show() {
  // Centred on its screen's work area, as the Qt window is.
  RECT area{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  RECT frame{};
  ::GetWindowRect(window_, &frame);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  ::SetWindowPos(window_, nullptr, area.left + (area.right - area.left - width) / 2,
                 area.top + (area.bottom - area.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ::ShowWindow(window_, SW_SHOW);
  ::UpdateWindow(window_);
}

// ---- Drawing ---------------------------------------------------------------------

void MainWindow::PaintIndicator(HDC dc, int left, int top, const std::optional<IndicatorLook>& look) {
  // Nothing is painted for an empty look, and InvalidateIndicators doesn't erase, so what remains
  // is whatever the window background shows there.
  if (!look) return;  // a viewer with nothing current leaves it blank
  // The core's picture is kIndicatorSize squared 32-bit pixels, and the header below describes it
  // to GDI.
  const IndicatorPixels pixels = IndicatorPicture(look->up, look->tick);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = kIndicatorSize;
  info.bmiHeader.biHeight = -kIndicatorSize;  // top-down, as the pixels come
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  ::SetStretchBltMode(dc, COLORONCOLOR);  // whole pixels: the bar's columns stay sharp
  ::StretchDIBits(dc, Scaled(left), Scaled(top), Scaled(kIndicatorSize), Scaled(kIndicatorSize), 0, 0, kIndicatorSize,
                  kIndicatorSize, pixels.data(), &info, DIB_RGB_COLORS, SRCCOPY);
}

// The indicators are the only thing the window paints itself; the controls draw themselves.
void MainWindow::Paint() {
  PAINTSTRUCT paint;
  HDC dc = ::BeginPaint(window_, &paint);
  // On the settings page the indicator squares aren't painted.
  if (page_ == 0) {
    PaintIndicator(dc, kStationLeft, kIndicatorTop, station_);
    PaintIndicator(dc, kServerLeft, kIndicatorTop, server_);
    // The second server's picture stays blank, as in the Qt window: the
    // driver keeps one link, the caption only says a second one is configured.
  }
  ::EndPaint(window_, &paint);
}

// Marks only the two picture squares, without erasing, because each picture covers its whole
// square.
void MainWindow::InvalidateIndicators() {
  for (const auto& [left, top] : {std::pair{kStationLeft, kIndicatorTop}, std::pair{kServerLeft, kIndicatorTop}}) {
    RECT where{Scaled(left), Scaled(top), Scaled(left + kIndicatorSize), Scaled(top + kIndicatorSize)};
    ::InvalidateRect(window_, &where, FALSE);
  }
}

void MainWindow::SetControlText(ControlId id, const std::string& text) {
  ::SetWindowTextW(Control(id), Wide(text).c_str());
}

// One character is added for the terminator that GetWindowTextW writes; the string is then cut to
// the count it actually copied.
std::string MainWindow::ControlText(ControlId id) const {
  HWND control = Control(id);
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  return Narrow(text);
}

// ---- DriverView and ViewerView --------------------------------------------------------

void MainWindow::StartCore() { core_->Start(); }

// destroyed_ makes the core's shutdown run once, whether from EndSession or from the destructor,
// and after it RequestClose closes without asking for the code.
void MainWindow::ShutdownCore() {
  if (destroyed_) return;
  destroyed_ = true;
  if (core_ != nullptr) core_->Shutdown();
}

// Only the stored look changes here; the next WM_PAINT draws it.
void MainWindow::DrawStation(bool alive, std::int32_t tick) {
  station_ = IndicatorLook{alive, tick};
  InvalidateIndicators();
}

void MainWindow::DrawServer(bool link_up, std::int32_t tick) {
  server_ = IndicatorLook{link_up, tick};
  InvalidateIndicators();
}

// The caret moves to the end first, so the replaced selection appends; a line break goes in front
// of every line except the first.
void MainWindow::AppendLog(const std::string& line) {
  HWND log = Control(kLogBox);
  const int end = ::GetWindowTextLengthW(log);
  ::SendMessageW(log, EM_SETSEL, end, end);
  const std::wstring text = (end > 0 ? L"\r\n" : L"") + Wide(line);
  ::SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  const auto lines = static_cast<int>(::SendMessageW(log, EM_GETLINECOUNT, 0, 0));
  if (lines > kLogMaxLines) {
    // The oldest lines go, with the line break after them.
    const auto cut = static_cast<int>(::SendMessageW(log, EM_LINEINDEX, lines - kLogMaxLines, 0));
    ::SendMessageW(log, EM_SETSEL, 0, cut);
    ::SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
    // After the cut the caret goes back to the end, so the scroll below shows the newest line.
    const int new_end = ::GetWindowTextLengthW(log);
    ::SendMessageW(log, EM_SETSEL, new_end, new_end);
  }
  ::SendMessageW(log, EM_SCROLLCARET, 0, 0);
}

// Sized from the number of characters, as the Qt box is: 10 pixels each.
void MainWindow::ShowMessage(const std::string& text) {
  // Ten pixels per UTF-16 unit, and never less than 120: a 30-character text gives a 300-pixel box
  // with its button at (300 - 72) / 2 = 114.
  const std::wstring wide = Wide(text);
  const int width = std::max<int>(static_cast<int>(wide.size()) * 10, 120);
  // The box is on the stack, so its pointer sits in open_messages_ only while Run runs, and the
  // pointer is removed right after Run returns.
  ModalDialog box;
  open_messages_.push_back(&box);
  (void)box.Run(window_, Wide(texts::kMessageBoxTitle), width, 73,
                {DialogControl{L"STATIC", wide, SS_CENTER, 2, 16, width - 4, 20, 0},
                 DialogControl{L"BUTTON", Wide(texts::kOk), BS_DEFPUSHBUTTON | WS_TABSTOP, (width - 72) / 2, 41, 72, 25,
                               IDOK}},
                dialog_font_, dpi_);  // an "ОК" and a closed box mean the same: the operator has seen it
  // Erased by value, not by popping the back, because another box that opened later may still be
  // on top.
  std::erase(open_messages_, &box);
}

// Ends only the topmost box; any box beneath it stays up.
void MainWindow::DismissMessage() {
  if (ModalDialog* box = OpenMessage()) box->End(IDCANCEL);
}

// Runs the modal code dialog; anything but OK, such as the close box or an End(IDCANCEL) from
// CloseWithoutCode, counts as cancelled.
CloseCodeAnswer MainWindow::AskCode(const std::string& code) {
  const int result = code_dialog_.Run(
      window_, Wide(texts::kCloseCodeTitle), 281, 93,
      {DialogControl{L"STATIC", Wide(texts::kCloseCodePrompt), SS_CENTER, 8, 8, 265, 20, 0},
       DialogControl{L"EDIT", L"", ES_PASSWORD | ES_NUMBER | WS_TABSTOP, 120, 33, 49, 19, kEntryId},
       DialogControl{L"BUTTON", Wide(texts::kOk), BS_DEFPUSHBUTTON | WS_TABSTOP, 67, 58, 72, 25, IDOK},
       DialogControl{L"BUTTON", Wide(texts::kCancel), BS_PUSHBUTTON | WS_TABSTOP, 145, 58, 72, 25, IDCANCEL}},
      dialog_font_, dpi_);
  CloseCodeAnswer answer = CloseCodeAnswer::kCancelled;
  if (result == IDOK) {
    // Compares exact strings; an empty entry can match only an empty code.
    answer = Narrow(code_dialog_.EntryText()) == code ? CloseCodeAnswer::kAccepted : CloseCodeAnswer::kWrongCode;
  }
  // Kept for LastCodeAnswer, whether the core or a close request asked.
  last_code_answer_ = answer;
  return answer;
}

bool MainWindow::AskCloseCode(const std::string& code) { return AskCode(code) == CloseCodeAnswer::kAccepted; }

void MainWindow::ShowHealth(bool station_alive, std::optional<bool> link_up, bool spool_waiting) {
  ShowTray(DriverTrayLook(station_alive, link_up, spool_waiting));
}

// Shows the second server's caption only when the start-up reports one.
void MainWindow::ShowStartUp(const std::string& close_code, double start_time, bool second_server) {
  SetControlText(kCloseCodeLabel, close_code);
  SetControlText(kStartTimeLabel, FormatDateTime(start_time));
  SetWanted(Control(kSecondServerCaption), second_server);
  InvalidateIndicators();
}

// Rebuilds the drop-down list from a scan; if the list has entries, the first one becomes the
// choice.
void MainWindow::ShowPortList(const std::vector<std::string>& ports) {
  HWND list = Control(kPortList);
  // An empty scan leaves the text the operator saw.
  const std::string previous = ControlText(kPortList);
  ::SendMessageW(list, CB_RESETCONTENT, 0, 0);
  for (const std::string& name : ports) {
    ::SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(name).c_str()));
  }
  if (!ports.empty()) {
    ::SendMessageW(list, CB_SETCURSEL, 0, 0);
  } else {
    // Puts back the text read before the reset, so an empty scan doesn't blank the port field.
    SetControlText(kPortList, previous);
  }
}

void MainWindow::ShowConfiguredPort(const std::string& name) { SetControlText(kPortList, name); }

std::string MainWindow::ChosenPort() { return ControlText(kPortList); }

// Caption and enabled states come from PortControlsFor, the same function that set up
// CreateControls.
void MainWindow::ShowPortRunning(bool running) {
  const PortControls controls = PortControlsFor(running);
  SetControlText(kStartStopButton, controls.start_stop_caption);
  ::EnableWindow(Control(kRescanButton), controls.rescan_enabled);
  ::EnableWindow(Control(kPortList), controls.port_list_enabled);
}

// Replaces both indicator looks with the viewer's, either of which may be empty, and moves the
// labels and the tray to match.
void MainWindow::ShowViewed(const ViewedDriver& driver) {
  const ViewerFace face = ViewerFaceOf(driver);
  station_ = face.station;
  server_ = face.server;
  SetControlText(kStartTimeLabel, face.start_time);
  SetControlText(kDriverStateLabel, face.driver_state);
  ShowTray(face.tray);
  InvalidateIndicators();
}

// ---- Closing -----------------------------------------------------------------------------

void MainWindow::RequestClose() {
  // A close that is already accepted makes every later request do nothing.
  if (close_accepted_) return;
  if (destroyed_ || !offer_.close_asks_code) {
    AcceptClose();
    return;
  }
  // The guard stops a second WM_CLOSE or tray Close while the modal loop of the first is running;
  // IsUp covers a dialog that the core opened.
  if (in_close_request_ || code_dialog_.IsUp()) return;  // the dialog is up already (a close or a port stop)
  in_close_request_ = true;
  // Without a core the expected code is an empty string.
  const CloseCodeAnswer answer = AskCode(core_ != nullptr ? core_->CloseCode() : std::string());
  // close_accepted_ is checked again here because CloseWithoutCode may have accepted the close
  // while the dialog's loop ran.
  if (answer == CloseCodeAnswer::kWrongCode && !close_accepted_) ShowMessage(texts::kWrongCodeForClose);
  in_close_request_ = false;
  // Only reached once the flag is cleared, so a wrong-code message box can't hold the guard when
  // the close is accepted.
  if (answer == CloseCodeAnswer::kAccepted && !close_accepted_) AcceptClose();
}

// The window is hidden, not destroyed; the owner ends things through on_closed_, and the
// destructor destroys the window later.
void MainWindow::AcceptClose() {
  if (close_accepted_) return;
  if (core_ != nullptr) core_->Close();
  close_accepted_ = true;
  ::ShowWindow(window_, SW_HIDE);
  if (on_closed_) on_closed_();
}

// The dialogs are ended before acceptance; each Run call then returns cancelled, and RequestClose
// sees close_accepted_ and does nothing more.
void MainWindow::CloseWithoutCode() {
  if (close_accepted_) return;
  code_dialog_.End(IDCANCEL);
  for (ModalDialog* box : open_messages_) box->End(IDCANCEL);
  AcceptClose();
}

// Windows may end the process once WM_ENDSESSION returns: the driver stops
// in order here, its records written, its port closed.
void MainWindow::EndSession() {
  // Acceptance, then the core's shutdown, then the icon's removal, all before WM_ENDSESSION
  // returns.
  CloseWithoutCode();
  ShutdownCore();
  RemoveTrayIcon();
}

// ---- The notification area -----------------------------------------------------------------

void MainWindow::AddTrayIcon() {
  // Uses the last tray look's tooltip if one exists, otherwise the window title; lstrcpynW cuts it
  // to the size of szTip, terminator included.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window_;
  data.uID = kTrayIconId;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = kTrayMessage;
  data.hIcon = tray_icon_;
  const std::wstring tip = Wide(shown_tray_ ? shown_tray_->tooltip : offer_.title);
  lstrcpynW(data.szTip, tip.c_str(), static_cast<int>(std::size(data.szTip)));
  // tray_added_ follows the shell's answer, and OnMinimize and ShowTray depend on it.
  tray_added_ = ::Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
}

// A delete happens only if the add succeeded.
void MainWindow::RemoveTrayIcon() {
  if (!tray_added_) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window_;
  data.uID = kTrayIconId;
  (void)::Shell_NotifyIconW(NIM_DELETE, &data);  // an icon the shell has lost already is gone either way
  tray_added_ = false;
}

// Leaves both icon and tip alone when the look is unchanged; a new icon is made only when the
// health changes or no icon exists yet.
void MainWindow::ShowTray(const TrayLook& look) {
  if (shown_tray_ == look) return;
  if (!shown_tray_ || shown_tray_->health != look.health || tray_icon_ == nullptr) {
    // Sized for the small icon, and that one icon serves as both the window's small and big icon.
    HICON icon = HealthIcon(look.health, ::GetSystemMetrics(SM_CXSMICON));
    ::SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    ::SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    // The old icon is destroyed only after the window has the new one, so the window never holds a
    // freed handle.
    if (tray_icon_ != nullptr) ::DestroyIcon(tray_icon_);
    tray_icon_ = icon;
  }
  shown_tray_ = look;
  // Until the icon is added, the look is only recorded; AddTrayIcon reads shown_tray_ when it
  // runs.
  if (!tray_added_) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window_;
  data.uID = kTrayIconId;
  data.uFlags = NIF_ICON | NIF_TIP;
  data.hIcon = tray_icon_;
  const std::wstring tip = Wide(look.tooltip);
  lstrcpynW(data.szTip, tip.c_str(), static_cast<int>(std::size(data.szTip)));
  (void)::Shell_NotifyIconW(NIM_MODIFY, &data);  // a lost icon comes back with "TaskbarCreated"
}

// Hides the window instead of minimising it whenever the tray icon can bring it back.
void MainWindow::OnMinimize() {
  // Without a notification area there would be no way back: stay minimised.
  if (!tray_added_) {
    ::ShowWindow(window_, SW_MINIMIZE);
    return;
  }
  ::ShowWindow(window_, SW_HIDE);
  hidden_in_tray_ = true;
}

// SW_SHOW undoes the hide from OnMinimize, and SW_RESTORE undoes a real minimise.
void MainWindow::OnTrayRestore() {
  ::ShowWindow(window_, SW_SHOW);
  ::ShowWindow(window_, SW_RESTORE);
  ::SetForegroundWindow(window_);
  hidden_in_tray_ = false;
}

void MainWindow::ShowTrayMenu() {
  // The menu is built afresh for each right-click and destroyed after its choice is read.
  HMENU menu = ::CreatePopupMenu();
  ::AppendMenuW(menu, MF_STRING, kTrayRestoreCommand, Wide(texts::kRestore).c_str());
  ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  ::AppendMenuW(menu, MF_STRING, kTrayCloseCommand, Wide(texts::kClose).c_str());
  POINT at{};
  ::GetCursorPos(&at);
  // The menu closes when the operator clicks elsewhere only if its owner is
  // in the foreground.
  ::SetForegroundWindow(window_);
  // TPM_RETURNCMD returns the chosen command instead of posting WM_COMMAND, and returns 0 when the
  // menu is dismissed; the posted WM_NULL is the usual step after a notification-icon menu.
  const UINT chosen = static_cast<UINT>(
      ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, window_, nullptr));
  ::PostMessageW(window_, WM_NULL, 0, 0);
  ::DestroyMenu(menu);
  if (chosen == kTrayRestoreCommand) OnTrayRestore();
  if (chosen == kTrayCloseCommand) RequestClose();
}

// ---- Messages --------------------------------------------------------------------------

LRESULT CALLBACK MainWindow::Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  // Null before the constructor sets the user data and after the destructor clears it; in both
  // cases the default procedure answers.
  auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcW(window, message, w, l);
  return self->OnMessage(message, w, l);
}

LRESULT MainWindow::OnMessage(UINT message, WPARAM w, LPARAM l) {
  // Checked before the switch because a registered message number is known only at run time; the
  // check against 0 makes a failed registration match nothing.
  if (message == taskbar_created_ && taskbar_created_ != 0) {
    // A restarted shell has never seen the icon; one that only says so again
    // still has it, and would refuse a second one under the same id.
    RemoveTrayIcon();
    tray_added_ = false;
    AddTrayIcon();
    return 0;
  }
  switch (message) {
    case WM_PAINT:
      Paint();
      return 0;
    case WM_COMMAND: {
      const int id = LOWORD(w);
      const int notification = HIWORD(w);
      // The page buttons work without a core, while the port controls below need one.
      if (id == kStatusPageButton && notification == BN_CLICKED) ShowStatusPage();
      if (id == kSettingsPageButton && notification == BN_CLICKED) ShowSettingsPage();
      if (core_ == nullptr) return 0;
      if (id == kStartStopButton && notification == BN_CLICKED) OnStartStop();
      if (id == kRescanButton && notification == BN_CLICKED) OnRescan();
      if (id == kPortList && notification == CBN_SELCHANGE) {
        // The list's own text follows the choice only after this
        // notification: it is set from the chosen item first.
        HWND list = Control(kPortList);
        // CB_ERR means nothing is selected; in that case OnPortChosen reads whatever text the
        // field holds.
        const auto chosen = static_cast<int>(::SendMessageW(list, CB_GETCURSEL, 0, 0));
        if (chosen != CB_ERR) {
          std::wstring item(static_cast<std::size_t>(::SendMessageW(list, CB_GETLBTEXTLEN, chosen, 0)) + 1, L'\0');
          item.resize(static_cast<std::size_t>(
              ::SendMessageW(list, CB_GETLBTEXT, chosen, reinterpret_cast<LPARAM>(item.data()))));
          ::SetWindowTextW(list, item.c_str());
        }
        OnPortChosen();
      }
      return 0;
    }
    // Without a version set on the icon, l carries the mouse message itself.
    case kTrayMessage:
      if (l == WM_LBUTTONDBLCLK) OnTrayRestore();
      if (l == WM_RBUTTONUP || l == WM_CONTEXTMENU) ShowTrayMenu();
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of an SC_ value are for the system's own use, so they are masked off
      // before comparing.
      if ((w & 0xFFF0) == SC_MINIMIZE) {
        OnMinimize();
        return 0;
      }
      break;
    case WM_CLOSE:
      // Returning here keeps DefWindowProcW from destroying the window; only an accepted close
      // hides it.
      RequestClose();
      return 0;
    case WM_ACTIVATE:
      // The keyboard comes back to where it was when the window was left, or
      // to the page's button: a window of its own has no dialog manager that
      // would do it.
      if (LOWORD(w) == WA_INACTIVE) {
        // Kept so that reactivation can give focus back to this control if it is still a visible
        // child.
        focus_ = ::GetFocus();
      } else if (focus_ != nullptr && ::IsChild(window_, focus_) && ::IsWindowVisible(focus_)) {
        ::SetFocus(focus_);
      } else {
        ::SetFocus(Control(page_ == 0 ? kStatusPageButton : kSettingsPageButton));
      }
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;  // the driver stops without the code: nothing to ask
    case WM_ENDSESSION:
      if (w != FALSE) EndSession();
      return 0;
    case WM_DPICHANGED: {
      // The high word holds the Y-axis dpi, which for this message equals the X-axis value.
      dpi_ = HIWORD(w);
      MakeFonts();
      LayOut();
      // LayOut's resize is then replaced by the rectangle the system suggests, which also moves
      // the window onto the new monitor.
      const auto* suggested = reinterpret_cast<const RECT*>(l);
      ::SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    default:
      break;
  }
  // Whatever isn't handled above, including a non-minimise WM_SYSCOMMAND, goes to the default
  // procedure.
  return ::DefWindowProcW(window_, message, w, l);
}

}  // namespace drvvzt
