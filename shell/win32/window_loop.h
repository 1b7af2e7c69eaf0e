// The Win32 window's event loop: the driver's timers, its serial arrivals and
// the calls the link thread hands over all arrive as window messages, so that
// they keep coming while any message loop of the window's thread turns: the
// close-code dialog, a message box, the tray's pop-up menu, the system's own
// move and size loop. The driver's loop (platform/event_loop_win32.h) waits
// in WaitForMultipleObjectsEx and would leave the window's messages unread,
// and a modal dialog's loop would in turn leave the driver's handles unread:
// with everything on the message queue neither can starve the other.
//
//   posted calls   a queue under a lock, and one message per call to the
//                  loop's message-only window; they run in the order posted
//   timers         SetTimer on that window (the system's timer granularity,
//                  some 10..16 ms, is far below the station's fragment time)
//   arrivals       a thread-pool wait on the handle (RegisterWaitForSingle-
//                  Object) that posts a message and is armed again after the
//                  tick, as the handle is edge-triggered
//
// A tick or a call that throws is reported on standard error (loop_failures.h)
// and the loop goes on. A loop that was quit stays quit: Run() returns at once
// after Quit(), also when Quit() came before Run(). Run() returns once the
// calls posted before Quit() have run.
//
// The keyboard: a window named by SetKeyboardWindow gets a dialog's keys
// (IsDialogMessageW: Tab and Shift-Tab between its controls, arrows, Enter
// on the focused button, Alt with a caption's underlined letter), which an
// ordinary message loop leaves to the focused control.
//
// Thread use: build it, NewTimer(), SetKeyboardWindow(), Run() and the
// timers on the window's thread; Post() and Quit() from any thread.
#pragma once

#include <memory>
#include <optional>

#include "platform/event_loop.h"
#include "platform/sys_error.h"

struct HWND__;  // windows.h's HWND, without windows.h

namespace drvvzt {

class WindowLoop final : public EventLoop {
public:
  WindowLoop();
  ~WindowLoop() override;
  WindowLoop(const WindowLoop&) = delete;
  WindowLoop& operator=(const WindowLoop&) = delete;

  // The failed call when the loop's message window could not be made; such a
  // loop cannot run (Run() returns at once, posted calls never run).
  const std::optional<SysError>& Error() const;

  std::unique_ptr<PollTimer> NewTimer() override;
  void Post(Call call) override;
  // Turns the thread's message loop (all its windows' messages) until Quit().
  void Run() override;
  void Quit() override;

  // The top-level window whose controls the keyboard moves between; nullptr
  // for none. The window outlives the loop's runs or is unset before it goes.
  void SetKeyboardWindow(HWND__* window);

  struct State;

private:
  class Timer;
  std::shared_ptr<State> state_;
};

}  // namespace drvvzt
