// The message type codes the driver and the message server exchange: the one
// home of their numbers and names. The frame layout that carries them is the
// server link's (server/wire_format.h); the outbox needs the codes to tell
// what a reply means for the event it answers.
//
// Pure values and a pure function: thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

#include "station/station_event.h"  // mtStationEvent lives with the record it carries

namespace drvvzt {

inline constexpr std::uint32_t mtPoll = 0x02000000;
inline constexpr std::uint32_t mtRegister = 0x02000001;
inline constexpr std::uint32_t mtAccepted = 0x02000003;
inline constexpr std::uint32_t mtPing = 0x02000004;
inline constexpr std::uint32_t mtDenied = 0x02000005;
inline constexpr std::uint32_t mtDisconnect = 0x02FFFFFD;
inline constexpr std::uint32_t mtClose = 0x02FFFFFE;
inline constexpr std::uint32_t mtPingReply = 0x02FFFFFF;
inline constexpr std::uint32_t mtPortState = 0x02200062;
inline constexpr std::uint32_t mtVersion = 0x02200063;
inline constexpr std::uint32_t mtFirstNumber = 0x02200065;
inline constexpr std::uint32_t mtSpoolAck = 0x03000033;

// Name of a message type for logs and the emulator ("mtPoll"); "unknown" otherwise.
std::string_view MessageTypeName(std::uint32_t msg_type);

}  // namespace drvvzt
