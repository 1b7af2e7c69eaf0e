// The station in memory; see scripted_station.h.
#include "tests/support/scripted_station.h"

#include <algorithm>

namespace drvvzt::testing {

// A driver-side view of the shared station; every station field it touches is read or written
// under s_.mutex_.
class ScriptedStation::Line final : public SerialLine {
public:
  explicit Line(ScriptedStation& station) : s_(station) {}
  // Dropping an open line marks the station closed.
  ~Line() override { Close(); }

  SysError Open(const std::string& path) override {
    std::lock_guard lock(s_.mutex_);
    // Recorded before the checks, so OpenedPath shows the path of a refused open too.
    s_.path_ = path;
    // Unplugged comes before refuse_: the device counts as missing.
    if (s_.unplugged_) return SysError::Of(ErrorKind::kNotFound, "open", path);
    if (s_.refuse_ != ErrorKind::kNone) return SysError::Of(s_.refuse_, "open", path);
    s_.open_ = true;
    mine_ = true;
    ++s_.opens_;
    return {};
  }
  void Close() override {
    std::lock_guard lock(s_.mutex_);
    // Only the line that opened clears open_; closing a line that never opened changes nothing.
    if (mine_) s_.open_ = false;
    mine_ = false;
  }
  bool IsOpen() const override { return mine_; }
  // The settings are ignored; this fails only when the line is not open or the station is
  // unplugged.
  SysError ApplyLineSettings(const SerialLineSettings&) override { return Check("tcsetattr"); }
  // An opening drops what waited, as the real line's flush does.
  SysError FlushBoth() override {
    std::lock_guard lock(s_.mutex_);
    // Only the bytes waiting for the driver go; what the driver wrote stays in heard_.
    s_.to_driver_.clear();
    return {};
  }
  SysError SetDtr(bool) override { return Check("ioctl(TIOCMSET)"); }
  SysError InputQueued(std::uint32_t& count) const override {
    std::lock_guard lock(s_.mutex_);
    // The count is set even when the call then reports an error.
    count = static_cast<std::uint32_t>(s_.to_driver_.size());
    return Gone("ioctl(FIONREAD)");
  }
  SysError OutputQueued(std::uint32_t& count) const override {
    // Writes are taken whole at once, so nothing ever waits to go out.
    count = 0;
    return Check("ioctl(TIOCOUTQ)");
  }
  SysError Read(std::uint8_t* buffer, std::size_t size, std::size_t& got) override {
    std::lock_guard lock(s_.mutex_);
    got = 0;
    if (SysError gone = Gone("read"); !gone.ok()) return gone;
    // Takes up to size bytes in the order sent; with nothing waiting it succeeds with got 0.
    while (got < size && !s_.to_driver_.empty()) {
      buffer[got++] = s_.to_driver_.front();
      s_.to_driver_.pop_front();
    }
    return {};
  }
  SysError Write(const std::uint8_t* data, std::size_t size, std::size_t& written) override {
    std::function<void()> look;
    {
      std::lock_guard lock(s_.mutex_);
      written = 0;
      if (SysError gone = Gone("write"); !gone.ok()) return gone;
      s_.heard_.append(reinterpret_cast<const char*>(data), size);
      written = size;
      // Copied under the lock and called after it is released, so the look can call Heard() and
      // the other locking methods without deadlocking.
      look = s_.on_heard_;
    }
    if (look) look();
    return {};
  }
  SysError WaitWritable(std::uint32_t, int) override { return Check("poll"); }
  SysError GetModemLines(ModemLines& lines) const override {
    lines = ModemLines{};
    return Check("ioctl(TIOCMGET)");
  }
  SysError CheckHangUp() const override { return Check("poll"); }
  // No wait handle: the driver cannot watch for arrivals here.
  WaitHandle ArrivalHandle() const override { return kNoWaitHandle; }
  void ClearArrival() override {}

private:
  // Takes the lock and then calls Gone; a caller that already holds the lock calls Gone directly.
  SysError Check(const char* call) const {
    std::lock_guard lock(s_.mutex_);
    return Gone(call);
  }
  // Under the station's mutex.
  SysError Gone(const char* call) const {
    // kInvalid when this line is not the one open, checked before unplugging; kIo when the open
    // line's station is unplugged, standing for a hang-up.
    if (!mine_) return SysError::Of(ErrorKind::kInvalid, call, s_.path_);
    if (s_.unplugged_) return SysError::Of(ErrorKind::kIo, call, s_.path_);
    return {};
  }

  ScriptedStation& s_;
  bool mine_ = false;  // this line is the one open
};

std::unique_ptr<SerialLine> ScriptedStation::NewLine() { return std::make_unique<Line>(*this); }

void ScriptedStation::Send(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  // Bytes sent while no line is open are dropped.
  if (!open_) return;
  to_driver_.insert(to_driver_.end(), bytes.begin(), bytes.end());
}

std::string ScriptedStation::Heard() const {
  std::lock_guard lock(mutex_);
  return heard_;
}

std::string ScriptedStation::TakeHeard() {
  std::lock_guard lock(mutex_);
  // With heard_ "OK\r\nOK\r\n" and taken_ 4 this returns "OK\r\n" and moves taken_ to 8.
  std::string fresh = heard_.substr(taken_);
  taken_ = heard_.size();
  return fresh;
}

std::size_t ScriptedStation::Waiting() const {
  std::lock_guard lock(mutex_);
  return to_driver_.size();
}

void ScriptedStation::OnHeard(std::function<void()> look) {
  std::lock_guard lock(mutex_);
  on_heard_ = std::move(look);
}

void ScriptedStation::RefuseOpens(ErrorKind kind) {
  std::lock_guard lock(mutex_);
  refuse_ = kind;
}

void ScriptedStation::Unplug() {
  std::lock_guard lock(mutex_);
  // Waiting bytes are lost, but open_ stays set: IsOpen() remains true while calls on the open
  // line fail with kIo.
  unplugged_ = true;
  to_driver_.clear();
}

void ScriptedStation::PlugIn() {
  std::lock_guard lock(mutex_);
  // The line is not reopened; the driver has to open it again.
  unplugged_ = false;
}

bool ScriptedStation::IsOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::string ScriptedStation::OpenedPath() const {
  std::lock_guard lock(mutex_);
  return path_;
}

// Counts successful opens only; refused ones are not counted.
int ScriptedStation::Opens() const {
  std::lock_guard lock(mutex_);
  return opens_;
}

}  // namespace drvvzt::testing
