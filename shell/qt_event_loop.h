// The driver's event loop under Qt: its timers are QtPollTimers, and a call
// posted from any thread runs on the thread that made the loop, queued behind
// what runs now. Calls still queued when the loop goes are dropped.
//
// Thread use: make it, and its timers, on the Qt thread; Post() and Quit()
// from any thread.
#pragma once

#include <memory>

#include <QObject>

#include "platform/event_loop.h"

namespace drvvzt {

class QtEventLoop final : public EventLoop {
public:
  std::unique_ptr<PollTimer> NewTimer() override;
  void Post(Call call) override;
  // The application's own loop.
  void Run() override;
  void Quit() override;

private:
  QObject context_;  // the posted calls' receiver: they go with it
};

}  // namespace drvvzt
