// Connect, disconnect, the connection table, and the bridge's probes and close messages.
#include <gtest/gtest.h>

#include <string>

#include "engine_fixture.h"

namespace kx {
namespace {

// The helpers work on the engine from both sides. Probe and CloseFrom hand it finished frames
// under a chosen sender address, while ProbeAnswers and InUse read back the two effects a test can
// see: messages sent and slot state.
class ConnectionTest : public EngineTest {
 protected:
  // The probe answers the utility sent, decoded: (destination, transaction id, status, index).
  struct ProbeAnswer {
    MacAddress destination;
    std::uint16_t transactionId;
    std::uint16_t status;
    std::uint16_t index;
    // Lets a test compare whole vectors of answers, so one EXPECT_EQ checks their number, order
    // and every field.
    bool operator==(const ProbeAnswer&) const = default;
  };
  // Picks the probe answers out of the connection messages sent, so connect requests, which share
  // the message type, do not count. The body holds three big-endian words: sub-type at 0, status
  // at 2, index at 4.
  std::vector<ProbeAnswer> ProbeAnswers() const {
    std::vector<ProbeAnswer> out;
    for (const Sent& s : UtilitySentOfType(kTypeConnection)) {
      // The size test must come first: the reads here and below reach byte 5 and would run past a
      // shorter body.
      if (s.body.size() != 6 || LoadBe16(&s.body[0]) != kSubTypeProbeAnswer) continue;
      out.push_back(
          {s.destination, s.header.transactionId, LoadBe16(&s.body[2]), LoadBe16(&s.body[4])});
    }
    return out;
  }

  // The probe carries status 0x1234, which no test expects back, so an engine that merely echoed
  // the probe's status would fail the comparisons.
  void Probe(const MacAddress& from, std::uint16_t id, std::uint16_t index) {
    Deliver(BuildFrame(kUtilityMac, from, id, kTypeConnection,
                       ScriptedPeer::ConnectionBody(kSubTypeProbe, 0x1234, index)));
  }
  void CloseFrom(const MacAddress& from, std::uint16_t index) {
    Deliver(BuildFrame(kUtilityMac, from, 1, kTypeClose, ScriptedPeer::CloseBody(index)));
  }
  // The slot pointer is used unchecked, so index must be 1 to 8.
  bool InUse(int index) const { return engine.Connections().Slot(index)->inUse; }
};

TEST_F(ConnectionTest, AnAcceptedConnectRecordsTheSlotTheBridgeNamed) {
  BridgeAcceptsConnects(3);
  std::uint16_t index = 0;
  const std::string password(200, 'p');
  ASSERT_EQ(engine.Connect(bridge.address(), "user", password, index), kResultOk);
  EXPECT_EQ(index, 3);
  const ConnectionSlot& slot = *engine.Connections().Slot(3);
  EXPECT_TRUE(slot.inUse);
  EXPECT_EQ(slot.address, bridge.address());
  EXPECT_EQ(slot.mark, 1u);
  // A match yields 1 here, not the slot number 3; TableOperations covers the cases that yield 0.
  EXPECT_EQ(engine.FindConnection(3, bridge.address()), 1u);

  // The request: sub-type 1, status 0, index 0, then user name (tag 5) and password (tag 6).
  const auto sent = UtilitySentOfType(kTypeConnection);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].destination, kBridgeMac);
  // Compared byte for byte, so the user name has to precede the password. The sizes are 6 fixed
  // bytes, 3 + 4 for "user" and 3 + 200 for the password, 216 in all.
  ByteVector body = ScriptedPeer::ConnectionBody(kSubTypeConnectRequest, 0, 0);
  ScriptedPeer::AppendField(body, kTagUserName, "user");
  ScriptedPeer::AppendField(body, kTagPassword, password);
  EXPECT_EQ(sent[0].body, body);
}

TEST_F(ConnectionTest, ARefusalReturnsTheBridgesStatusAndRecordsNothing) {
  BridgeAcceptsConnects(3, /*status=*/7);
  // A marker no bridge reply here contains: finding it unchanged shows that a refusal leaves the
  // output argument alone.
  std::uint16_t index = 0xABCD;
  EXPECT_EQ(engine.Connect(bridge.address(), "user", "wrong", index), 7);
  EXPECT_EQ(index, 0xABCD);
  EXPECT_FALSE(InUse(3));
  // One request only: a refusal is final and is not asked again.
  EXPECT_EQ(UtilitySentOfType(kTypeConnection).size(), 1u);
}

