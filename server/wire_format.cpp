// Encoding and decoding of the transport header, the message header and the
// bodies of the messages the driver sends.
#include "server/wire_format.h"

#include <algorithm>

namespace drvvzt {

// The array starts all zero, so both spare ranges go out as zero; each signed length is written as
// its 32-bit pattern through PutU32, little-endian.
TransportHeaderBytes EncodeTransportHeader(const TransportHeader& header) {
  TransportHeaderBytes bytes{};
  bytes[kThMarker] = header.Marker;
  PutU32(bytes, kThFrameLength, static_cast<std::uint32_t>(header.FrameLength));
  PutU32(bytes, kThFrameLengthCopy, static_cast<std::uint32_t>(header.FrameLengthCopy));
  return bytes;
}

// The fixed-extent span guarantees all 21 bytes are present. The spares are skipped, and a length
// read as 0xFFFFFFFF comes back as -1 after the cast to int32.
TransportHeader DecodeTransportHeader(std::span<const std::uint8_t, kTransportHeaderSize> bytes) {
  TransportHeader header;
  header.Marker = bytes[kThMarker];
  header.FrameLength = static_cast<std::int32_t>(GetU32(bytes, kThFrameLength));
  header.FrameLengthCopy = static_cast<std::int32_t>(GetU32(bytes, kThFrameLengthCopy));
  return header;
}

bool IsFrameMarker(std::uint8_t marker) {
  return marker == kFrameMarker || marker == kFrameMarkerAlt;
}

MessageHeaderBytes EncodeMessageHeader(const MessageHeader& header) {
  MessageHeaderBytes bytes{};
  bytes[kMhMarker] = header.Marker;
  PutU32(bytes, kMhMsgType, header.MsgType);
  PutU32(bytes, kMhBodyLength, header.BodyLength);
  PutU64(bytes, kMhSequence, header.Sequence);
  bytes[kMhEndMarker] = header.EndMarker;
  return bytes;
}

// Only the size is checked here; the markers are copied as received and judged by IsValidMessage.
std::optional<MessageHeader> DecodeMessageHeader(std::span<const std::uint8_t> message) {
  if (message.size() < kMessageHeaderSize) return std::nullopt;
  MessageHeader header;
  header.Marker = message[kMhMarker];
  header.MsgType = GetU32(message, kMhMsgType);
  header.BodyLength = GetU32(message, kMhBodyLength);
  header.Sequence = GetU64(message, kMhSequence);
  header.EndMarker = message[kMhEndMarker];
  return header;
}

bool IsValidMessage(std::span<const std::uint8_t> message) {
  return message.size() >= kMessageHeaderSize && message[kMhMarker] == kMessageMarker &&
         message[kMhEndMarker] == kMessageEndMarker;
}

// The <= also yields an empty body for a bare 18-byte header. Otherwise every trailing byte is
// copied: a BodyLength of 5 with 3 trailing bytes returns those 3.
Bytes ReceivedBody(std::span<const std::uint8_t> message) {
  if (message.size() <= kMessageHeaderSize || GetU32(message, kMhBodyLength) == 0) return {};
  return Bytes(message.begin() + kMessageHeaderSize, message.end());
}

// Marker 0xFF and EndMarker 0xFE come from the MessageHeader defaults. The reserve lets the header
// and body go into one allocation.
Bytes BuildMessage(std::uint32_t msg_type, std::uint64_t sequence,
                   std::span<const std::uint8_t> body) {
  MessageHeader header;
  header.MsgType = msg_type;
  header.BodyLength = static_cast<std::uint32_t>(body.size());
  header.Sequence = sequence;
  const MessageHeaderBytes head = EncodeMessageHeader(header);
  Bytes message;
  message.reserve(kMessageHeaderSize + body.size());
  message.insert(message.end(), head.begin(), head.end());
  message.insert(message.end(), body.begin(), body.end());
  return message;
}

// An 18-byte message: type mtPoll, BodyLength 0.
Bytes PollMessage() { return BuildMessage(mtPoll, 0, {}); }

// The Marker defaults to 0xFF. An 18-byte poll becomes a 39-byte frame, with 18 in both length
// fields.
Bytes EncodeFrame(std::span<const std::uint8_t> message) {
  TransportHeader header;
  header.FrameLength = static_cast<std::int32_t>(message.size());
  header.FrameLengthCopy = header.FrameLength;
  const TransportHeaderBytes head = EncodeTransportHeader(header);
  Bytes frame;
  frame.reserve(kTransportHeaderSize + message.size());
  frame.insert(frame.end(), head.begin(), head.end());
  frame.insert(frame.end(), message.begin(), message.end());
  return frame;
}

std::array<std::uint8_t, 2> RegisterBody() {
  std::array<std::uint8_t, 2> body{};
  PutU16(body, 0, kClientKind);
  return body;
}

// Bytes past the copied name stay zero from the value-initialised array. For example, "ttyUSB0"
// has 7 characters, so count is 6 and "ttyUSB" is stored.
std::array<std::uint8_t, kPortStateSize> PortStateBody(std::string_view port_name, bool open) {
  std::array<std::uint8_t, kPortStateSize> body{};
  const std::size_t count = std::min(port_name.size(), kPortNameMax);
  body[kPsNameLength] = static_cast<std::uint8_t>(count);
  for (std::size_t i = 0; i < count; ++i) body[kPsName + i] = static_cast<std::uint8_t>(port_name[i]);
  body[kPsOpen] = open ? 1 : 0;
  return body;
}

// Going through uint32 keeps the masking well defined for negatives: 300 gives 44, and -1 gives
// 255.
std::array<std::uint8_t, 1> FirstNumberBody(std::int32_t first_number) {
  return {static_cast<std::uint8_t>(static_cast<std::uint32_t>(first_number) & 0xFFu)};
}

// Each field takes two little-endian bytes at offsets 0, 2, 4 and 6, filling all 8 bytes.
std::array<std::uint8_t, kVersionBodySize> VersionBody(const VersionNumbers& version) {
  std::array<std::uint8_t, kVersionBodySize> body{};
  PutU16(body, 0, version.major);
  PutU16(body, 2, version.minor);
  PutU16(body, 4, version.release);
  PutU16(body, 6, version.build);
  return body;
}

}  // namespace drvvzt
