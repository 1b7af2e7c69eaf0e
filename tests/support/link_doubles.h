// Stand-ins for what the server link talks to: a host with fixed handshake
// facts, and LinkReports that records what the link shows.
//
// Thread-safe: the link's thread reports while the test reads.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "server/link_host.h"
#include "server/link_reports.h"
#include "server/wire_format.h"

namespace drvvzt::testing {

class FixedHost final : public LinkHost {
public:
  FixedHost(std::string com_port = "COM1", bool port_open = true, int first_number = 4)
      : com_port_(std::move(com_port)), port_open_(port_open), first_number_(first_number) {}
  std::string ComPort() override { return com_port_; }
  bool PortOpen() override { return port_open_; }
  int FirstNumber() override { return first_number_; }

private:
  const std::string com_port_;
  const bool port_open_;
  const int first_number_;
};

class RecordingReports final : public LinkReports {
public:
  void LogLine(LinkLogLine line, double) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  }
  void StepServerTick(LinkState state) override {
    std::lock_guard lock(mutex_);
    states_.push_back(state);
  }

  int Count(LinkLogLine kind) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(lines_.begin(), lines_.end(), kind));
  }
  std::vector<LinkLogLine> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<LinkState> States() const {
    std::lock_guard lock(mutex_);
    return states_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<LinkLogLine> lines_;
  std::vector<LinkState> states_;
};

}  // namespace drvvzt::testing