// Whatever number the bridge refuses with, the caller can tell it from the engine's own results;
// a bridge that only ever says "busy, ask again" is told from a silent one.
TEST_F(ConnectionTest, RefusalsKeepTheBridgesStatusApartFromTheEnginesResults) {
  for (const std::uint16_t status : {std::uint16_t{1}, std::uint16_t{3}, std::uint16_t{4},
                                     kStatusBadLogin, kStatusNoFreeConnection}) {
    BridgeAcceptsConnects(3, status);
    std::uint16_t index = 0;
    // OpenConnection returns the outcome with its kind, where Connect gives a bare number that
    // could not show who produced it.
    const RequestOutcome outcome = engine.OpenConnection(bridge.address(), "user", "pw", index);
    EXPECT_TRUE(outcome.IsBridgeStatus(status)) << status;
    EXPECT_FALSE(InUse(3)) << status;
  }
  // Busy stays out of the loop above because it ends in a kind of its own.
  BridgeAcceptsConnects(3, kStatusBusy);
  std::uint16_t index = 0;
  EXPECT_EQ(engine.OpenConnection(bridge.address(), "user", "pw", index).kind,
            RequestOutcome::Kind::kBridgeBusy);
  // The bridge still hears the requests but says nothing, so the attempt ends for want of a reply.
  bridge.OnMessage([](const ScriptedPeer::Heard&) {});
  EXPECT_EQ(engine.OpenConnection(bridge.address(), "user", "pw", index).kind,
            RequestOutcome::Kind::kNoReply);
}

// The table has slots 1 to 8 only: an acceptance naming another index can be neither recorded
// nor reported as a connection.
TEST_F(ConnectionTest, AnAcceptanceNamingAnIndexOutside1To8IsNotAConnection) {
  // 0 and 9 are the direct neighbours of the valid range, and 0xFFFF is the largest index the
  // field can carry.
  for (const std::uint16_t bad : {std::uint16_t{0}, std::uint16_t{9}, std::uint16_t{0xFFFF}}) {
    SCOPED_TRACE(bad);
    // Without this the count at the end of the round would include the requests of earlier rounds.
    segment.ClearSent();
    BridgeAcceptsConnects(bad);
    std::uint16_t index = 0xABCD;
    EXPECT_EQ(engine.Connect(bridge.address(), "user", "pw", index), kResultBadIndex);
    EXPECT_EQ(index, 0xABCD);
    for (int i = 1; i <= 8; ++i)
      EXPECT_FALSE(InUse(i)) << "slot " << i;
    EXPECT_EQ(UtilitySentOfType(kTypeConnection).size(), 1u);
  }
}

TEST_F(ConnectionTest, ConnectRepliesFromAnotherAddressOrTransactionAreIgnored) {
  // Four decoys go out before the real reply, each wrong in one respect: sender, transaction id,
  // sub-type, body length. The first three name slot 5 and the real one slot 2, so a decoy taken
  // by mistake shows up in the index and in slot 5.
  bridge.OnMessage([&](const ScriptedPeer::Heard& m) {
    if (m.header.type != kTypeConnection) return;
    const ByteVector wrong = ScriptedPeer::ConnectionBody(kSubTypeConnectReply, 0, 5);
    other.Send(m.source, m.header.transactionId, kTypeConnection, wrong);
    bridge.Send(m.source, static_cast<std::uint16_t>(m.header.transactionId ^ 0x8000),
                kTypeConnection, wrong);
    bridge.Send(m.source, m.header.transactionId, kTypeConnection,
                ScriptedPeer::ConnectionBody(kSubTypeProbeAnswer, 0, 5));  // not a reply
    // Five bytes, one short of the fixed fields, so the index is incomplete.
    bridge.Send(m.source, m.header.transactionId, kTypeConnection, ByteVector{0, 2, 0, 0, 0});
    bridge.Send(m.source, m.header.transactionId, kTypeConnection,
                ScriptedPeer::ConnectionBody(kSubTypeConnectReply, 0, 2), Millis(30));
  });
  std::uint16_t index = 0;
  EXPECT_EQ(engine.Connect(bridge.address(), "user", "pw", index), kResultOk);
  EXPECT_EQ(index, 2);
  EXPECT_FALSE(InUse(5));
  // The full 30 ms passed, so no decoy ended the wait early.
  EXPECT_EQ(Elapsed(), Millis(30));
}

