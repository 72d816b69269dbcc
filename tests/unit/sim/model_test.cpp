// The bridge model fed single frames directly: what it answers, ignores and repeats.
#include <gtest/gtest.h>

#include <array>

#include "protocol/codec.h"
#include "sim/bridge_messages.h"
#include "sim/bridge_model.h"
#include "sim/device_command.h"

namespace kx {
namespace {

using sim::BridgeModel;
using sim::SentFrames;

constexpr MacAddress kUtilityStation{0x00, 0x1b, 0x21, 0x01, 0x02, 0x03};
constexpr MacAddress kStranger{0x00, 0x1b, 0x21, 0x09, 0x09, 0x09};

// Runs without a segment or a utility: a frame goes into Receive and the answers come back as its
// result. Time is an argument, so a test can jump ahead by seconds.
class ModelTest : public ::testing::Test {
 protected:
  template <typename Body>
  std::vector<std::uint8_t> Frame(const MacAddress& from, std::uint16_t transaction,
                                  const Body& body) {
    std::array<std::uint8_t, 1500> message{};
    const std::size_t n = EncodeMessage(message, ProtocolSettings{}, transaction, body);
    EXPECT_NE(n, 0u);
    return sim::FrameMessage(bridge.mac(), from, Bytes(message).first(n));
  }
  // Uses the login the default settings accept. The transaction id decides whether the bridge sees
  // a repeat or a new request.
  std::vector<std::uint8_t> Connect(const MacAddress& from, std::uint16_t transaction) {
    ConnectionMessage m;
    m.subType = kSubTypeConnectRequest;
    m.userName = "user";
    m.password = "admin";
    return Frame(from, transaction, m);
  }
  std::vector<std::uint8_t> Command(const MacAddress& from, std::uint16_t transaction,
                                    std::uint16_t index, sim::Opcode op) {
    // The opcode is the first byte and the rest of the command header stays zero, which is enough
    // for the commands used here.
    std::array<std::uint8_t, 16> payload{static_cast<std::uint8_t>(op)};
    return Frame(from, transaction, UtilityRequest{index, payload});
  }
  // The single message the bridge answered with; fails the test otherwise.
  struct Answer {
    MessageHeader header;
    std::vector<std::uint8_t> body;
  };
  // Skips the 14-byte Ethernet header and checks the message behind it.
  static Answer Only(const SentFrames& sent) {
    Answer a;
    EXPECT_EQ(sent.size(), 1u);
    if (sent.empty()) return a;
    Bytes body;
    EXPECT_TRUE(ValidateMessage(Bytes(sent[0].frame).subspan(14), a.header, body));
    // The body is a view into the sent frame, and callers pass temporaries, so it is copied before
    // they are gone.
    a.body.assign(body.begin(), body.end());
    return a;
  }

