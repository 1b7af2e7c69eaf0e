/*
 * Sends operator messages to diagnostics as warnings and takes the port from the core set by
 * SetCore.
 */
#include "shell/headless/headless_view.h"

#include "platform/diagnostics.h"

namespace drvvzt {

void HeadlessView::ShowMessage(const std::string& text) { Report(Severity::kWarning, "message: " + text); }

std::string HeadlessView::ChosenPort() { return core_ != nullptr ? core_->ComPort() : std::string(); }

}  // namespace drvvzt