TEST_F(ConnectionTest, CredentialsLongerThanAFieldCanCarrySendNothing) {
  // A field's length is a single byte, so 255 characters is the most it can announce.
  const std::string tooLong(256, 'x');
  std::uint16_t index = 0;
  EXPECT_EQ(engine.Connect(bridge.address(), "user", tooLong, index), kResultTooLarge);
  EXPECT_EQ(engine.Connect(bridge.address(), tooLong, "pw", index), kResultTooLarge);
  EXPECT_TRUE(UtilitySent().empty());
  EXPECT_EQ(Elapsed(), Millis(0));
}

TEST_F(ConnectionTest, ProbesAreAnsweredAtOnceWithTheProbesTransactionId) {
  ConnectBridge(3);
  segment.ClearSent();
  // Read after the connect, so that only the probes could move it.
  const std::uint16_t nextId = engine.NextTransactionIdPeek();
  struct Case {
    const char* what;
    MacAddress from;
    std::uint16_t index;
    std::uint16_t status;
  };
  // Status 0 needs a valid index, a slot in use and the matching sender together. Every other
  // probe is still answered, with status 6 and its own index, even when that index is 0 or 9.
  const Case cases[] = {
      {"the bridge of slot 3", kBridgeMac, 3, 0},
      {"another address", kOtherMac, 3, 6},
      {"index 0", kBridgeMac, 0, 6},
      {"index 9", kBridgeMac, 9, 6},
      {"a slot not in use", kBridgeMac, 4, 6},
  };
  std::vector<ProbeAnswer> expected;
  std::uint16_t id = 0x0100;
  for (const Case& c : cases) {
    Probe(c.from, id, c.index);
    expected.push_back({c.from, id, c.status, c.index});
    // Each probe gets its own id, 0x0100 to 0x0104, which ties every answer to its probe.
    ++id;
  }
  EXPECT_EQ(ProbeAnswers(), expected);
  // Answers take no transaction id of their own, and nothing is awaited.
  EXPECT_EQ(engine.NextTransactionIdPeek(), nextId);
  EXPECT_EQ(UtilitySent().size(), expected.size());
}

TEST_F(ConnectionTest, AProbeDuringAWaitIsAnsweredWhileTheRequestGoesOn) {
  ConnectBridge(3);
  segment.ClearSent();
  // The probe arrives at 10 ms, inside the wait for the reply due at 50 ms. The exchange must
  // still take exactly 50 ms: the probe neither ends the wait nor prolongs it.
  bridge.OnMessage([&](const ScriptedPeer::Heard& m) {
    if (m.header.type != kTypeUtilityRequest) return;
    bridge.Send(m.source, 0x4242, kTypeConnection,
                ScriptedPeer::ConnectionBody(kSubTypeProbe, 0, 3), Millis(10));
    bridge.Send(m.source, m.header.transactionId, kTypeUtilityReply,
                ScriptedPeer::UtilityReplyBody(3, 0, ByteVector{}), Millis(50));
  });
  UtilityReply reply;
  EXPECT_EQ(engine.ExchangeUtility(3, ByteVector{1}, reply).ResultCode(), kResultOk);
  EXPECT_EQ(ProbeAnswers(), (std::vector<ProbeAnswer>{{kBridgeMac, 0x4242, 0, 3}}));
  EXPECT_EQ(Elapsed() - Millis(5), Millis(50));  // 5 ms of connecting, then the exchange
}

