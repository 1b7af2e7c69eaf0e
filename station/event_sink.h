// Where the packet handler hands a decoded station event: the custody of the
// driver (the outbox), seen from the station's side without depending on it.
#pragma once

#include <functional>

#include "station/station_event.h"

namespace drvvzt {

class EventSink {
public:
  virtual ~EventSink() = default;
  // Takes custody of the record. `acknowledge`, when given, is run once the
  // event is safe (on disk, or at the server), on the thread that delivers
  // the station's packets: it sends the station its "OK". An event that
  // nothing could keep is never acknowledged.
  virtual void Accept(const StationEventBytes& record, std::function<void()> acknowledge) = 0;
};

}  // namespace drvvzt
