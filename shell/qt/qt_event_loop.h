// The Qt window's event loop as the driver sees it (platform/event_loop.h):
// its timers are QtPollTimers, a posted call is a queued call on the window's
// thread, Run() is the application's exec() and Quit() a queued quit(). So the
// core runs on the window's loop as it runs on the driver's own.
//
// Needs a QCoreApplication. Calls still queued when this object goes are
// dropped with it, never run.
#pragma once

#include <memory>

#include <QObject>

#include "platform/event_loop.h"
#include "platform/poll_timer.h"

namespace drvvzt {

class QtEventLoop final : public EventLoop {
public:
  std::unique_ptr<PollTimer> NewTimer() override;
  void Post(Call call) override;
  void Run() override;
  void Quit() override;

private:
  QObject context_;  // the thread the calls run on, and their lifetime
};

}  // namespace drvvzt
