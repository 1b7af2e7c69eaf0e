#include "shell/qt/qt_event_loop.h"

#include <utility>

#include <QCoreApplication>
#include <QMetaObject>

#include "platform/loop_failures.h"
#include "shell/qt/qt_poll_timer.h"

namespace drvvzt {

std::unique_ptr<PollTimer> QtEventLoop::NewTimer() { return std::make_unique<QtPollTimer>(); }

// An exception must not cross Qt's event loop (that ends the process).
void QtEventLoop::Post(Call call) {
  QMetaObject::invokeMethod(
      &context_, [call = std::move(call)] { RunSurviving(call, PostedCallFailures()); }, Qt::QueuedConnection);
}

void QtEventLoop::Run() { QCoreApplication::exec(); }

// Queued, so that it may come from any thread, and so that a Quit() before
// Run() ends the Run() that follows.
void QtEventLoop::Quit() {
  QMetaObject::invokeMethod(&context_, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

}  // namespace drvvzt
