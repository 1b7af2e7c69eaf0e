// One serial delivery from the station, from raw bytes to a dispatched record.
#include "station/packet_handler.h"

#include <span>

#include "platform/diagnostics.h"
#include "platform/durable_file.h"
#include "platform/error_log.h"
#include "platform/work_files.h"

namespace drvvzt {
namespace {

DecoderSettings DecoderSettingsFor(const PacketHandlerSettings& settings) {
  std::shared_ptr<IniSnapshot> ini = settings.Ini;
  if (!ini) ini = std::make_shared<IniSnapshot>(WorkFilePath(settings.StartDir, kIniFileName));
  return DecoderSettings{settings.FirstNumber, settings.Razdel, std::move(ini)};
}

}  // namespace

PacketHandler::PacketHandler(PacketHandlerSettings settings, DateTimeClock& clock,
                             SendFunction send, RedrawFunction redraw_station_indicator,
                             EventSink& sink)
    : settings_(std::move(settings)),
      decoder_(DecoderSettingsFor(settings_)),
      clock_(clock),
      send_(std::move(send)),
      redraw_(std::move(redraw_station_indicator)),
      sink_(sink) {}

void PacketHandler::HandleDelivery(const std::uint8_t* packet, std::uint32_t size) {
  if (packet == nullptr || size == 0) return;
  if (settings_.Log) AppendRawLog(packet, size);
  if (size != kPacketSize) return;

  last_packet_time_ = clock_.Now();
  if (++station_tick_ > kIndicatorTickLimit) station_tick_ = 0;
  if (redraw_) redraw_();

  if (packet[kAckFlagOffset] == '0') return;
  current_ = DecodePacket(std::span<const std::uint8_t, kPacketSize>(packet, kPacketSize),
                          decoder_, clock_.Now());
  // The station hears "OK" only once the event is safe, and then whatever
  // else becomes of it; a short write is not repeated.
  std::function<void()> acknowledge;
  if (send_) {
    acknowledge = [send = send_] {
      send(reinterpret_cast<const std::uint8_t*>(kAcknowledgement.data()),
           static_cast<std::uint32_t>(kAcknowledgement.size()));
    };
  }
  sink_.Accept(EncodeStationEvent(current_), std::move(acknowledge));
}

void PacketHandler::AppendRawLog(const std::uint8_t* packet, std::uint32_t size) {
  const std::string path = WorkFilePath(settings_.StartDir, kRawLogFileName);
  FileSystem& fs = settings_.Fs != nullptr ? *settings_.Fs : SystemFileSystem();
  const SysError error = AppendToFile(fs, path, std::span(packet, size));
  if (error.ok()) {
    raw_log_failing_ = false;
    return;
  }
  // The raw log is a diagnostic aid: losing it must not cost an alarm. Its
  // cause goes to standard error once for a run of failures, beside code 20.
  if (!raw_log_failing_) {
    raw_log_failing_ = true;
    Report(Severity::kWarning, "raw packet log not written: " + error.Text());
    ReportErrorCode(fs, settings_.StartDir, kErrorRawLog);
  }
}

}  // namespace drvvzt
