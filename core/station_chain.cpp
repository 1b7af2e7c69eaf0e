// The station chain; see station_chain.h.
#include "core/station_chain.h"

#include <utility>

namespace drvvzt {

// HandlerSettings reads only fields that are never moved, so whichever order the arguments are
// evaluated in, it never sees an emptied send or redraw_station.
StationChain::StationChain(StationChainSetup setup, DateTimeClock& clock, EventSink& sink)
    : handler_(HandlerSettings(setup), clock, std::move(setup.send), std::move(setup.redraw_station), sink) {}

// Copies only the handler's share of the setup; ini and fs stay null when the setup leaves them
// null.
PacketHandlerSettings StationChain::HandlerSettings(const StationChainSetup& setup) {
  PacketHandlerSettings settings;
  settings.Log = setup.settings.Log;
  settings.FirstNumber = setup.settings.FirstNumber;
  settings.Razdel = setup.settings.Razdel;
  settings.StartDir = setup.start_dir;
  settings.Ini = setup.ini;
  settings.Fs = setup.fs;
  return settings;
}

}  // namespace drvvzt
