// The test line on POSIX: a pseudo-terminal behind a symbolic link; see
// test_line.h.
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/pty_pair.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_line.h"

namespace drvvzt::testing {

// Members are destroyed in reverse order, so the pty closes before the directory holding its link
// is removed.
struct TestLine::Station {
  TempDir dir;
  std::unique_ptr<PtyPair> pty = std::make_unique<PtyPair>();
};

TestLine::TestLine() : station_(std::make_unique<Station>()) {
  // The path is set even when the pty failed; ok() reports that.
  device_path_ = station_->dir.File("station");
  if (station_->pty->ok() && !station_->pty->LinkAt(device_path_)) ADD_FAILURE() << "no link " << device_path_;
}

TestLine::~TestLine() = default;

// pty is null between Pull and Back, so every station call then yields false, empty or 0.
bool TestLine::ok() const { return station_->pty && station_->pty->ok(); }

bool TestLine::Send(std::string_view bytes) { return ok() && station_->pty->WriteMaster(bytes); }

std::string TestLine::Receive(std::size_t count, int timeout_ms) {
  return ok() ? station_->pty->ReadMaster(count, timeout_ms) : std::string();
}

std::string TestLine::Drain(int timeout_ms) { return ok() ? station_->pty->DrainMaster(timeout_ms) : std::string(); }

std::size_t TestLine::DeviceQueued() const { return ok() ? station_->pty->SlaveQueued() : 0; }

bool TestLine::WaitDeviceQueued(std::size_t count, int timeout_ms) const {
  return ok() && station_->pty->WaitSlaveQueued(count, timeout_ms);
}

void TestLine::Pull() {
  std::error_code ignored;
  // The name goes first, then the master closes, so the name opens nothing.
  std::filesystem::remove(device_path_, ignored);
  station_->pty.reset();
}

bool TestLine::Back() {
  station_->pty = std::make_unique<PtyPair>();
  // The same device_path_, so code reopening the name reaches the new pty.
  return station_->pty->ok() && station_->pty->LinkAt(device_path_);
}

bool WaitHandleSignalled(WaitHandle handle, int wait_ms) {
  pollfd p{static_cast<int>(handle), POLLIN, 0};
  // wait_ms 0 checks without blocking; an error or timeout gives false.
  return ::poll(&p, 1, wait_ms) == 1;
}

}  // namespace drvvzt::testing
