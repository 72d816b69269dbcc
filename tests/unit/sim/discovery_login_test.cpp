// Discovery, connect, close and probes of the bridge model, driven by the protocol layer.
#include <algorithm>

#include "protocol/codec.h"
#include "protocol/product_identity.h"
#include "sim/bridge_messages.h"
#include "sim_fixture.h"

namespace kx {
namespace {

using sim::BridgeSettings;

// Bridges 0 and 2 keep their default names and bridge 1 is renamed. Plain byte order then puts
// "KX520-1" and "KX520-3" before "Loft", so after the sort found[1] is the third bridge added, not
// the second.
TEST_F(SimTest, DiscoveryFindsEveryBridgeWithItsTextsAndIdentity) {
  bridges.Add();
  bridges.Add([](BridgeSettings& s) { s.name = "Loft"; });
  bridges.Add([](BridgeSettings& s) { s.identity = {1, 2, 3, 4, 5, 6}; });

  std::vector<BridgeInfo> found = utility.Discover();
  ASSERT_EQ(found.size(), 3u);
  // Sorting by name frees the checks below from the order in which the answers came in.
  std::sort(found.begin(), found.end(),
            [](const BridgeInfo& a, const BridgeInfo& b) { return a.Name() < b.Name(); });
  EXPECT_EQ(found[0].Name(), "KX520-1");
  EXPECT_EQ(found[1].Name(), "KX520-3");
  EXPECT_EQ(found[2].Name(), "Loft");
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].Vendor(), kBridgeVendor);
    EXPECT_EQ(found[i].Product(), kBridgeProduct);
    EXPECT_EQ(found[i].Brand(), kBridgeBrand);
  }
  EXPECT_EQ(found[0].address, PeerAddress::FromMac(bridges.mac(0)));
  EXPECT_EQ(found[0].identity, bridges.mac(0));  // by default the identity is the factory MAC
  // The third bridge reports the identity from its settings, so an identity may differ from the
  // address the bridge sends from.
  EXPECT_EQ(found[1].identity, (std::array<std::uint8_t, 6>{1, 2, 3, 4, 5, 6}));

  // Answers go to the asker alone, never to everyone.
  for (const auto& answer : SentBy(bridges.station(0), kTypeDiscoveryAnswer)) {
    // The first six bytes of an Ethernet frame are the destination address, so this compares it
    // with the utility's MAC.
    EXPECT_TRUE(std::equal(answer.begin(), answer.begin() + 6, utility.mac().begin()));
  }
}

// Each bridge differs from the defaults in a single field, so one mismatch in product, vendor or
// brand must be enough to keep it out of the result.
TEST_F(SimTest, BridgeOfAnotherProductStaysSilent) {
  bridges.Add([](BridgeSettings& s) { s.product = "RQ-4480 Access Point"; });
  bridges.Add([](BridgeSettings& s) { s.vendor = "k-dax"; });
  bridges.Add([](BridgeSettings& s) { s.brand = "VTX2"; });
  EXPECT_TRUE(utility.Discover().empty());
  // An empty result alone could also come from the utility discarding answers. The frames sent by
  // bridge 0 show that it did not answer at all.
  EXPECT_TRUE(SentBy(bridges.station(0), kTypeDiscoveryAnswer).empty());
}