  // Declared ahead of the bridge because members are initialised in this order and the bridge is
  // built with this time.
  TimePoint now{std::chrono::hours(5)};
  BridgeModel bridge{sim::DefaultBridgeSettings(1), now};
};

// A client that missed the reply sends the same request again. The bridge recognises sender and
// transaction id 40 and gives index 1 once more instead of using up a second connection; id 41
// gets index 2.
TEST_F(ModelTest, RepeatedConnectGetsTheSameConnection) {
  const auto request = Connect(kUtilityStation, 40);
  const Answer first = Only(bridge.Receive(now, request));
  const Answer again = Only(bridge.Receive(now + Millis(1000), request));
  EXPECT_EQ(first.body, again.body);
  EXPECT_EQ(LoadBe16(first.body.data() + 4), 1);
  EXPECT_EQ(bridge.Connections().size(), 1u);
  // Another transaction is another connection.
  EXPECT_EQ(LoadBe16(Only(bridge.Receive(now, Connect(kUtilityStation, 41))).body.data() + 4), 2);
}

TEST_F(ModelTest, RepeatedRequestGetsTheKeptReplyAndANewOneIsCarriedOut) {
  bridge.Receive(now, Connect(kUtilityStation, 1));
  const auto status = Command(kUtilityStation, 2, 1, sim::Opcode::kGetLinkStatus);
  const Answer first = Only(bridge.Receive(now + Millis(10), status));
  // Five seconds later the counters would have moved on, so an equal body shows that the reply was
  // kept.
  const Answer repeat = Only(bridge.Receive(now + Millis(5000), status));
  EXPECT_EQ(repeat.body, first.body);  // counters as they were, not read again
  const Answer fresh = Only(bridge.Receive(
      now + Millis(5000), Command(kUtilityStation, 3, 1, sim::Opcode::kGetLinkStatus)));
  // The transaction id is in the header and not in the compared body, so the difference lies in
  // the data read anew.
  EXPECT_NE(fresh.body, first.body);
}

// The index alone gives no right to a connection: the sender's address must match as well. The
// stranger is told there is no such connection and not that it belongs to someone else.
TEST_F(ModelTest, OnlyThePeerOfAConnectionMayUseIt) {
  bridge.Receive(now, Connect(kUtilityStation, 1));
  const Answer a = Only(bridge.Receive(now, Command(kStranger, 7, 1, sim::Opcode::kGetInfo)));
  EXPECT_EQ(a.header.type, kTypeUtilityReply);
  EXPECT_EQ(a.header.transactionId, 7);
  EXPECT_EQ(LoadBe16(a.body.data()), 1);  // the index asked about
  EXPECT_EQ(LoadBe16(a.body.data() + 2), kStatusNoConnection);
  // A close from the stranger changes nothing either.
  bridge.Receive(now, Frame(kStranger, 8, CloseMessage{1}));
  // A close is not answered, so the list of connections is what shows that it had no effect.
  EXPECT_EQ(bridge.Connections().size(), 1u);
}

TEST_F(ModelTest, FramesNotMeantForTheBridgeAreIgnored) {
  bridge.Receive(now, Connect(kUtilityStation, 1));
  const auto good = Command(kUtilityStation, 2, 1, sim::Opcode::kGetInfo);
  struct Case {
    const char* what;
    void (*spoil)(std::vector<std::uint8_t>&);
  };
  // The good frame has 14 bytes of Ethernet header, 9 of message header, 20 of body and 2 of
  // checksum, 45 in all, then padding. Index 44 is thus the last checksum byte, and 0x01 in the
  // first byte marks a group address. The largest frame is 14 + 1500 = 1514 bytes, so 1515 is one
  // too many.
  const Case cases[] = {
      {"other destination", [](std::vector<std::uint8_t>& f) { f[5] ^= 1; }},
      {"multicast destination", [](std::vector<std::uint8_t>& f) { f[0] = 0x01; }},
      {"own source",
       [](std::vector<std::uint8_t>& f) { std::copy_n(f.begin(), 6, f.begin() + 6); }},
      {"other EtherType", [](std::vector<std::uint8_t>& f) { f[13] = 0xAB; }},
      {"checksum", [](std::vector<std::uint8_t>& f) { f[14 + 9 + 20 + 1] ^= 0x80; }},
      {"payload longer than the body",
       [](std::vector<std::uint8_t>& f) {
         // The payload length field is 2 bytes into the body. The body has room for 16 bytes of
         // payload, so 17 claims one that is not there. Setting the same id again renews the
         // checksum over the 31-byte message; otherwise the frame would be refused for that and
         // the length never tested.
         StoreBe16(f.data() + 14 + 11, 17);
         sim::SetTransactionId(MutableBytes(f).subspan(14, 31), 2);  // a valid checksum again
       }},
      {"cut short", [](std::vector<std::uint8_t>& f) { f.resize(14 + 11); }},
      {"longer than an Ethernet frame", [](std::vector<std::uint8_t>& f) { f.resize(1515); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> frame = good;
    c.spoil(frame);
    EXPECT_TRUE(bridge.Receive(now, frame).empty());
  }
  // The untouched frame is answered, so each silence above was due to the change made and not to
  // the frame itself.
  EXPECT_EQ(bridge.Receive(now, good).size(), 1u);
}

TEST_F(ModelTest, ShortFramesArePaddedLikeOnTheWire) {
  const SentFrames sent = bridge.Receive(now, Connect(kUtilityStation, 1));
  ASSERT_EQ(sent.size(), 1u);
  const auto& frame = sent[0].frame;
  // Ethernet frames have at least 60 bytes without their check sequence. The message ends at 14 +
  // 17 = 31, which leaves 29 bytes of padding.
  ASSERT_EQ(frame.size(), 60u);  // 14 + 17-byte connect reply + zero pad
  EXPECT_TRUE(std::all_of(frame.begin() + 31, frame.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::equal(kUtilityStation.begin(), kUtilityStation.end(), frame.begin()));
  EXPECT_TRUE(std::equal(bridge.mac().begin(), bridge.mac().end(), frame.begin() + 6));
}

// The schedule starts with the connection: nothing is due before it opens, the first probe comes
// exactly 5000 ms later and the next is then set for 10000. When the last connection ends, the
// deadline disappears.
TEST_F(ModelTest, ProbesRunOnTheirScheduleOnlyWhileConnectionsAreOpen) {
  EXPECT_FALSE(bridge.NextDeadline());
  bridge.Receive(now, Connect(kUtilityStation, 1));
  ASSERT_TRUE(bridge.NextDeadline());
  EXPECT_EQ(*bridge.NextDeadline(), now + Millis(5000));
  EXPECT_TRUE(bridge.Advance(now + Millis(4999)).empty());

  const Answer probe = Only(bridge.Advance(now + Millis(5000)));
  EXPECT_EQ(probe.header.type, kTypeConnection);
  // In the body of a probe the subtype is at offset 0 and the connection index at 4.
  EXPECT_EQ(LoadBe16(probe.body.data()), kSubTypeProbe);
  EXPECT_EQ(LoadBe16(probe.body.data() + 4), 1);
  EXPECT_EQ(*bridge.NextDeadline(), now + Millis(10000));

  // The answer must carry the probe's transaction id to count.
  ConnectionMessage answer;
  answer.subType = kSubTypeProbeAnswer;
  // Status 6 says the connection no longer exists on the utility's side, so a matching answer ends
  // it at once.
  answer.status = 6;
  answer.connectionIndex = 1;
  bridge.Receive(
      now + Millis(5001),
      Frame(kUtilityStation, static_cast<std::uint16_t>(probe.header.transactionId + 1), answer));
  EXPECT_EQ(bridge.Connections().size(), 1u);
  bridge.Receive(now + Millis(5001), Frame(kUtilityStation, probe.header.transactionId, answer));
  EXPECT_TRUE(bridge.Connections().empty());
  EXPECT_FALSE(bridge.NextDeadline());
}

}  // namespace
}  // namespace kx
