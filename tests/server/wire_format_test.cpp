// Byte-exact frames of the messages the driver sends, and decoding of what it receives.
#include "server/wire_format.h"

#include <gtest/gtest.h>

#include <string>

namespace drvvzt {
namespace {

// Each value is cut to its low byte by the cast, so the lists below are written as plain ints.
Bytes Hex(std::initializer_list<int> values) {
  Bytes bytes;
  for (int v : values) bytes.push_back(static_cast<std::uint8_t>(v));
  return bytes;
}

// Takes the first part by value, so the copy is extended and returned and neither argument
// changes.
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(WireFormat, StationEventFrameWithSequence5IsByteExact) {
  // The 22 record bytes run 0xA0 to 0xB5, all different, so a shifted, cut or reordered body fails
  // the comparison.
  Bytes record(22);
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(0xA0 + i);

  const Bytes frame = EncodeFrame(BuildMessage(mtStationEvent, 5, record));

  // The first 21 bytes are the transport header and the next 18 are the message header. 0x28 is
  // 40, the 18-byte message header plus the 22-byte record, and it appears twice. In the message
  // header, 0x16 (22, the body length) sits in bytes 5 to 8, the sequence 5 in bytes 9 to 16, and
  // 0xFE ends it.
  const Bytes expected_head = Hex({0xFF, 0, 0, 0, 0, 0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                   0x28, 0, 0, 0,
                                   0xFF, 0x32, 0, 0, 0x03, 0x16, 0, 0, 0, 0x05, 0, 0, 0, 0, 0,
                                   0, 0, 0xFE});
  // 21 transport bytes plus 18 header bytes plus the 22-byte record give 61.
  ASSERT_EQ(frame.size(), 61u);
  EXPECT_EQ(frame, Concat(expected_head, record));
}

// With no body a frame is 21 transport bytes plus the 18-byte message header, and both length
// fields hold 18.
TEST(WireFormat, BareHeaderMessagesAre39BytesOnTheWire) {
  struct Case {
    Bytes message;
    std::uint8_t type_byte0;
    std::uint8_t type_byte3;
    std::uint8_t sequence_byte0;
  };
  const Case cases[] = {
      {PollMessage(), 0x00, 0x02, 0x00},
      {BuildMessage(mtPingReply, 7, {}), 0xFF, 0x02, 0x07},
  };
  for (const Case& c : cases) {
    const Bytes frame = EncodeFrame(c.message);
    ASSERT_EQ(frame.size(), 39u);
    EXPECT_EQ(GetU32(frame, kThFrameLength), 18u);
    EXPECT_EQ(GetU32(frame, kThFrameLengthCopy), 18u);
    const std::span<const std::uint8_t> message = std::span(frame).subspan(kTransportHeaderSize);
    EXPECT_EQ(message[kMhMsgType], c.type_byte0);
    EXPECT_EQ(message[kMhMsgType + 3], c.type_byte3);
    EXPECT_EQ(GetU32(message, kMhBodyLength), 0u);
    EXPECT_EQ(message[kMhSequence], c.sequence_byte0);
    EXPECT_EQ(message[kMhEndMarker], 0xFE);
  }
}

TEST(WireFormat, SequenceSpansBothWordsLowFirst) {
  // A 64-bit sequence fills bytes 9 to 16 as two 32-bit words, low word first, each little-endian.
  // The register body follows directly from byte 18 and is exactly two bytes here.
  const Bytes message = BuildMessage(mtRegister, 0x1122334455667788ull, RegisterBody());
  EXPECT_EQ(Bytes(message.begin() + 9, message.begin() + 17),
            Hex({0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(Bytes(message.begin() + 18, message.end()), Hex({0x26, 0x00}));
}

TEST(WireFormat, PortStateBodyCutsTheNameToSixCharacters) {
  struct Case {
    std::string name;
    bool open;
    Bytes expected;
  };
  // The body is always 8 bytes: a length byte capped at 6, six name bytes padded with zeros, then
  // 1 or 0 for open. "ttyUSB0" has 7 characters, so only "ttyUSB" and length 6 are kept. An empty
  // closed port is all zeros.
  const Case cases[] = {
      {"COM1", true, Hex({4, 'C', 'O', 'M', '1', 0, 0, 1})},
      {"", false, Hex({0, 0, 0, 0, 0, 0, 0, 0})},
      {"ttyS10", false, Hex({6, 't', 't', 'y', 'S', '1', '0', 0})},
      {"ttyUSB0", true, Hex({6, 't', 't', 'y', 'U', 'S', 'B', 1})},
  };
  for (const Case& c : cases) {
    const auto body = PortStateBody(c.name, c.open);
    EXPECT_EQ(Bytes(body.begin(), body.end()), c.expected) << c.name;
  }
}

TEST(WireFormat, FirstNumberAndVersionBodies) {
  // Only the first byte is checked: the low byte comes first, and -1 gives 0xFF by two's
  // complement.
  EXPECT_EQ(FirstNumberBody(0x1234)[0], 0x34);
  EXPECT_EQ(FirstNumberBody(-1)[0], 0xFF);
  // Four 16-bit fields, each little-endian, so 0x0102 is written as 0x02, 0x01.
  const auto version = VersionBody({2, 5, 0x0102, 17});
  EXPECT_EQ(Bytes(version.begin(), version.end()), Hex({2, 0, 5, 0, 0x02, 0x01, 17, 0}));
}

// -2 comes back as -2, so the length is decoded as signed. The copy is 99 and not -2, which shows
// decoding does not require the two lengths to match.
TEST(WireFormat, TransportHeaderRoundTripKeepsSignedLength) {
  TransportHeader header;
  header.Marker = kFrameMarkerAlt;
  header.FrameLength = -2;
  header.FrameLengthCopy = 99;
  const TransportHeader back = DecodeTransportHeader(EncodeTransportHeader(header));
  EXPECT_EQ(back.Marker, kFrameMarkerAlt);
  EXPECT_EQ(back.FrameLength, -2);
  EXPECT_EQ(back.FrameLengthCopy, 99);
  // Both 0xFF and 0xF0 count as frame markers. 0xFE, which ends a message header, does not.
  EXPECT_TRUE(IsFrameMarker(0xFF));
  EXPECT_TRUE(IsFrameMarker(0xF0));
  EXPECT_FALSE(IsFrameMarker(0xFE));
}

TEST(WireFormat, ValidityLooksOnlyAtMarkersAndLength) {
  // 18 header bytes plus a 2-byte body make 20 bytes. Validity depends on byte 0, byte 17 and the
  // size, not on the type value.
  Bytes good = BuildMessage(0x12345678, 3, Hex({1, 2}));
  EXPECT_TRUE(IsValidMessage(good));

  Bytes bad_start = good;
  // 0xF0 passes IsFrameMarker but is still refused as a message's first byte.
  bad_start[0] = 0xF0;
  Bytes bad_end = good;
  bad_end[17] = 0xFF;
  // 17 bytes is one short of a full header, which makes both the validity check and the header
  // decoding fail.
  const Bytes short_message(good.begin(), good.begin() + 17);
  EXPECT_FALSE(IsValidMessage(bad_start));
  EXPECT_FALSE(IsValidMessage(bad_end));
  EXPECT_FALSE(IsValidMessage(short_message));
  EXPECT_FALSE(DecodeMessageHeader(short_message).has_value());

  const auto header = DecodeMessageHeader(good);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->MsgType, 0x12345678u);
  EXPECT_EQ(header->BodyLength, 2u);
  EXPECT_EQ(header->Sequence, 3u);
}

// The body is whatever follows byte 18, whatever BodyLength says, except that a BodyLength of 0
// gives no body.
TEST(WireFormat, ReceivedBodyIgnoresBodyLengthExceptZero) {
  // BodyLength 0 with extra bytes: no body.
  Bytes zero = Concat(BuildMessage(mtPoll, 0, {}), Hex({1, 2, 3}));
  EXPECT_TRUE(ReceivedBody(zero).empty());

  // BodyLength 1 while 3 bytes follow: all of them are the body.
  Bytes mismatch = BuildMessage(mtPoll, 0, Hex({9}));
  mismatch.push_back(8);
  mismatch.push_back(7);
  EXPECT_EQ(ReceivedBody(mismatch), Hex({9, 8, 7}));

  // BodyLength claims more than arrived: only what arrived.
  Bytes bare = BuildMessage(mtAccepted, 0, {});
  // The header now claims 40 body bytes, but nothing follows it, so the body stays empty.
  PutU32(bare, kMhBodyLength, 40);
  EXPECT_TRUE(ReceivedBody(bare).empty());
}

}  // namespace
}  // namespace drvvzt
