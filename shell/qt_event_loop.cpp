// The driver's event loop under Qt; see qt_event_loop.h.
#include "shell/qt_event_loop.h"

#include <utility>

#include <QCoreApplication>
#include <QMetaObject>

#include "shell/qt_poll_timer.h"

namespace drvvzt {

std::unique_ptr<PollTimer> QtEventLoop::NewTimer() { return std::make_unique<QtPollTimer>(); }

// Queued on context_: the call runs on context_'s thread once the loop reaches it, never inside
// Post().
void QtEventLoop::Post(Call call) { QMetaObject::invokeMethod(&context_, std::move(call), Qt::QueuedConnection); }

void QtEventLoop::Run() { QCoreApplication::exec(); }

void QtEventLoop::Quit() {
  // Queued on the application object, so quitting happens when its loop reaches it.
  QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

}  // namespace drvvzt
