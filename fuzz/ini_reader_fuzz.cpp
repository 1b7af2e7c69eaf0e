// Fuzz target: "drvvzt.ini" made of arbitrary bytes. Every key the driver reads
// is read and converted, from the file and through the snapshot the driver
// keeps (both must agree, and a byte-order mark put in front must change
// nothing); then ComPort is written, as the port selection does, and must read
// back as written while every other key keeps its value and a leading
// byte-order mark stays.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_work_dir.h"
#include "platform/diagnostics.h"
#include "platform/ini_file.h"
#include "platform/ini_snapshot.h"
#include "platform/ini_values.h"
#include "platform/serial_port_names.h"

namespace {

using namespace drvvzt;

struct Key {
  const char* section;
  const char* key;
};

constexpr Key kKeys[] = {
    {"main", "FirstNumber"},   {"main", "PathForSoob"}, {"main", "NotSendToDiskT8"},
    {"main", "Razdel"},        {"main", "Attention"},   {"main", "Log"},
    {"main", "SendT7"},        {"main", "SendT8"},      {"ServerHost", "Address"},
    {"ServerHost", "Port"},    {"Razdels", "1234_1"},   {"ComPorts", "COM1"},
    {"MAIN", "firstnumber"},
};

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

void WriteFile(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) std::abort();
  std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    // The snapshot reports header-like lines; junk has plenty of them.
    SetDiagnosticSink([](Severity, const std::string&) {});
    return true;
  }();
  (void)quiet;
  const std::string path = drvvzt::fuzz::WorkDir("ini-fuzz") + "/drvvzt.ini";
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const bool marked = bytes.starts_with(kByteOrderMark);
  if (!marked && static_cast<std::int64_t>(size + 3) <= kMaxIniFileBytes) {
    // The same text as Notepad would save it reads the same.
    WriteFile(path, kByteOrderMark + bytes);
    std::vector<std::string> with_mark;
    for (const Key& k : kKeys) with_mark.push_back(ReadIniString(path, k.section, k.key, "\x01"));
    WriteFile(path, bytes);
    for (std::size_t i = 0; i < std::size(kKeys); ++i) {
      if (ReadIniString(path, kKeys[i].section, kKeys[i].key, "\x01") != with_mark[i]) std::abort();
    }
  } else {
    WriteFile(path, bytes);
  }
  if (static_cast<std::int64_t>(size) > kMaxIniFileBytes) {
    // Refused unread, and never written over.
    if (WriteIniString(path, "main", "ComPort", "COM7")) std::abort();
    return 0;
  }

  IniSnapshot snapshot(path);
  const auto reading = snapshot.Current();
  std::size_t last_line = 0;
  for (const MalformedHeader& m : reading->MalformedHeaders()) {
    if (m.line <= last_line) std::abort();
    last_line = m.line;
  }

  std::vector<std::string> before;
  for (const Key& k : kKeys) {
    before.push_back(ReadIniString(path, k.section, k.key, "\x01"));
    if (reading->ReadString(k.section, k.key, "\x01") != before.back()) std::abort();
    (void)ParseIniInteger(before.back(), -1);
    (void)ParseIniBoolean(before.back(), false);
    (void)ParseAttention(before.back());
    if (before.back().size() > 2047) std::abort();
  }
  (void)ReadIniInteger(path, "ServerHost", "Port", 12543);
  (void)DevicePathForPort("COM1", *reading);
  (void)DevicePathForPort(ReadIniString(path, "main", "ComPort", "COM255"), *reading);

  if (!WriteIniString(path, "main", "ComPort", "COM7")) std::abort();
  if (ReadIniString(path, "main", "ComPort", "") != "COM7") std::abort();
  std::string written;
  if (ReadIniFile(path, written) || written.starts_with(kByteOrderMark) != marked) std::abort();
  for (std::size_t i = 0; i < std::size(kKeys); ++i) {
    if (ReadIniString(path, kKeys[i].section, kKeys[i].key, "\x01") != before[i]) std::abort();
  }
  return 0;
}
