// The station watchdog; see station_watchdog.h.
#include "core/station_watchdog.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/datetime.h"
#include "platform/diagnostics.h"
#include "platform/tick_time.h"

namespace drvvzt {
namespace {

constexpr TickSpan kFragmentReportSpacing{60000};

}  // namespace

void StationWatchdog::SetInterval(double attention_days) {
  interval_ms_ = static_cast<std::uint64_t>(std::llround(std::max(attention_days, 0.0) * kMsPerDay));
}

void StationWatchdog::Restart() {
  alive_ = false;
  last_packet_ms_ = monotonic_.Now();
}

void StationWatchdog::PacketSeen() { last_packet_ms_ = monotonic_.Now(); }

bool StationWatchdog::HeardWithinInterval() { return monotonic_.Now() - last_packet_ms_ <= interval_ms_; }

bool StationWatchdog::Judge() {
  const bool alive = HeardWithinInterval();
  if (alive == alive_) return false;
  alive_ = alive;
  if (alive) {
    if (judged_) Report(Severity::kInfo, "station alive again");
  } else {
    Report(Severity::kWarning, "station silent: no packet within the watchdog interval");
  }
  judged_ = true;
  return true;
}

TickSpan StationWatchdog::UntilSilent() {
  const std::uint64_t silence = monotonic_.Now() - last_packet_ms_;
  return TickSpan(silence >= interval_ms_ ? 1 : interval_ms_ - silence + 1);
}

// A fragment cut by the packet timeout is the sign of a noisy line: one stray
// byte misaligns every packet of a burst. Reported at most once a minute.
void StationWatchdog::FragmentSeen() {
  ++fragments_;
  ++fragments_unreported_;
  const std::uint32_t now = tick_.NowTick();
  if (fragments_reported_ && Since(now, last_fragment_report_tick_) < kFragmentReportSpacing) return;
  fragments_reported_ = true;
  last_fragment_report_tick_ = now;
  Report(Severity::kWarning, std::to_string(fragments_unreported_) +
                                 " incomplete delivery(ies) from the station (noisy line?)");
  fragments_unreported_ = 0;
}

}  // namespace drvvzt