TEST_F(ConnectionTest, DisconnectFreesTheSlotAndSendsOneCloseWithoutWaiting) {
  ConnectBridge(3);
  segment.ClearSent();
  const TimePoint before = clock.Now();
  EXPECT_EQ(engine.Disconnect(0), kResultBadIndex);
  EXPECT_EQ(engine.Disconnect(9), kResultBadIndex);
  EXPECT_TRUE(UtilitySent().empty());

  EXPECT_EQ(engine.Disconnect(3), kResultOk);
  EXPECT_FALSE(InUse(3));
  EXPECT_EQ(clock.Now(), before);
  const auto closes = UtilitySentOfType(kTypeClose);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].destination, kBridgeMac);
  EXPECT_EQ(closes[0].body, ScriptedPeer::CloseBody(3));
  EXPECT_EQ(UtilitySent().size(), 1u);

  // The address survives the release: a second disconnect reaches the same bridge.
  EXPECT_EQ(engine.Disconnect(3), kResultOk);
  // Two closes have been sent by now; back() is the one from the second disconnect.
  EXPECT_EQ(UtilitySentOfType(kTypeClose).back().destination, kBridgeMac);
}

TEST_F(ConnectionTest, TheBridgesCloseFreesItsSlotAndOnlyIts) {
  ConnectBridge(3);
  // The index is right but the sender is not the slot's bridge, so the slot stays in use.
  CloseFrom(kOtherMac, 3);
  EXPECT_TRUE(InUse(3));
  CloseFrom(kBridgeMac, 9);
  CloseFrom(kBridgeMac, 0);
  Deliver(BuildFrame(kUtilityMac, kBridgeMac, 1, kTypeClose, ByteVector{0x00}));  // short body
  EXPECT_TRUE(InUse(3));

  CloseFrom(kBridgeMac, 3);
  EXPECT_FALSE(InUse(3));
  segment.ClearSent();
  // The same bridge and index would have earned status 0 before the close; now the answer is 6.
  Probe(kBridgeMac, 77, 3);
  EXPECT_EQ(ProbeAnswers(), (std::vector<ProbeAnswer>{{kBridgeMac, 77, 6, 3}}));
  EXPECT_TRUE(UtilitySentOfType(kTypeClose).empty());  // nothing answers a close
}

TEST_F(ConnectionTest, TableOperations) {
  EXPECT_EQ(engine.ReleaseConnection(0), 0);
  EXPECT_EQ(engine.ReleaseConnection(9), 0);
  EXPECT_EQ(engine.ReleaseConnection(-1), 0);
  // Releasing succeeds for a valid index even if the slot was never connected; only the range
  // decides between 1 and 0.
  EXPECT_EQ(engine.ReleaseConnection(8), 1);
  EXPECT_EQ(engine.FindConnection(1, bridge.address()), 0u);  // never connected

  // Slot 1 ends up in use and slot 2 released, both holding the bridge's address, which gives the
  // address replacement below one slot of each state.
  ConnectBridge(1);
  BridgeAcceptsConnects(2);
  std::uint16_t index = 0;
  ASSERT_EQ(engine.Connect(bridge.address(), "user", "pw", index), kResultOk);
  ASSERT_EQ(engine.ReleaseConnection(2), 1);  // slot 2 released, address kept

  // The address bytes are unchanged; the differing length alone prevents a match.
  PeerAddress shorter = bridge.address();
  shorter.length = 5;
  EXPECT_EQ(engine.FindConnection(1, shorter), 0u);
  EXPECT_EQ(engine.FindConnection(9, bridge.address()), 0u);
  EXPECT_EQ(engine.FindConnection(2, bridge.address()), 0u);

  // Moves every slot with the old address, in use or not, and leaves the length byte alone.
  const MacAddress moved = {0x02, 0, 0, 0, 0, 0xC3};
  engine.ReplaceConnectionAddress(kBridgeMac, moved);
  EXPECT_EQ(engine.Connections().Slot(1)->address, PeerAddress::FromMac(moved));
  EXPECT_EQ(engine.Connections().Slot(2)->address, PeerAddress::FromMac(moved));
  // Slot 1 stays in use through the move and answers to the new address only.
  EXPECT_EQ(engine.FindConnection(1, PeerAddress::FromMac(moved)), 1u);
  EXPECT_EQ(engine.FindConnection(1, bridge.address()), 0u);
}

}  // namespace
}  // namespace kx