// Discovery requests with other filters, put straight on the segment by a raw station.
TEST_F(SimTest, EmptyOrMissingFiltersMatchAnything) {
  bridges.Add();
  const MacAddress asker{0x00, 0x1b, 0x21, 0x00, 0x00, 0x99};
  // The raw station throws away what it hears. The test judges by the bridge's sent frames
  // instead, and needs the returned number to transmit.
  const int raw = segment.AddPeer(asker, false, [](Bytes) {});
  struct Case {
    std::string_view vendor;
    std::string_view product;
    bool answered;
  };
  // An empty text leaves that field open, while one filter that differs is enough for silence, as
  // in the fourth row where the vendor matches but the product does not. The last row has a text
  // that must not pass as a partial match.
  const Case cases[] = {
      {"", "", true},
      {kBridgeVendor, "", true},
      {"", kBridgeProduct, true},
      {kBridgeVendor, "other", false},
      {"K-Da", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.vendor) + "/" + std::string(c.product));
    // Answers are counted from the record of sent frames, so those of the previous case have to go
    // first.
    segment.ClearSent();
    DiscoveryRequest request;
    // Tag 0 carries the vendor and tag 1 the product. The third filter has a tag the bridge does
    // not match on; it is present in the answered cases too, so it must not prevent an answer.
    request.filters = {MakeTaggedField(0, c.vendor).value(), MakeTaggedField(1, c.product).value(),
                       MakeTaggedField(0x7777, "ignored").value()};
    std::array<std::uint8_t, 1500> message{};
    const std::size_t n = EncodeMessage(message, ProtocolSettings{}, 9, request);
    ASSERT_NE(n, 0u);
    const MacAddress broadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    segment.Transmit(raw, sim::FrameMessage(broadcast, asker, Bytes(message).first(n)));
    // Simulated time has to pass for the request to reach the bridge and the answer to leave it.
    segment.RunFor(Millis(10));
    EXPECT_EQ(SentBy(bridges.station(0), kTypeDiscoveryAnswer).size(), c.answered ? 1u : 0u);
  }
}

// The refused rows cover a password in the wrong case, an empty one, a wrong user with the right
// password, and the right password with one extra byte at its end.
TEST_F(SimTest, LoginNeedsUserAndTheConfiguredPassword) {
  bridges.Add([](BridgeSettings& s) { s.password = "s3cret"; });
  struct Case {
    const char* user;
    const char* password;
    int result;
  };
  const Case cases[] = {
      {"user", "s3cret", kResultOk},           {"user", "S3cret", kStatusBadLogin},
      {"user", "", kStatusBadLogin},           {"admin", "s3cret", kStatusBadLogin},
      {"user", "s3cret\x01", kStatusBadLogin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.password);
    std::uint16_t index = 0;
    EXPECT_EQ(utility.Connect(bridges.mac(0), c.password, index, c.user), c.result);
  }
  // A refusal is not status 2: the utility asked once, not four times.
  EXPECT_EQ(SentBy(bridges.station(0), kTypeConnection).size(), std::size(cases));
}

// The limit is eight open connections per bridge, and the indexes are handed out in rising order
// from 1. The ninth request is refused while all eight are held, then succeeds once the holder has
// missed a probe.
TEST_F(SimTest, ConnectionsGetIndexesOneToEightThenAreRefusedUntilOneFallsSilent) {
  bridges.Add();
  // A utility that opens every connection and then goes away without closing them.
  UtilityStation gone(segment, MacAddress{0x00, 0x1b, 0x21, 0x77, 0x77, 0x77});
  for (std::uint16_t expected = 1; expected <= 8; ++expected) {
    std::uint16_t index = 0;
    ASSERT_EQ(gone.Connect(bridges.mac(0), "admin", index), kResultOk);
    EXPECT_EQ(index, expected);
  }
  std::uint16_t index = 0;
  EXPECT_EQ(utility.Connect(bridges.mac(0), "admin", index), kStatusNoFreeConnection);

  // Its connections miss a whole probe interval: the oldest is taken over.
  segment.RunFor(Millis(5000));
  ASSERT_EQ(utility.Connect(bridges.mac(0), "admin", index), kResultOk);
  // Index 1 was given out first, so getting it again shows that the oldest connection made room.
  EXPECT_EQ(index, 1);
}

