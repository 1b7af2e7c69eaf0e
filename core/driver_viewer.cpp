// Following a driver that runs elsewhere; see driver_viewer.h.
#include "core/driver_viewer.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "platform/durable_file.h"
#include "platform/process.h"
#include "platform/tick_time.h"
#include "platform/work_files.h"

namespace drvvzt {
namespace {

constexpr TickSpan kStale = std::chrono::seconds(kStatusStaleSeconds);
constexpr std::int32_t kLastTick = 16;

ViewerPorts Checked(ViewerPorts ports) {
  const std::pair<bool, const char*> required[] = {
      {ports.loop != nullptr, "loop"},
      {ports.fs != nullptr, "fs"},
      {ports.tick != nullptr, "tick"},
      {static_cast<bool>(ports.wall_clock), "wall_clock"},
      {static_cast<bool>(ports.process_exists), "process_exists"},
  };
  for (const auto& [given, name] : required) {
    if (!given) throw std::invalid_argument(std::string("viewer port not given: ") + name);
  }
  return ports;
}

std::int32_t Step(const std::optional<long>& tick) {
  return static_cast<std::int32_t>(std::clamp<long>(tick.value_or(0), 0, kLastTick));
}

bool SameFile(const FileInfo& a, const FileInfo& b) { return a.size == b.size && a.modified_ns == b.modified_ns; }

}  // namespace

ViewerPorts SystemViewerPorts(std::string work_dir, EventLoop& loop) {
  ViewerPorts ports;
  ports.work_dir = std::move(work_dir);
  ports.loop = &loop;
  ports.fs = &SystemFileSystem();
  ports.tick = &SystemTick();
  ports.wall_clock = SystemWallClockNs;
  ports.process_exists = ProcessExists;
  return ports;
}

DriverViewer::DriverViewer(ViewerView& view, ViewerPorts ports)
    : view_(view),
      ports_(Checked(std::move(ports))),
      status_path_(WorkFilePath(ports_.work_dir, kStatusFileName)),
      log_path_(WorkFilePath(ports_.work_dir, kOperatorLogName)),
      previous_log_path_(WorkFilePath(ports_.work_dir, kPreviousOperatorLogName)),
      timer_(ports_.loop->NewTimer()),
      status_failures_(Severity::kWarning, std::string("viewer: ") + kStatusFileName + " not read", *ports_.tick),
      log_failures_(Severity::kWarning, std::string("viewer: ") + kOperatorLogName + " not read", *ports_.tick) {}

DriverViewer::~DriverViewer() { Stop(); }

void DriverViewer::Start() {
  Look();
  timer_->Start(TimerMs(kViewerLook), [this] { Look(); });
}

void DriverViewer::Stop() { timer_->Stop(); }

void DriverViewer::Look() {
  const ViewedDriver now = LookAtStatus();
  if (!shown_once_ || now != shown_) {
    shown_once_ = true;
    shown_ = now;
    view_.ShowViewed(shown_);
  }
  LookAtLog();
}

// ---- drvvzt.status ---------------------------------------------------------------

ViewedDriver DriverViewer::LookAtStatus() {
  const Tick now_tick = ports_.tick->NowTick();
  ViewedDriver viewed;
  FileInfo info;
  if (const SysError missing = ports_.fs->Stat(status_path_, info); !missing.ok()) {
    if (!missing.Is(ErrorKind::kNotFound)) status_failures_.Failed(missing.Text());
    status_.reset();
    viewed.presence = missing.Is(ErrorKind::kNotFound) ? DriverPresence::kNotRunning : DriverPresence::kUnreadable;
    return viewed;
  }
  if (!status_ || !SameFile(info, status_file_)) {
    std::string text;
    if (const SysError error = ReadWholeFile(*ports_.fs, status_path_, text); !error.ok()) {
      status_failures_.Failed(error.Text());
      if (!status_) {
        viewed.presence = DriverPresence::kUnreadable;
        return viewed;
      }
    } else if (DriverStatus read = ParseDriverStatus(text).status; read.pid && read.updated) {
      if (!status_ || read.updated != status_->updated || read.pid != status_->pid) {
        const std::int64_t age_ms = ports_.wall_clock() / 1'000'000 - *read.updated * 1000;
        fresh_tick_ = now_tick - static_cast<std::uint32_t>(std::clamp<std::int64_t>(age_ms, 0, kStale.count() + 1));
      }
      // A driver moves the last run's log aside before its first status, so
      // from here on operator.log is the new run's, whatever its lines say.
      if (status_ && (read.pid != status_->pid || read.started != status_->started)) new_run_ = true;
      status_ = std::move(read);
      status_file_ = info;
    }
  }
  if (!status_) return viewed;  // only ever seen half written: nothing to show yet

  const DriverStatus& status = *status_;
  viewed.pid = *status.pid;
  if (!ports_.process_exists(viewed.pid)) {
    viewed.presence = DriverPresence::kNotRunning;
    return viewed;
  }
  viewed.presence =
      Elapsed(now_tick, fresh_tick_, kStale) ? DriverPresence::kNotResponding : DriverPresence::kRunning;
  viewed.started = status.started;
  viewed.station_alive = status.station_alive.value_or(false);
  viewed.station_tick = Step(status.station_tick);
  if (status.server_enabled.value_or(false)) viewed.link_up = status.server_link == "up";
  viewed.server_tick = Step(status.server_tick);
  viewed.spool_waiting = status.spool_files.value_or(0) + status.spool_rescue_files.value_or(0) > 0;
  return viewed;
}

// ---- operator.log ---------------------------------------------------------------

// The file followed is the one that starts with the first line seen and is
// at least as long as what has been shown of it (within a run: a new run's
// file is told by the status).
bool DriverViewer::Continues(const std::string& text) const {
  return text.size() >= log_shown_ && std::string_view(text).starts_with(log_first_line_);
}

void DriverViewer::LookAtLog() {
  FileInfo info;
  const SysError missing = ports_.fs->Stat(log_path_, info);
  if (missing.ok() && log_file_ && SameFile(info, *log_file_)) return;
  std::string current;
  bool have_current = false;
  if (missing.ok()) {
    if (const SysError error = ReadWholeFile(*ports_.fs, log_path_, current); error.ok()) {
      have_current = true;
    } else if (!error.Is(ErrorKind::kNotFound)) {
      log_failures_.Failed(error.Text());
    }
  } else if (!missing.Is(ErrorKind::kNotFound)) {
    log_failures_.Failed(missing.Text());
  }

  if (!log_first_line_.empty() && (new_run_ || !(have_current && Continues(current)))) {
    // The file followed so far has been moved aside: what it got after the
    // last look is in operator.log.1, and comes first.
    std::string previous;
    if (ReadWholeFile(*ports_.fs, previous_log_path_, previous).ok() && Continues(previous)) Follow(previous);
    // Until a new file is there, the moved one is still the one followed.
    if (!have_current) {
      log_file_.reset();
      return;
    }
    log_first_line_.clear();
    log_shown_ = 0;
  }
  new_run_ = false;
  if (!have_current) return;
  Follow(current);
  log_file_ = info;
}

// Shows the whole lines after what has been shown; a line still being
// written waits for its end.
void DriverViewer::Follow(const std::string& text) {
  const std::size_t end = text.rfind('\n');
  if (end == std::string::npos || end + 1 <= log_shown_) return;
  std::string_view rest = std::string_view(text).substr(log_shown_, end + 1 - log_shown_);
  while (!rest.empty()) {
    const std::size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest.remove_prefix(eol + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) view_.AppendLog(std::string(line));
  }
  log_shown_ = end + 1;
  if (log_first_line_.empty()) log_first_line_ = text.substr(0, text.find('\n') + 1);
}

}  // namespace drvvzt
