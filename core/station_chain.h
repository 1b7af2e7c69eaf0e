// The chain every serial delivery runs through: the packet handler (raw log,
// decoding) handing each event to custody, which acknowledges it once it is
// safe. The driver owns one; the fuzz targets and the tests that put a
// station in front of a server build it the same way.
//
// Not thread-safe by itself: deliveries come from one thread, and the
// acknowledgements custody hands back run on that thread too.
#pragma once

#include <memory>
#include <string>

#include "core/driver_settings.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/ini_snapshot.h"
#include "platform/work_files.h"
#include "station/event_sink.h"
#include "station/packet_handler.h"

namespace drvvzt {

struct StationChainSetup {
  DriverSettings settings;
  std::string start_dir;  // drvvzt.ini, error.txt, drvvzt.log
  std::shared_ptr<IniSnapshot> ini;  // none: the handler keeps one of its own
  FileSystem* fs = nullptr;          // drvvzt.log, error.txt; none: the system's
  PacketHandler::SendFunction send;  // the acknowledgement to the station
  PacketHandler::RedrawFunction redraw_station;
};

class StationChain {
public:
  // sink takes custody of every decoded event (the outbox, through the core).
  StationChain(StationChainSetup setup, DateTimeClock& clock, EventSink& sink);

  void Deliver(const std::uint8_t* packet, std::uint32_t size) { handler_.HandleDelivery(packet, size); }

  PacketHandler& Handler() { return handler_; }
  const PacketHandler& Handler() const { return handler_; }

private:
  static PacketHandlerSettings HandlerSettings(const StationChainSetup& setup);

  PacketHandler handler_;
};

}  // namespace drvvzt
