/*
 * Folds the station, link and spool states into one icon health.
 */
#include "shell/qt/tray_health.h"

namespace drvvzt {

TrayHealth HealthOf(bool station_alive, std::optional<bool> link_up, bool spool_waiting) {
  // An empty link_up is unequal to false, so having no link is not down.
  if (!station_alive || link_up == false) return TrayHealth::kDown;
  return spool_waiting ? TrayHealth::kSpoolWaiting : TrayHealth::kHealthy;
}

}  // namespace drvvzt
