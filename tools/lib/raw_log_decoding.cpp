/*
 * Cuts a raw packet log into fixed-size blocks from offset zero and decodes each acknowledged
 * block with the driver's own packet decoder, using settings read from the driver's ini file.
 * PrintableBytes and DescribeRawLogItem then turn each block into one line of text, escaping
 * unprintable bytes so that fragments and shifted blocks show plainly.
 */
#include "tools/lib/raw_log_decoding.h"

#include <cstdio>
#include <sstream>

#include "platform/ini_values.h"
#include "platform/work_files.h"
#include "tools/lib/event_text.h"

namespace drvvzt {

DecoderSettings DecoderSettingsForDirectory(const std::string& dir) {
  DecoderSettings settings;
  const std::string ini = WorkFilePath(dir, kIniFileName);
  // Absent keys take the defaults 4 and off.
  settings.FirstNumber = ReadIniInteger(ini, "main", "FirstNumber", 4);
  settings.Razdel = ReadIniBoolean(ini, "main", "Razdel", false);
  // Copies of these settings share this one snapshot, so each packet decoded reads its [Razdels]
  // section from this file.
  settings.Ini = std::make_shared<IniSnapshot>(ini);
  return settings;
}

std::vector<RawLogItem> DecodeRawLog(const std::string& content, const DecoderSettings& settings) {
  std::vector<RawLogItem> items;
  // Blocks are cut at multiples of kPacketSize whatever their content; with 38-byte packets an
  // 80-byte log gives blocks at 0, 38 and 76, and the last is only 4 bytes long and marked a
  // fragment.
  for (std::size_t offset = 0; offset < content.size(); offset += kPacketSize) {
    RawLogItem item;
    item.offset = offset;
    item.bytes = content.substr(offset, kPacketSize);
    item.fragment = item.bytes.size() < kPacketSize;
    if (!item.fragment) {
      // Only blocks whose ack byte is anything but '0' are decoded; the rest keep no event, which
      // DescribeRawLogItem reports as not acknowledged.
      item.acknowledged = item.bytes[kAckFlagOffset] != '0';
      if (item.acknowledged) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(item.bytes.data());
        // The log keeps no time; the record's time is left at zero.
        item.event = DecodePacket(std::span<const std::uint8_t, kPacketSize>(data, kPacketSize),
                                  settings, 0.0);
      }
    }
    items.push_back(std::move(item));
  }
  return items;
}

std::string PrintableBytes(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    // The backslash is escaped too, so every backslash in the output starts an escape; for example
    // byte 0x0D becomes \x0D and a backslash becomes \x5C.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      text += static_cast<char>(c);
    } else {
      // Four characters plus the terminating NUL.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    }
  }
  return text;
}

std::string DescribeRawLogItem(const RawLogItem& item) {
  std::ostringstream out;
  out << "@" << item.offset << " ";
  if (item.fragment) {
    out << "fragment of " << item.bytes.size() << " bytes: \"" << PrintableBytes(item.bytes) << "\"";
    return out.str();
  }
  out << "\"" << PrintableBytes(item.bytes) << "\" ";
  if (!item.event) return out.str() + "not acknowledged, not decoded ('0' at offset 2)";
  const StationEvent& e = *item.event;
  out << "object=" << e.ObjectNumber << " code=\"" << EventCodeText(e.Code) << "\" zone=" << e.Zone
      << " digit3=" << static_cast<int>(e.Digit3) << " digit5=" << static_cast<int>(e.Digit5);
  return out.str();
}

}  // namespace drvvzt
