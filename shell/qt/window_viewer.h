// The window program as a viewer of a driver that runs elsewhere, assembled:
// the Qt loop, the window in viewer mode (a ViewerView), and a DriverViewer
// on the loop that follows the driver's files in the working directory.
// Building it starts nothing; Start() makes the first look and starts the
// viewer's timer. It takes no lock and writes nothing: the driver runs on
// whatever the viewer does.
//
// The window's thread only; needs a QApplication.
#pragma once

#include <memory>
#include <string>

#include "core/driver_viewer.h"
#include "shell/qt/main_window.h"
#include "shell/qt/qt_event_loop.h"

namespace drvvzt {

class WindowViewer {
public:
  // Views the driver of work_dir (the current directory when empty).
  explicit WindowViewer(const std::string& work_dir = "");
  ~WindowViewer();
  WindowViewer(const WindowViewer&) = delete;
  WindowViewer& operator=(const WindowViewer&) = delete;

  void Start();

  QtEventLoop& Loop() { return loop_; }
  MainWindow& Window() const { return *window_; }
  DriverViewer& Viewer() const { return *viewer_; }

private:
  // In the order they depend on each other; destroyed the other way round:
  // the viewer stops looking before the window it shows to goes.
  QtEventLoop loop_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<DriverViewer> viewer_;
};

}  // namespace drvvzt
