// The lines the code under test writes to standard error (diagnostics.h),
// captured for as long as this object lives.
//
// Thread-safe: lines may come from any thread.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/diagnostics.h"

namespace drvvzt::testing {

class CapturedReports {
public:
  struct Line {
    Severity severity;
    std::string text;
  };

  CapturedReports() {
    SetDiagnosticSink([this](Severity severity, const std::string& text) {
      std::lock_guard lock(mutex_);
      lines_.push_back({severity, text});
    });
  }
  ~CapturedReports() { SetDiagnosticSink({}); }
  CapturedReports(const CapturedReports&) = delete;
  CapturedReports& operator=(const CapturedReports&) = delete;

  // The lines reported since the start or the last Take(), which forgets them.
  std::vector<Line> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }
  // The texts of the lines holding `part`, without forgetting any line.
  std::vector<std::string> Containing(std::string_view part) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const Line& line : lines_) {
      if (line.text.find(part) != std::string::npos) found.push_back(line.text);
    }
    return found;
  }

private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace drvvzt::testing
