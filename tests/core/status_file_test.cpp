// The status file's text and the count of waiting spool files.
#include "core/status_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>

#include "tests/support/temp_dir.h"
#include "tools/lib/driver_status.h"

namespace drvvzt {
namespace {

std::map<std::string, std::string> Parse(const std::string& text) {
  std::map<std::string, std::string> keys;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

TEST(StatusFile, EveryKeyOnceAndUnknownTimesEmpty) {
  DriverStatus status;
  status.version = "1.0.0.1";
  status.pid = 42;
  status.station_port = "COM5";
  status.server_enabled = true;
  status.server_link = "up";
  status.spool_files = 3;
  const auto keys = Parse(FormatDriverStatus(status));
  EXPECT_EQ(keys.size(), 22u);
  EXPECT_EQ(keys.at("config.error"), "");
  EXPECT_EQ(keys.at("station.port"), "COM5");
  EXPECT_EQ(keys.at("server.link"), "up");
  EXPECT_EQ(keys.at("spool.files"), "3");
  EXPECT_EQ(keys.at("station.last_packet"), "");
  EXPECT_EQ(keys.at("spool.oldest"), "");
}

// What the driver writes is what drvvzt-status reads, key by key.
TEST(StatusFile, ReadBackByTheMonitoringCheck) {
  DriverStatus status;
  status.version = "1.0.0.1";
  status.pid = 42;
  status.started = 1796922000;
  status.updated = 1796925600;
  status.config_error = "open /var/lib/drvvzt/com5/drvvzt.ini:\nPermission denied";
  status.station_port = "COM5";
  status.station_device = "/dev/ttyUSB0";
  status.station_open = true;
  status.station_last_packet = 1796925590;
  status.station_alive = true;
  status.station_fragments = 3;
  status.server_enabled = true;
  status.server_address = "192.0.2.10:12543";
  status.server_link = "denied";
  status.server_since = 1796925000;
  status.server_registered = true;
  status.spool_files = 4;
  status.spool_oldest = 1796924000;
  status.spool_rescue_files = 5;
  status.spool_memory = 6;
  status.spool_lost = 7;
  const tools::DriverStatus read = tools::ParseStatusText(FormatDriverStatus(status));
  EXPECT_EQ(read.version, status.version);
  EXPECT_EQ(read.pid, status.pid);
  EXPECT_EQ(read.started, status.started);
  EXPECT_EQ(read.updated, status.updated);
  // A line break in a value would have ended it: it becomes a blank.
  EXPECT_EQ(read.config_error, "open /var/lib/drvvzt/com5/drvvzt.ini: Permission denied");
  EXPECT_EQ(read.station_port, status.station_port);
  EXPECT_EQ(read.station_device, status.station_device);
  EXPECT_EQ(read.station_open, true);
  EXPECT_EQ(read.station_last_packet, status.station_last_packet);
  EXPECT_EQ(read.station_alive, true);
  EXPECT_EQ(read.station_fragments, 3);
  EXPECT_EQ(read.server_enabled, true);
  EXPECT_EQ(read.server_address, status.server_address);
  EXPECT_EQ(read.server_link, status.server_link);
  EXPECT_EQ(read.server_since, status.server_since);
  EXPECT_EQ(read.server_registered, true);
  EXPECT_EQ(read.spool_files, 4);
  EXPECT_EQ(read.spool_oldest, status.spool_oldest);
  EXPECT_EQ(read.spool_rescue_files, 5);
  EXPECT_EQ(read.spool_memory, 6);
  EXPECT_EQ(read.spool_lost, 7);

  status.config_error.clear();
  EXPECT_EQ(tools::ParseStatusText(FormatDriverStatus(status)).config_error, "");
}

TEST(StatusFile, WrittenWholeIntoTheDirectory) {
  testing::TempDir dir;
  DriverStatus status;
  status.pid = 7;
  ASSERT_TRUE(WriteDriverStatus(dir.path().string(), status));
  EXPECT_EQ(dir.Read("drvvzt.status"), FormatDriverStatus(status));
}

}  // namespace
}  // namespace drvvzt
