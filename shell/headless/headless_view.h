// The view of a driver that nobody watches on a screen: the log lines reach
// standard error from the core already, a message that would open a box goes
// there too, there is no operator to ask for the close code, and the port
// comes from ComPort alone.
//
// The event loop's thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/driver.h"

namespace drvvzt {

class HeadlessView final : public DriverView {
public:
  // The core whose port is the chosen one; until then none is chosen.
  void SetCore(Driver* core) { core_ = core; }

  void DrawStation(bool, std::int32_t) override {}
  void DrawServer(bool, std::int32_t) override {}
  void AppendLog(const std::string&) override {}
  void ShowMessage(const std::string& text) override;
  bool AskCloseCode(const std::string&) override { return false; }
  void ShowHealth(bool, std::optional<bool>, bool) override {}
  std::string ChosenPort() override;

private:
  Driver* core_ = nullptr;
};

}  // namespace drvvzt
