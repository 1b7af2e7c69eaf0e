// A DriverView for the core's tests: what the driver showed, in order, as
// short lines, with the operator's answers and a station indicator that can
// be made to fail. And a ViewerView: what a viewer showed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/driver_view.h"
#include "core/viewer_view.h"

namespace drvvzt::testing {

class RecordingView final : public DriverView {
public:
  void DrawStation(bool, std::int32_t) override {
    if (!station_drawing.empty()) throw std::runtime_error(station_drawing);
  }
  void DrawServer(bool, std::int32_t) override {}
  void AppendLog(const std::string& line) override { events.push_back("log " + line); }
  void ShowMessage(const std::string& text) override { events.push_back("message " + text); }
  void DismissMessage() override { events.push_back("dismiss"); }
  bool AskCloseCode(const std::string& code) override {
    events.push_back("ask");
    return answer(code);
  }
  void ShowHealth(bool, std::optional<bool>, bool) override {}
  void ShowStartUp(const std::string&, double, bool) override { events.push_back("start-up"); }
  void ShowPortList(const std::vector<std::string>& free_ports) override {
    std::string line = "ports";
    for (const std::string& name : free_ports) line += " " + name;
    events.push_back(line);
    if (!free_ports.empty()) chosen = free_ports.front();  // as the window's list does
  }
  void ShowConfiguredPort(const std::string& name) override { events.push_back("configured " + name); }
  std::string ChosenPort() override { return chosen; }
  void ShowPortRunning(bool running) override { events.push_back(running ? "running" : "stopped"); }

  bool Saw(const std::string& event) const {
    return std::find(events.begin(), events.end(), event) != events.end();
  }
  bool SawLogContaining(const std::string& text) const {
    return std::any_of(events.begin(), events.end(), [&](const std::string& e) {
      return e.starts_with("log ") && e.find(text) != std::string::npos;
    });
  }

  std::vector<std::string> events;
  std::string station_drawing;  // not empty: drawing the station fails with this text
  std::string chosen;
  std::function<bool(const std::string&)> answer = [](const std::string&) { return false; };
};

class RecordingViewerView final : public ViewerView {
public:
  void ShowViewed(const ViewedDriver& driver) override { shown.push_back(driver); }
  void AppendLog(const std::string& line) override { lines.push_back(line); }

  // The lines shown since the last call, which forgets them.
  std::vector<std::string> TakeLines() { return std::exchange(lines, {}); }
  const ViewedDriver& Last() const {
    if (shown.empty()) throw std::logic_error("nothing shown yet");
    return shown.back();
  }

  std::vector<ViewedDriver> shown;
  std::vector<std::string> lines;
};

}  // namespace drvvzt::testing
