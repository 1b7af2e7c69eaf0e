// The Win32 window program's assembly (WindowDriver) started in a fresh
// working directory with hand-driven clocks, and what the tests need to
// answer its dialogs: a call posted to the window loop runs inside the
// dialog's own message loop, once the dialog is up.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "shell/win32/main_window.h"
#include "shell/win32/wide_text.h"
#include "shell/win32/window_driver.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_dir.h"

namespace drvvzt::testing {

class Win32WindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    previous_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
  }
  void TearDown() override { std::filesystem::current_path(previous_dir_); }

  // Writes "drvvzt.ini" (the [main] keys given, the link off unless they say
  // otherwise, then any further sections) and starts a window on it.
  std::unique_ptr<WindowDriver> Start(const std::string& main_keys = "", const std::string& more = "") {
    std::string ini = "[main]\n";
    if (main_keys.find("SendT8") == std::string::npos) ini += "SendT8=0\n";
    ini += main_keys + "\n" + more;
    dir.Write("drvvzt.ini", ini);
    auto driver = std::make_unique<WindowDriver>(dir.path().string(), clock, *window_tick);
    EXPECT_FALSE(driver->Window().Error().has_value()) << driver->Window().Error()->Text();
    driver->Start();
    return driver;
  }

  void Pass(std::uint32_t ms) {
    tick.Advance(ms);
    clock.AdvanceMs(ms);
  }

  // Turns the thread's messages until done() holds; false after timeout_ms
  // (a bound for a broken build, not a pace: the wait ends on the state).
  template <typename Done>
  static bool SpinUntil(Done done, int timeout_ms = 10000) {
    const ULONGLONG until = ::GetTickCount64() + static_cast<ULONGLONG>(timeout_ms);
    while (!done()) {
      if (::GetTickCount64() > until) return false;
      MSG message;
      while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
      }
      if (!done()) ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
  }

  TempDir dir;
  FakeDateTimeClock clock;
  FakeTickClock tick;
  // Tests that run the real server link give the window the system tick.
  TickClock* window_tick = &tick;

private:
  std::filesystem::path previous_dir_;
};

inline std::string WindowText(HWND window) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return Narrow(text);
}

// Answers the close-code dialog the next close request or port stop opens:
// `entry` typed, then "ОК"; nothing: "Отмена". A message box that follows
// is answered too, its text kept in `messages`.
inline void AnswerCodeDialog(WindowDriver& driver, std::optional<std::string> entry,
                             std::vector<std::string>& messages) {
  MainWindow& window = driver.Window();
  driver.Loop().Post([&window, &driver, &messages, entry] {
    ModalDialog& dialog = window.CodeDialog();
    ASSERT_TRUE(dialog.IsUp());
    // A message box may follow: answered once it is up.
    driver.Loop().Post([&window, &messages] {
      if (ModalDialog* box = window.OpenMessage()) {
        messages.push_back(WindowText(::GetDlgItem(box->Handle(), 0)));
        box->End(IDOK);
      }
    });
    if (!entry) {
      ::SendMessageW(::GetDlgItem(dialog.Handle(), IDCANCEL), BM_CLICK, 0, 0);
      return;
    }
    ::SetWindowTextW(::GetDlgItem(dialog.Handle(), kEntryId), Wide(*entry).c_str());
    ::SendMessageW(::GetDlgItem(dialog.Handle(), IDOK), BM_CLICK, 0, 0);
  });
}

}  // namespace drvvzt::testing
