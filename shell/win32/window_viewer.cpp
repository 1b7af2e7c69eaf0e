/*
 * Builds the viewer-mode window and a DriverViewer reading the work directory through ports on the
 * loop; Start() and the destructor's Stop() bracket its looking.
 */
#include "shell/win32/window_viewer.h"

#include <filesystem>

namespace drvvzt {

WindowViewer::WindowViewer(const std::string& work_dir)
    : window_(std::make_unique<MainWindow>(WindowMode::kViewer)),
      viewer_(std::make_unique<DriverViewer>(
          *window_, SystemViewerPorts(work_dir.empty() ? std::filesystem::current_path().string() : work_dir, loop_))) {
  loop_.SetKeyboardWindow(window_->Handle());
}

WindowViewer::~WindowViewer() { viewer_->Stop(); }

void WindowViewer::Start() { viewer_->Start(); }

}  // namespace drvvzt
