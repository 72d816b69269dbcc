// One line per message for kx520ctl -v: what each message kind shows, that a connect request
// never shows its password, and what a damaged frame says.
#include "device/message_describe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "device/command_layout.h"
#include "protocol/codec.h"
#include "protocol/connections.h"

namespace kx {
namespace {

// The two ends of the test frames. Their first bytes differ, so an expected line shows at once
// which end was printed as the peer.
constexpr MacAddress kUtility{0x00, 0x1b, 0x21, 0x01, 0x02, 0x03};
constexpr MacAddress kBridge{0x02, 0x4b, 0x58, 0x35, 0x32, 0x01};

// A frame from the utility to the bridge (or back, with `toUtility`) carrying `body`.
template <typename Body>
std::vector<std::uint8_t> Frame(std::uint16_t txid, const Body& body, bool toUtility = false) {
  // Room for a 14-byte Ethernet header and the 1500 bytes of payload a standard frame can carry.
  // It starts zeroed and is cut to the real size on return.
  std::array<std::uint8_t, 14 + 1500> frame{};
  // The message goes in behind the header, at byte 14. The returned n counts message bytes only,
  // so the frame handed back is 14 + n bytes long.
  const std::size_t n =
      EncodeMessage(MutableBytes(frame).subspan(14), ProtocolSettings{}, txid, body);
  // A zero length would leave a bare header, and the line comparisons that follow would then fail
  // for a reason hard to trace. This points at the encoding step instead.
  EXPECT_NE(n, 0u);
  const MacAddress& to = toUtility ? kUtility : kBridge;
  const MacAddress& from = toUtility ? kBridge : kUtility;
  // Ethernet order: destination in bytes 0..5, source in 6..11, EtherType in 12..13 with the high
  // byte first.
  std::copy(to.begin(), to.end(), frame.begin());
  std::copy(from.begin(), from.end(), frame.begin() + 6);
  StoreBe16(frame.data() + 12, kEtherType);
  return {frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(14 + n)};
}

// Builds a device command: opcode in byte 0, address at 4 and length at 8, both little-endian, and
// zeros elsewhere. `length` only fills the field, while `data` sets how many zero bytes follow the
// header, so a read can ask for 512 bytes and carry none. `data` must not exceed 1024, the room
// behind the header.
std::vector<std::uint8_t> Command(CommandOpcode opcode, std::uint32_t address, std::uint32_t length,
                                  std::size_t data = 0) {
  std::array<std::uint8_t, command::kHeaderSize + 1024> payload{};
  payload[0] = static_cast<std::uint8_t>(opcode);
  StoreLe32(payload.data() + 4, address);
  StoreLe32(payload.data() + 8, length);
  return {payload.begin(),
          payload.begin() + static_cast<std::ptrdiff_t>(command::kHeaderSize + data)};
}

// A reply body is three big-endian 16-bit words (index, status, data size) with the data from byte
// 6. The size word is taken from `data`, so the two agree.
std::vector<std::uint8_t> ReplyBodyBytes(std::uint16_t index, std::uint16_t status, Bytes data) {
  std::array<std::uint8_t, 1500> body{};
  StoreBe16(body.data(), index);
  StoreBe16(body.data() + 2, status);
  StoreBe16(body.data() + 4, static_cast<std::uint16_t>(data.size()));
  std::copy(data.begin(), data.end(), body.begin() + 6);
  return {body.begin(), body.begin() + static_cast<std::ptrdiff_t>(6 + data.size())};
}

// Two tagged items in a row, each a 2-byte tag, a 1-byte length and the value. For a 12-character
// name the second item starts at 3 + 12 = 15 and the body is 15 + 3 + 6 = 24 bytes. The name must
// stay within 255 characters to fit its length byte.
std::vector<std::uint8_t> AnswerBody(const std::string& name) {
  std::array<std::uint8_t, 300> body{};
  StoreBe16(body.data(), kTagName);
  body[2] = static_cast<std::uint8_t>(name.size());
  std::copy(name.begin(), name.end(), body.begin() + 3);
  const std::size_t at = 3 + name.size();
  StoreBe16(body.data() + at, kTagIdentity);
  body[at + 2] = static_cast<std::uint8_t>(kBridge.size());
  std::copy(kBridge.begin(), kBridge.end(), body.begin() + static_cast<std::ptrdiff_t>(at + 3));
  return {body.begin(), body.begin() + static_cast<std::ptrdiff_t>(at + 3 + kBridge.size())};
}

// `frame` (at most 64 bytes) with the bits of `mask` flipped in byte `at`.
std::vector<std::uint8_t> Flipped(const std::vector<std::uint8_t>& frame, std::size_t at,
                                  std::uint8_t mask) {
  std::array<std::uint8_t, 64> copy{};
  std::copy_n(frame.begin(), std::min(frame.size(), copy.size()), copy.begin());
  copy.at(at) ^= mask;
  return {copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(frame.size())};
}

std::string Line(Bytes frame, FrameDirection direction) {
  return MessageLine(DescribeMessage(frame, direction));
}

TEST(MessageLine, EachKindOfMessageOnOneLine) {
  const auto read = Command(CommandOpcode::kReadMemory, 0x0001F000, 512);
  const auto write = Command(CommandOpcode::kWriteMemory, 0x0001F200, 512, 512);
  // The echoed length field counts header and data: 16 + 512 = 528. The same 528 appears as data=
  // in the expected line, because the whole command is the reply's data.
  const auto replyData = Command(CommandOpcode::kReadMemory, 0x0001F000, 528, 512);
  // The quotes and the newline must come out as \x22 and \x0a. Printed raw, they would end the
  // quoted name early or split the message over two lines.
  const auto answer = AnswerBody("roof \"east\"\n");
  const auto reply = ReplyBodyBytes(1, 0, replyData);
  // 0xFFFB read as a signed 16-bit number is -5, the form the line prints. With no data there is
  // no command to describe, so the line ends at data=0.
  const auto refused = ReplyBodyBytes(1, 0xFFFB, {});
  const std::vector<std::uint8_t> twoBytes = {0, 1};
  struct Case {
    std::vector<std::uint8_t> frame;
    FrameDirection direction;
    std::string line;
  };
  // In these cases the peer is the destination of a sent frame and the source of a received one,
  // so each received frame is built with toUtility set and every line names the bridge. The first
  // number in a ConnectionMessage picks the wording: 2 is a connect-reply, 3 a probe, 4 a
  // probe-answer.
  const std::vector<Case> cases = {
      {Frame(12, UtilityRequest{1, read}), FrameDirection::kSent,
       "sent utility-request txid=12 peer=02:4b:58:35:32:01 index=1 op=ReadMemory "
       "address=0x0001f000 length=512"},
      {Frame(13, UtilityRequest{1, write}), FrameDirection::kSent,
       "sent utility-request txid=13 peer=02:4b:58:35:32:01 index=1 op=WriteMemory "
       "address=0x0001f200 length=512"},
      {Frame(12, RawMessage{kTypeUtilityReply, reply}, true), FrameDirection::kReceived,
       "received utility-reply txid=12 peer=02:4b:58:35:32:01 index=1 status=0 data=528 "
       "op=ReadMemory address=0x0001f000 length=528"},
      {Frame(14, RawMessage{kTypeUtilityReply, refused}, true), FrameDirection::kReceived,
       "received utility-reply txid=14 peer=02:4b:58:35:32:01 index=1 status=-5 data=0"},
      {Frame(0, RawMessage{kTypeDiscoveryAnswer, answer}, true), FrameDirection::kReceived,
       "received discovery-answer txid=0 peer=02:4b:58:35:32:01 name=\"roof \\x22east\\x22\\x0a\" "
       "identity=02:4b:58:35:32:01"},
      {Frame(3, ConnectionMessage{2, 0, 4, {}, {}}, true), FrameDirection::kReceived,
       "received connect-reply txid=3 peer=02:4b:58:35:32:01 index=4 status=0"},
      {Frame(40, ConnectionMessage{3, 0, 4, {}, {}}, true), FrameDirection::kReceived,
       "received probe txid=40 peer=02:4b:58:35:32:01 index=4 status=0"},
      {Frame(40, ConnectionMessage{4, 6, 4, {}, {}}), FrameDirection::kSent,
       "sent probe-answer txid=40 peer=02:4b:58:35:32:01 index=4 status=6"},
      {Frame(41, CloseMessage{4}), FrameDirection::kSent,
       "sent close txid=41 peer=02:4b:58:35:32:01 index=4"},
      {Frame(42, RawMessage{9, twoBytes}, true), FrameDirection::kReceived,
       "received type-9 txid=42 peer=02:4b:58:35:32:01"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Line(c.frame, c.direction), c.line);
  }
}

TEST(MessageLine, AConnectRequestShowsTheUserButNeverThePassword) {
  const auto frame = Frame(3, ConnectionMessage{1, 0, 0, "user", "s3cret-Pass"});
  const std::string line = Line(frame, FrameDirection::kSent);
  // Comparing the whole line, not searching for the password, also catches one that is shortened,
  // escaped or printed under another label.
  EXPECT_EQ(line,
            "sent connect-request txid=3 peer=02:4b:58:35:32:01 user=\"user\" index=0 status=0");
  const MessageSummary s = DescribeMessage(frame, FrameDirection::kSent);
  EXPECT_EQ(s.user, "user");
}

TEST(MessageLine, DamagedFramesSayWhatIsWrong) {
  // Built from utility to bridge but mostly described as received, so the peer in those lines is
  // the source, 00:1b:21:01:02:03. Type and txid are still expected beside each complaint.
  const auto frame = Frame(5, CloseMessage{2});  // a 13-byte message
  ASSERT_EQ(frame.size(), 14u + 13u);
  // Byte 26 is the last of the 27 in the frame; one flipped bit there must be reported as a
  // checksum error.
  const auto badChecksum = Flipped(frame, 14 + 12, 0x01);
  const auto badMagic = Flipped(frame, 14, 0xF5);
  // 12 bytes arrive, the length field wants 13.
  const std::vector<std::uint8_t> truncated(frame.begin(), frame.begin() + 14 + 12);
  EXPECT_EQ(Line(badChecksum, FrameDirection::kReceived),
            "received close txid=5 peer=00:1b:21:01:02:03 (bad checksum)");
  EXPECT_EQ(Line(badMagic, FrameDirection::kReceived),
            "received close txid=5 peer=00:1b:21:01:02:03 (bad magic)");
  EXPECT_EQ(Line(truncated, FrameDirection::kReceived),
            "received close txid=5 peer=00:1b:21:01:02:03 (truncated)");
  // Twenty zero bytes hold a full 14-byte Ethernet header, so a peer can be printed, but the 6
  // bytes left are no message.
  EXPECT_EQ(Line(std::vector<std::uint8_t>(20, 0), FrameDirection::kSent),
            "sent not a message peer=00:00:00:00:00:00");
  // One byte short of an Ethernet header: there is no complete address pair to rely on, so no peer
  // is shown.
  EXPECT_EQ(Line(std::vector<std::uint8_t>(13, 0), FrameDirection::kSent), "sent frame too short");
}

}  // namespace
}  // namespace kx
