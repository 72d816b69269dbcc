#include "protocol/codec.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <string>
#include <vector>

namespace kx {
namespace {

using Buffer = std::vector<std::uint8_t>;

Bytes Text(std::string_view s) {
  return Bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// A message buffer as large as the largest frame.
Buffer Room() {
  return Buffer(kMaxFrameSize, 0xEE);
}

ProtocolSettings WithLimit(std::int32_t m) {
  ProtocolSettings s;
  s.maximumFrameSize = m;
  return s;
}

// The close message of transaction 7 for connection 3:
//   F5 58  magic
//   40     fixed byte
//   00 06  L = 4 + 2 body bytes
//   00 07  transaction id
//   00 05  type 5, close
//   00 03  connection index
//   BC 47  checksum over 00 07 00 05 00 03
const Buffer kCloseMessage = {0xF5, 0x58, 0x40, 0x00, 0x06, 0x00, 0x07,
                              0x00, 0x05, 0x00, 0x03, 0xBC, 0x47};

// A valid message of the given type and body (fixed byte 0x40), encoded by hand.
Buffer Message(std::uint16_t id, std::uint16_t type, const Buffer& body) {
  Buffer m(kMessageHeaderSize + body.size() + kChecksumSize);
  ByteWriter w(m);
  const bool whole = w.Be16(kMessageMagic) && w.U8(kMessageFixedByte) &&
                     w.Be16(static_cast<std::uint16_t>(4 + body.size())) && w.Be16(id) &&
                     w.Be16(type) && w.Put(body) &&
                     w.Be16(MessageChecksum(Bytes(m).subspan(5, 4 + body.size())));
  EXPECT_TRUE(whole);
  return m;
}

TEST(MessageChecksum, PublishedCheckValues) {
  // CRC-16/XMODEM check values (the catalogue of parametrised CRC algorithms lists 0x31C3 for
  // "123456789").
  EXPECT_EQ(MessageChecksum(Text("123456789")), 0x31C3);
  EXPECT_EQ(MessageChecksum(Text("abc")), 0x9DD6);
  EXPECT_EQ(MessageChecksum(Bytes{}), 0x0000);
  // The initial value carries a running checksum over a split input.
  EXPECT_EQ(MessageChecksum(Text("456789"), MessageChecksum(Text("123"))), 0x31C3);
}

// The checksum takes eight bytes at a time, and long inputs sixteen at a time in four turns:
// every length around those steps, every alignment, the longest message and non-zero running
// values must agree with the plain bit-by-bit definition.
TEST(MessageChecksum, AgreesWithTheBitwiseDefinitionAtEveryLengthAndStart) {
  const auto bitwise = [](Bytes data, std::uint16_t crc) {
    for (const std::uint8_t b : data) {
      crc = static_cast<std::uint16_t>(crc ^ (b << 8));
      for (int bit = 0; bit < 8; ++bit) {
        crc = (crc & 0x8000) != 0 ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                  : static_cast<std::uint16_t>(crc << 1);
      }
    }
    return crc;
  };
  Buffer data(kMaxFrameSize + 8);
  std::uint32_t x = 12345;
  for (std::uint8_t& b : data) {
    x = x * 1103515245U + 12345U;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  for (const std::uint16_t initial :
       {std::uint16_t{0}, std::uint16_t{0xFFFF}, std::uint16_t{0x5A3C}}) {
    for (std::size_t start = 0; start < 8; ++start) {
      for (std::size_t length = 0; length <= 160; ++length) {
        const Bytes piece = Bytes(data).subspan(start, length);
        ASSERT_EQ(MessageChecksum(piece, initial), bitwise(piece, initial))
            << "start " << start << ", length " << length << ", initial " << initial;
      }
    }
    for (const std::size_t length : {std::size_t{528}, std::size_t{kMaxFrameSize}}) {
      const Bytes whole = Bytes(data).first(length);  // a write request's span; the longest
      EXPECT_EQ(MessageChecksum(whole, initial), bitwise(whole, initial)) << length;
    }
  }
}

TEST(EncodeMessage, CloseMessageMatchesTheWorkedExample) {
  Buffer buf = Room();
  const std::size_t n = EncodeMessage(buf, ProtocolSettings{}, 7, CloseMessage{3});
  ASSERT_EQ(n, kCloseMessage.size());
  EXPECT_EQ(Buffer(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n)), kCloseMessage);

  // The same message from a ready-made body, as a bridge builds its messages.
  Buffer raw = Room();
  const Buffer body = {0x00, 0x03};
  ASSERT_EQ(EncodeMessage(raw, ProtocolSettings{}, 7, RawMessage{kTypeClose, body}), n);
  EXPECT_EQ(Buffer(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(n)), kCloseMessage);
}

TEST(EncodeMessage, ConnectRequestCarriesUserNameAndPasswordAsTaggedTexts) {
  Buffer buf = Room();
  const std::string password(200, 'p');
  const std::size_t n =
      EncodeMessage(buf, ProtocolSettings{}, 0x1234,
                    ConnectionMessage{kSubTypeConnectRequest, 0, 0, "user", password});
  // 9 header + 6 (sub-type, status, index) + 3 + 4 "user" + 3 + 200 + 2 checksum
  ASSERT_EQ(n, 9u + 6 + 7 + 203 + 2);
  const Buffer head = {0xF5, 0x58, 0x40, 0x00, 0xDC, 0x12, 0x34, 0x00, 0x04,  // L = 220, type 4
                       0x00, 0x01, 0x00, 0x00, 0x00, 0x00,                    // sub 1, 0, index 0
                       0x00, 0x05, 0x04, 'u',  's',  'e',  'r',               // tag 5 "user"
                       0x00, 0x06, 200};                                      // tag 6, length 200
  EXPECT_EQ(Buffer(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
  EXPECT_EQ(std::string(buf.begin() + 25, buf.begin() + 225), password);
  MessageHeader h;
  Bytes body;
  EXPECT_TRUE(ValidateMessage(Bytes(buf.data(), n), h, body));
}

TEST(EncodeMessage, ConnectionMessagesOtherThanRequestsCarryNoTexts) {
  Buffer buf = Room();
  const std::size_t n =
      EncodeMessage(buf, ProtocolSettings{}, 9,
                    ConnectionMessage{kSubTypeProbeAnswer, 6, 3, "ignored", "ignored"});
  const Buffer expected = Message(9, kTypeConnection, {0x00, 0x04, 0x00, 0x06, 0x00, 0x03});
  EXPECT_EQ(Buffer(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n)), expected);
}

TEST(EncodeMessage, TextsLongerThanALengthByteCanCarryFailTheEncoding) {
  Buffer buf = Room();
  const std::string longest(255, 'x');
  const std::string tooLong(256, 'x');
  EXPECT_NE(EncodeMessage(buf, ProtocolSettings{}, 1,
                          ConnectionMessage{kSubTypeConnectRequest, 0, 0, "user", longest}),
            0u);
  EXPECT_EQ(EncodeMessage(buf, ProtocolSettings{}, 1,
                          ConnectionMessage{kSubTypeConnectRequest, 0, 0, "user", tooLong}),
            0u);
  EXPECT_EQ(EncodeMessage(buf, ProtocolSettings{}, 1,
                          ConnectionMessage{kSubTypeConnectRequest, 0, 0, tooLong, "pw"}),
            0u);
}

TEST(EncodeMessage, DiscoveryRequestSendsTheThreeFiltersInOrderWithoutEndMarker) {
  Buffer buf = Room();
  const DiscoveryRequest request{
      {*MakeTaggedField(0, "K"), *MakeTaggedField(1, ""), *MakeTaggedField(2, "VT")}};
  const std::size_t n = EncodeMessage(buf, ProtocolSettings{}, 0, request);
  const Buffer expected = Message(0, kTypeDiscoveryRequest,
                                  {0x00, 0x00, 0x01, 'K',         // tag 0 "K"
                                   0x00, 0x01, 0x00,              // tag 1 ""
                                   0x00, 0x02, 0x02, 'V', 'T'});  // tag 2 "VT"
  EXPECT_EQ(Buffer(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n)), expected);
}

TEST(EncodeMessage, UtilityRequestStaysWithinTheFrameBound) {
  struct Case {
    std::int32_t limit;
    std::size_t payload;
    std::size_t expected;  // message length, 0 when it does not fit
  };
  const Case cases[] = {
      {1500, 1485, 1500},  // 9 + 2 + 2 + 1485 + 2
      {1500, 1486, 0},    {1500, 0, 15}, {100, 85, 100},
      {100, 86, 0},       {14, 0, 0},  // not even index and length fit
      {0, 0, 0},          {-5, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit << " payload " << c.payload);
    Buffer buf = Room();
    Buffer payload(c.payload);
    std::iota(payload.begin(), payload.end(), std::uint8_t{0x5A});
    const std::size_t n =
        EncodeMessage(buf, WithLimit(c.limit), 0x0102, UtilityRequest{2, payload});
    EXPECT_EQ(n, c.expected);
    // The same payload in two parts makes the same message, and the same refusal.
    Buffer split = Room();
    const Bytes whole(payload);
    const std::size_t cut = c.payload / 3;
    EXPECT_EQ(EncodeMessage(split, WithLimit(c.limit), 0x0102,
                            UtilityRequest{2, whole.first(cut), whole.subspan(cut)}),
              n);
    EXPECT_TRUE(
        std::equal(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n), split.begin()));
    if (n == 0) continue;
    MessageHeader h;
    Bytes body;
    ASSERT_TRUE(ValidateMessage(Bytes(buf.data(), n), h, body));
    EXPECT_EQ(h.type, kTypeUtilityRequest);
    ASSERT_EQ(body.size(), 4 + c.payload);
    EXPECT_EQ(LoadBe16(&body[0]), 2);
    EXPECT_EQ(LoadBe16(&body[2]), c.payload);
  }
}

TEST(EncodeMessage, NeverWritesPastTheCallersBuffer) {
  // A buffer smaller than the frame bound bounds the message as well.
  Buffer buf(40, 0xEE);
  EXPECT_EQ(EncodeMessage(MutableBytes(buf.data(), 30), ProtocolSettings{}, 1,
                          UtilityRequest{1, Buffer(20, 1)}),
            0u);
  EXPECT_EQ(buf[30], 0xEE);
  EXPECT_EQ(EncodeMessage(MutableBytes(buf.data(), 30), ProtocolSettings{}, 1,
                          UtilityRequest{1, Buffer(15, 1)}),
            30u);
}

TEST(FieldWriters, ABytePlacedAtOffsetONeedsOPlus3WithinTheBound) {
  Buffer msg(10, 0xEE);
  std::size_t pos = 7;
  EXPECT_TRUE(PutByte(msg, pos, 0x11));  // 7 + 3 <= 10
  EXPECT_EQ(pos, 8u);
  EXPECT_FALSE(PutByte(msg, pos, 0x22));  // 8 + 3 > 10
  EXPECT_EQ(pos, 8u);
  EXPECT_EQ(msg[8], 0xEE);

  pos = 6;
  EXPECT_TRUE(PutWord(msg, pos, 0xABCD));  // bytes 6 and 7, checksum room 8 and 9
  EXPECT_EQ(msg[6], 0xAB);
  EXPECT_EQ(msg[7], 0xCD);
  pos = 7;
  EXPECT_FALSE(PutWord(msg, pos, 0x1234));  // would cut into the checksum room
  EXPECT_EQ(msg[7], 0xCD);
  EXPECT_EQ(pos, 7u);
}

TEST(FieldWriters, ABlockOfNBytesAtOffsetONeedsOPlusNPlus2WithinTheBound) {
  Buffer msg(20, 0xEE);
  const Buffer block(8, 0x33);
  std::size_t pos = 10;
  EXPECT_TRUE(PutBlock(msg, pos, block));  // 10 + 8 + 2 == 20
  EXPECT_EQ(pos, 18u);
  pos = 11;
  EXPECT_FALSE(PutBlock(msg, pos, block));
  EXPECT_EQ(pos, 11u);
  pos = 30;  // a position already past the room
  EXPECT_FALSE(PutBlock(msg, pos, Bytes{}));
}

TEST(FieldWriters, TaggedFieldsAreWrittenWholeOrNotAtAll) {
  Buffer msg(12, 0xEE);
  const TaggedField field = *MakeTaggedField(0x0102, "abcd");  // 7 bytes on the wire
  std::size_t pos = 4;
  EXPECT_FALSE(PutTaggedField(msg, pos, field));  // 4 + 7 + 2 > 12
  EXPECT_EQ(pos, 4u);
  EXPECT_EQ(Buffer(msg.begin(), msg.end()), Buffer(12, 0xEE));
  pos = 3;
  ASSERT_TRUE(PutTaggedField(msg, pos, field));
  EXPECT_EQ(Buffer(msg.begin() + 3, msg.begin() + 10),
            (Buffer{0x01, 0x02, 0x04, 'a', 'b', 'c', 'd'}));

  Buffer big(600, 0xEE);
  pos = 0;
  EXPECT_FALSE(PutTaggedString(big, pos, 6, std::string(256, 'x')));
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(big[0], 0xEE);
  EXPECT_FALSE(MakeTaggedField(1, std::string(256, 'x')).has_value());
}

TEST(ParseHeader, NeedsTwelveBytes) {
  const Buffer empty = Message(0x0A0B, 0x0C0D, {});  // L = 4, 11 bytes
  ASSERT_EQ(empty.size(), 11u);
  MessageHeader h;
  EXPECT_FALSE(ParseHeader(empty, h));
  Buffer padded = empty;
  padded.push_back(0);
  ASSERT_TRUE(ParseHeader(padded, h));
  EXPECT_EQ(h.magic, 0xF558);
  EXPECT_EQ(h.fixedByte, 0x40);
  EXPECT_EQ(h.length, 4);
  EXPECT_EQ(h.transactionId, 0x0A0B);
  EXPECT_EQ(h.type, 0x0C0D);
}

TEST(ValidateMessage, AcceptsAndHandsOnTheBodyOnly) {
  struct Case {
    const char* what;
    std::function<void(Buffer&)> change;
  };
  const Case cases[] = {
      {"as encoded", [](Buffer&) {}},
      {"Ethernet pad after the checksum", [](Buffer& m) { m.resize(46, 0); }},
      {"fixed byte other than 0x40", [](Buffer& m) { m[2] = 0x00; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Buffer m = kCloseMessage;
    c.change(m);
    MessageHeader h;
    Bytes body;
    ASSERT_TRUE(ValidateMessage(m, h, body));
    EXPECT_EQ(h.transactionId, 7);
    EXPECT_EQ(h.type, kTypeClose);
    EXPECT_EQ(Buffer(body.begin(), body.end()), (Buffer{0x00, 0x03}));
  }
}

TEST(ValidateMessage, RejectsEachDamage) {
  // A message whose L is 2: it cannot cover its own transaction id and type, although the
  // checksum over those 2 bytes is right and enough bytes arrived.
  Buffer shortL = {0xF5, 0x58, 0x40, 0x00, 0x02, 0x00, 0x07, 0, 0, 0, 0, 0};
  StoreBe16(&shortL[7], MessageChecksum(Bytes(shortL).subspan(5, 2)));

  struct Case {
    const char* what;
    std::function<void(Buffer&)> change;
  };
  const Case cases[] = {
      {"one checksum bit", [](Buffer& m) { m[12] ^= 0x01; }},
      {"one body bit", [](Buffer& m) { m[10] ^= 0x80; }},
      {"transaction id covered", [](Buffer& m) { m[6] ^= 0x10; }},
      {"magic", [](Buffer& m) { m[0] = 0xF4; }},
      {"last byte missing", [](Buffer& m) { m.pop_back(); }},
      {"L larger than what arrived", [](Buffer& m) { m[4] = 0x07; }},
      {"L below 4", [&](Buffer& m) { m = shortL; }},
      {"L of 0", [&](Buffer& m) { m = shortL, m[4] = 0; }},
      {"only 11 bytes", [](Buffer& m) { m = Message(1, 5, {}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Buffer m = kCloseMessage;
    c.change(m);
    MessageHeader h;
    Bytes body;
    EXPECT_FALSE(ValidateMessage(m, h, body));
  }
}

TEST(ValidateMessage, EmptyBodyPassesOncePadded) {
  Buffer m = Message(3, 1, {});
  m.push_back(0);
  MessageHeader h;
  Bytes body = m;
  ASSERT_TRUE(ValidateMessage(m, h, body));
  EXPECT_TRUE(body.empty());
}

TEST(FindField, WalksFieldsAndStopsAtTheEndTagOrAFieldRunningPastTheBody) {
  const Buffer body = {0x00, 0x01, 0x02, 'a', 'b',  // tag 1 "ab"
                       0x00, 0x03, 0x00,            // tag 3, empty
                       0xFF, 0xFF, 0x00,            // end of list
                       0x00, 0x04, 0x01, 'z'};      // tag 4 behind the end
  EXPECT_EQ(FindField(body, 1), std::optional<std::size_t>(0));
  EXPECT_EQ(FindField(body, 3), std::optional<std::size_t>(5));
  EXPECT_FALSE(FindField(body, 4).has_value());
  EXPECT_FALSE(FindField(body, 0xFFFF).has_value());
  EXPECT_FALSE(FindField(body, 9).has_value());

  const Buffer startsWithEnd = {0xFF, 0xFF, 0x00, 0x00, 0x01, 0x01, 'x'};
  EXPECT_FALSE(FindField(startsWithEnd, 1).has_value());

  // tag 1 declares 5 value bytes but only 4 follow: neither it nor anything after it is found.
  const Buffer overrun = {0x00, 0x01, 0x05, 1, 2, 3, 4};
  EXPECT_FALSE(FindField(overrun, 1).has_value());
  const Buffer exact = {0x00, 0x01, 0x04, 1, 2, 3, 4};
  EXPECT_EQ(FindField(exact, 1), std::optional<std::size_t>(0));

  const Buffer tail = {0x00, 0x01, 0x00, 0x00, 0x02};  // 2 bytes left: not a field
  EXPECT_FALSE(FindField(tail, 2).has_value());
  EXPECT_FALSE(FindField(Bytes{}, 0).has_value());
}

TEST(GetField, CopiesOnlyWhatFitsTheCapacity) {
  Buffer body = {0x00, 0x07, 253};
  body.resize(3 + 253, 'v');
  body.insert(body.end(), {0x00, 0x08, 254});
  body.resize(body.size() + 254, 'w');

  TaggedField out;
  ASSERT_TRUE(GetField(body, 7, out));
  EXPECT_EQ(out.tag, 7);
  EXPECT_EQ(out.length, 253);
  EXPECT_EQ(out.value[252], 'v');

  TaggedField untouched = *MakeTaggedField(99, "keep");
  EXPECT_FALSE(GetField(body, 8, untouched));  // 254 + 3 > 256
  EXPECT_EQ(untouched.tag, 99);
  EXPECT_EQ(untouched.length, 4);
  EXPECT_TRUE(GetField(body, 8, untouched, 257));
  EXPECT_EQ(untouched.length, 254);
  EXPECT_FALSE(GetField(body, 9, untouched));
}

TEST(PeerAddress, EqualityLooksAtTheLengthAndTheSignificantBytesOnly) {
  PeerAddress a = PeerAddress::FromMac({1, 2, 3, 4, 5, 6});
  PeerAddress b = a;
  b.address[10] = 0x77;  // beyond the length: not significant
  EXPECT_EQ(a, b);
  b.address[5] = 0x07;
  EXPECT_FALSE(a == b);
  PeerAddress c = a;
  c.length = 5;
  EXPECT_FALSE(a == c);
  EXPECT_EQ(PeerAddress{}, PeerAddress{});
  PeerAddress wide = a;
  wide.length = 200;  // an impossible length compares all 16 bytes, nothing beyond
  EXPECT_EQ(wide, wide);
}

TEST(EthernetFrame, HeaderWrittenOnceAndReadBackWithinTheFrameBounds) {
  const MacAddress to{0x02, 0x4b, 0x58, 0x35, 0x32, 0x01};
  const MacAddress from{0x00, 0x1b, 0x21, 0x01, 0x02, 0x03};
  Buffer tooShort(kEthernetHeaderSize - 1, 0xEE);
  EXPECT_FALSE(WriteEthernetHeader(tooShort, to, from));
  EXPECT_EQ(tooShort, Buffer(kEthernetHeaderSize - 1, 0xEE));

  // Sizes around the bounds: ReadEthernetFrame wants a message after the header and no more
  // than 1514 bytes; SplitEthernetFrame only a whole header.
  struct Case {
    std::size_t size;
    bool read;
    bool split;
  };
  for (const Case c : {Case{13, false, false}, Case{14, false, true}, Case{15, true, true},
                       Case{1514, true, true}, Case{1515, false, true}}) {
    SCOPED_TRACE(c.size);
    Buffer frame(std::max(c.size, kEthernetHeaderSize), 0x5A);
    ASSERT_TRUE(WriteEthernetHeader(frame, to, from));
    frame.resize(c.size);
    const auto read = ReadEthernetFrame(frame);
    const auto split = SplitEthernetFrame(frame);
    EXPECT_EQ(read.has_value(), c.read);
    ASSERT_EQ(split.has_value(), c.split);
    if (!split) continue;
    EXPECT_EQ(split->destination, to);
    EXPECT_EQ(split->source, from);
    EXPECT_EQ(split->etherType, kEtherType);
    EXPECT_EQ(split->message.size(), c.size - kEthernetHeaderSize);
  }

  Buffer foreign(60, 0);
  WriteEthernetHeader(foreign, to, from);
  foreign[13] = 0x00;  // EtherType 0xAA00
  EXPECT_FALSE(ReadEthernetFrame(foreign).has_value());
  ASSERT_TRUE(SplitEthernetFrame(foreign).has_value());
  EXPECT_EQ(SplitEthernetFrame(foreign)->etherType, 0xAA00);
  EXPECT_EQ(FrameDestination(PeerAddress{}), kEthernetBroadcast);
  EXPECT_EQ(FrameDestination(PeerAddress::FromMac(to)), to);
}

// --- Body decoders ---

std::string Str(std::optional<Bytes> bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
}

TEST(DecodeBodies, FixedFieldsNeedTheirBytesAndCountedPartsStayInsideTheBody) {
  // Each type's fixed fields one byte short: nothing is decoded.
  const Buffer five = {0, 1, 0, 0, 0};
  EXPECT_FALSE(DecodeConnectionMessage(five).has_value());
  EXPECT_FALSE(DecodeClose(Buffer{0}).has_value());
  EXPECT_FALSE(DecodeUtilityRequest(Buffer{0, 1, 0}).has_value());
  EXPECT_FALSE(DecodeUtilityReply(five).has_value());

  // A utility request or reply whose length field announces 0, all, one more than the body
  // carries, or the most a length can say: the fixed fields always, the counted bytes only when
  // they are all there; bytes after them are not part of them.
  struct Case {
    std::uint16_t announced;
    std::string expected;
  };
  for (const Case& c :
       {Case{0, ""}, Case{3, "abc"}, Case{2, "ab"}, Case{4, "<none>"}, Case{0xFFFF, "<none>"}}) {
    SCOPED_TRACE(c.announced);
    Buffer request = {0x00, 0x07, 0, 0, 'a', 'b', 'c'};
    StoreBe16(&request[2], c.announced);
    const auto decodedRequest = DecodeUtilityRequest(request);
    ASSERT_TRUE(decodedRequest.has_value());
    EXPECT_EQ(decodedRequest->connectionIndex, 7);
    EXPECT_EQ(decodedRequest->payloadLength, c.announced);
    EXPECT_EQ(Str(decodedRequest->payload), c.expected);

    Buffer reply = {0x00, 0x07, 0xFF, 0xFE, 0, 0, 'a', 'b', 'c'};
    StoreBe16(&reply[4], c.announced);
    const auto decodedReply = DecodeUtilityReply(reply);
    ASSERT_TRUE(decodedReply.has_value());
    EXPECT_EQ(decodedReply->connectionIndex, 7);
    EXPECT_EQ(decodedReply->status, 0xFFFE);
    EXPECT_EQ(decodedReply->dataLength, c.announced);
    EXPECT_EQ(Str(decodedReply->data), c.expected);
  }

  const auto close = DecodeClose(Buffer{0x00, 0x03, 0xEE});
  ASSERT_TRUE(close.has_value());
  EXPECT_EQ(close->connectionIndex, 3);
}

TEST(DecodeBodies, ConnectRequestCarriesItsTextsOnlyWhenPresentAndWhole) {
  // The encoder's connect request decodes to what it was made of.
  Buffer room = Room();
  const std::size_t n = EncodeMessage(room, ProtocolSettings{}, 1,
                                      ConnectionMessage{.subType = kSubTypeConnectRequest,
                                                        .status = 0,
                                                        .connectionIndex = 0,
                                                        .userName = "user",
                                                        .password = ""});
  MessageHeader header;
  Bytes body;
  ASSERT_TRUE(ValidateMessage(Bytes(room).first(n), header, body));
  const auto request = DecodeConnectionMessage(body);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->userName, "user");
  EXPECT_EQ(request->password, "");  // present and empty, not missing

  // A password field running past the body, and the texts of a sub-type that carries none.
  const Buffer cut = {0, 1, 0, 0, 0, 0, 0, 5, 1, 'u', 0, 6, 9, 'p'};
  const auto damaged = DecodeConnectionMessage(cut);
  ASSERT_TRUE(damaged.has_value());
  EXPECT_EQ(damaged->userName, "u");
  EXPECT_FALSE(damaged->password.has_value());
  Buffer probe = cut;
  probe[1] = kSubTypeProbe;
  const auto decodedProbe = DecodeConnectionMessage(probe);
  ASSERT_TRUE(decodedProbe.has_value());
  EXPECT_EQ(decodedProbe->subType, kSubTypeProbe);
  EXPECT_FALSE(decodedProbe->userName.has_value());
}

TEST(DecodeBodies, DiscoveryTextsAreTheirTaggedFieldsUpToTheEndTag) {
  // vendor "V", product "" (matches anything), name "N", identity 6 bytes, end tag, then a brand
  // that comes too late to count.
  const Buffer answer = {0x00, 0x00, 1, 'V', 0x00, 0x01, 0, 0x00, 0x03, 1, 'N', 0x20, 0x00, 6, 1, 2,
                         3,    4,    5, 6,   0xFF, 0xFF, 0, 0x00, 0x02, 1, 'B'};
  const DiscoveryAnswerFields fields = DecodeDiscoveryAnswer(answer);
  EXPECT_EQ(fields.vendor, "V");
  EXPECT_EQ(fields.product, "");
  EXPECT_FALSE(fields.brand.has_value());
  EXPECT_EQ(fields.name, "N");
  EXPECT_EQ(Str(fields.identity), std::string("\x01\x02\x03\x04\x05\x06"));

  const DiscoveryRequestFields request = DecodeDiscoveryRequest(answer);
  EXPECT_EQ(request.filters[0], "V");
  EXPECT_EQ(request.filters[1], "");
  EXPECT_EQ(request.filters[2], "");
  // A field whose length runs past the body is not there.
  const Buffer cut = {0x00, 0x00, 5, 'V'};
  EXPECT_FALSE(DecodeDiscoveryAnswer(cut).vendor.has_value());
  EXPECT_EQ(DecodeDiscoveryRequest(cut).filters[0], "");
}

}  // namespace
}  // namespace kx
