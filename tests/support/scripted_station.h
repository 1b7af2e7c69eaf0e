// A receiving station on a serial line that exists in memory only: the
// serial component gets its lines from NewLine() (the driver's serial-line
// factory), the test puts the station's bytes on the line and reads back what
// the driver wrote ("OK\r\n" for each event it has made safe). Opens can be
// refused and the device pulled out, as a real adapter would be.
//
// Every line made shares the one station. Thread-safe: the driver's thread
// reads and writes while the test looks on.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/serial_device.h"
#include "platform/sys_error.h"

namespace drvvzt::testing {

class ScriptedStation {
public:
  ScriptedStation() = default;
  ScriptedStation(const ScriptedStation&) = delete;
  ScriptedStation& operator=(const ScriptedStation&) = delete;

  std::unique_ptr<SerialLine> NewLine();
  std::function<std::unique_ptr<SerialLine>()> Factory() {
    return [this] { return NewLine(); };
  }

  // The station sends: the bytes wait on the line until the driver reads them.
  // Bytes sent while the line is closed are lost, as on a real line.
  void Send(std::string_view bytes);
  // Everything the driver wrote, and the part not yet taken.
  std::string Heard() const;
  std::string TakeHeard();
  // Bytes sent that the driver has not read yet.
  std::size_t Waiting() const;
  // Called on the writing thread after each write of the driver's, to look
  // at the world at the moment the station hears something.
  void OnHeard(std::function<void()> look);

  // Opens fail with kind from now on (kNone: they succeed again).
  void RefuseOpens(ErrorKind kind);
  // The adapter is pulled out: an open line reports a hang-up, opens fail as
  // for a missing device. PlugIn() undoes it.
  void Unplug();
  void PlugIn();

  bool IsOpen() const;
  // The device path the last open was asked for.
  std::string OpenedPath() const;
  int Opens() const;

private:
  class Line;
  friend class Line;

  mutable std::mutex mutex_;
  std::deque<std::uint8_t> to_driver_;  // guarded by mutex_
  std::string heard_;                   // guarded by mutex_
  std::size_t taken_ = 0;               // guarded by mutex_
  ErrorKind refuse_ = ErrorKind::kNone;  // guarded by mutex_
  bool unplugged_ = false;              // guarded by mutex_
  bool open_ = false;                   // guarded by mutex_
  std::string path_;                    // guarded by mutex_
  int opens_ = 0;                       // guarded by mutex_
  std::function<void()> on_heard_;      // guarded by mutex_
};

}  // namespace drvvzt::testing
