// The window program as a viewer of a driver that runs elsewhere (a service,
// drvvzt-console.exe): the window loop, the window in viewer mode (a ViewerView), and
// a DriverViewer on the loop that follows the driver's files. It takes no
// lock and writes nothing: the driver runs on whatever the viewer does.
//
// The window's thread only.
#pragma once

#include <memory>
#include <string>

#include "core/driver_viewer.h"
#include "shell/win32/main_window.h"
#include "shell/win32/window_loop.h"

namespace drvvzt {

class WindowViewer {
public:
  // Views the driver of work_dir (the current directory when empty).
  explicit WindowViewer(const std::string& work_dir = "");
  ~WindowViewer();
  WindowViewer(const WindowViewer&) = delete;
  WindowViewer& operator=(const WindowViewer&) = delete;

  // The first look, then one every kViewerLook.
  void Start();

  WindowLoop& Loop() { return loop_; }
  MainWindow& Window() const { return *window_; }
  DriverViewer& Viewer() const { return *viewer_; }

private:
  // Destroyed the other way round: the viewer stops looking before the window goes.
  WindowLoop loop_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<DriverViewer> viewer_;
};

}  // namespace drvvzt
