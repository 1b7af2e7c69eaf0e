// Reading the [main] section of the configuration file.
#include "core/driver_settings.h"

#include "platform/ini_snapshot.h"
#include "platform/ini_values.h"

namespace drvvzt {

DriverSettings ReadDriverSettings(const IniContent& ini) {
  const DriverSettings defaults;
  // Both helpers pass the key's raw text to a parser together with the field's default, so the
  // fallback is chosen by ParseIniInteger and ParseIniBoolean.
  const auto integer = [&ini](const char* key, std::int32_t fallback) {
    return ParseIniInteger(ini.ReadString("main", key, ""), fallback);
  };
  const auto boolean = [&ini](const char* key, bool fallback) {
    return ParseIniBoolean(ini.ReadString("main", key, ""), fallback);
  };
  DriverSettings s;
  s.ComPort = ini.ReadString("main", "ComPort", defaults.ComPort);
  s.FirstNumber = integer("FirstNumber", defaults.FirstNumber);
  s.PathForSoob = ini.ReadString("main", "PathForSoob", defaults.PathForSoob);
  s.NotSendToDiskT8 = boolean("NotSendToDiskT8", defaults.NotSendToDiskT8);
  s.Razdel = boolean("Razdel", defaults.Razdel);
  // Attention's default goes in as the text "00:10:00" and passes through ParseAttention like a
  // read value, rather than taking defaults.Attention.
  s.Attention = ParseAttention(ini.ReadString("main", "Attention", "00:10:00"));
  s.Log = boolean("Log", defaults.Log);
  s.SendT7 = boolean("SendT7", defaults.SendT7);
  s.SendT8 = boolean("SendT8", defaults.SendT8);
  return s;
}

DriverSettings ReadDriverSettings(const std::string& ini_path) {
  // One snapshot is taken and only its current content is read, so every key comes from the same
  // version of the file.
  IniSnapshot ini(ini_path);
  return ReadDriverSettings(*ini.Current());
}

}  // namespace drvvzt