// Requests from the peer count as a sign of life just as probe answers do. Without that, the
// connection would be dropped after 30 s, a quarter of the way through this test.
TEST_F(SimTest, ProbesAreToleratedUnansweredWhileTheUtilityKeepsAsking) {
  bridges.Add();
  const std::uint16_t index = Login();
  // A status read every 2 s for two minutes; between reads nobody answers the probes.
  for (int tick = 0; tick < 60; ++tick) {
    // Time passes here without the utility waiting for anything, so it does not see the probes
    // that arrive meanwhile.
    segment.RunFor(Millis(2000));
    std::vector<std::uint8_t> data;
    ASSERT_EQ(utility.Query(index, Op(sim::Opcode::kGetLinkStatus), data), kResultOk) << tick;
  }
  const auto messages = SentBy(bridges.station(0), kTypeConnection);
  // Offset 23 is 14 bytes of Ethernet header plus 9 of message header, where the body starts with
  // the subtype. The filter leaves out the connect reply, which has the same message type. Two
  // minutes at one probe per 5 s make about 24, so 20 leaves some room.
  EXPECT_GE(std::count_if(messages.begin(), messages.end(),
                          [](const auto& m) { return LoadBe16(m.data() + 23) == kSubTypeProbe; }),
            20);
  EXPECT_EQ(bridges.bridge(0).Connections().size(), 1u);
}

TEST_F(SimTest, ProbeAnswerZeroKeepsAnIdleConnectionAndSixEndsIt) {
  bridges.Add();
  const std::uint16_t index = Login();
  // The utility waits (a discovery lasts one whole wait) when the probes come, and answers them.
  for (int i = 0; i < 40; ++i)
    utility.Discover();
  ASSERT_EQ(bridges.bridge(0).Connections().size(), 1u);

  // The release is known to the utility alone at this point; the bridge still holds the connection
  // and learns of it from the answer to its next probe.
  utility.engine().ReleaseConnection(index);  // from now on it answers 6
  // Several waits are needed because that next probe may be almost a full interval away.
  for (int i = 0; i < 6; ++i)
    utility.Discover();
  EXPECT_TRUE(bridges.bridge(0).Connections().empty());
}

// A connection whose peer neither asks nor answers lasts six probe intervals of 5 s. It is still
// there at 29 s and gone at 30 s, and the bridge tells the peer with a single close.
TEST_F(SimTest, SilentConnectionIsDroppedWithACloseToItsPeer) {
  bridges.Add();
  const std::uint16_t index = Login();
  segment.RunFor(Millis(29000));
  EXPECT_EQ(bridges.bridge(0).Connections().size(), 1u);
  segment.RunFor(Millis(1000));
  EXPECT_TRUE(bridges.bridge(0).Connections().empty());
  const auto closes = SentBy(bridges.station(0), kTypeClose);
  ASSERT_EQ(closes.size(), 1u);
  // The body of a close starts with the connection index, at the same offset 23 as the subtype of
  // a connection message.
  EXPECT_EQ(LoadBe16(closes[0].data() + 23), index);
}

TEST_F(SimTest, BridgeClosingAConnectionReleasesTheUtilitysSlot) {
  bridges.Add();
  const std::uint16_t index = Login();
  bridges.CloseConnection(0, index);
  utility.Discover();  // the close is handled while the utility waits
  const ConnectionSlot* slot = utility.engine().Connections().Slot(index);
  // The slot object outlives the connection and is merely marked as free, so the pointer is
  // checked first and the flag after it.
  ASSERT_NE(slot, nullptr);
  EXPECT_FALSE(slot->inUse);
}

TEST_F(SimTest, CloseFromThePeerFreesTheSlotAndLaterRequestsGetStatus6) {
  bridges.Add();
  const std::uint16_t index = Login();
  ASSERT_EQ(utility.engine().Disconnect(index), kResultOk);
  // The close needs a moment of simulated time to reach the bridge before its connections are
  // looked at.
  segment.RunFor(Millis(10));
  EXPECT_TRUE(bridges.bridge(0).Connections().empty());
  std::vector<std::uint8_t> data;
  EXPECT_EQ(utility.Query(index, Op(sim::Opcode::kGetInfo), data), kStatusNoConnection);
}

}  // namespace
}  // namespace kx
