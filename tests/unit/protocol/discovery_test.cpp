// Discovery: the broadcast request, one whole wait, answers merged by address, field copying.
#include <gtest/gtest.h>

#include <string>

#include "engine_fixture.h"
#include "protocol/product_identity.h"

namespace kx {
namespace {

// Runs the engine's discovery against scripted stations on a virtual segment and checks both what
// goes out and what lands in the caller's array. A test gives one or both peers an answer script,
// then calls the fixture's discovery helper, which passes the three filters on; the virtual clock
// moves through the wait, so delays decide the order in which answers are heard. The count goes in
// as the room offered and comes back as the number of records written. Elapsed time is measured
// from the fixture's setup, so a second request in the same test adds to it.
class DiscoveryTest : public EngineTest {
 protected:
  // The discovery screen's filters.
  const TaggedField filter0 = *MakeTaggedField(0, kBridgeVendor);
  // Tags 0, 1 and 2 carry vendor, product and brand in the answers too, so request and answer
  // share one numbering.
  const TaggedField filter1 = *MakeTaggedField(1, kBridgeProduct);
  const TaggedField filter2 = *MakeTaggedField(2, kBridgeBrand);

  int Discover(std::vector<BridgeInfo>& results, std::int32_t& count) {
    return engine.Discover(filter0, filter1, filter2, results, count);
  }

  // `peer` answers every discovery request with `fields`, `delay` later (twice when `twice`).
  static void Answers(ScriptedPeer& peer, ByteVector fields, Millis delay = Millis(20),
                      bool twice = false) {
    // The fields are captured by value because the handler runs later, during the wait, when the
    // argument is gone; the peer is held by reference and must outlive it.
    peer.OnMessage([&peer, fields, delay, twice](const ScriptedPeer::Heard& m) {
      if (m.header.type != kTypeDiscoveryRequest) return;
      // The transaction id is a fixed number, not the request's own: discovery takes an answer
      // whatever id it carries.
      peer.Send(m.source, 0x5555, kTypeDiscoveryAnswer, fields, delay);
      if (twice) peer.Send(m.source, 0x5556, kTypeDiscoveryAnswer, fields, delay * 2);
    });
  }

  static ByteVector NameField(std::string_view name) {
    ByteVector f;
    ScriptedPeer::AppendField(f, kTagName, name);
    return f;
  }
};

TEST_F(DiscoveryTest, WithNoBridgeReturnsNothingAfterOneWholeWait) {
  // Room for 100 is offered so that the returned 0 can only have been written by the discovery.
  std::vector<BridgeInfo> results(100);
  std::int32_t count = 100;
  EXPECT_EQ(Discover(results, count), kResultOk);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Elapsed(), Millis(1000));

  // One broadcast frame, never repeated: the message, then 16 zero bytes.
  const auto sent = UtilitySent();
  // The fixture sets three retries, yet discovery sends once, which is also why it lasts 1000 ms
  // and not 4000.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].destination, kBroadcastMac);
  ASSERT_TRUE(sent[0].valid);
  EXPECT_EQ(sent[0].header.type, kTypeDiscoveryRequest);
  // The header's length leaves 7 bytes of the message uncounted, so they are added back to find
  // where the padding starts.
  const std::size_t messageLength = sent[0].header.length + 7u;
  ASSERT_EQ(sent[0].message.size(), messageLength + 16);
  EXPECT_EQ(ByteVector(sent[0].message.begin() + static_cast<std::ptrdiff_t>(messageLength),
                       sent[0].message.end()),
            ByteVector(16, 0));
  // The filters, in order, without an end marker.
  ByteVector filters;
  ScriptedPeer::AppendField(filters, 0, kBridgeVendor);
  ScriptedPeer::AppendField(filters, 1, kBridgeProduct);
  ScriptedPeer::AppendField(filters, 2, kBridgeBrand);
  // The decoded body excludes the 16 padding bytes, so an end marker after the third filter would
  // show up here as extra bytes.
  EXPECT_EQ(sent[0].body, filters);
}

TEST_F(DiscoveryTest, AnswersAreMergedByAddressAndStopAtTheCapacity) {
  // Answers arrive at 20 ms, again at 40 ms, and from the other station at 60 ms. The repeat falls
  // between the two stations, so a missed merge would put "first" in the second record as well.
  Answers(bridge, NameField("first"), Millis(20), /*twice=*/true);
  Answers(other, NameField("second"), Millis(60));
  {
    std::vector<BridgeInfo> results(100);
    std::int32_t count = 100;
    ASSERT_EQ(Discover(results, count), kResultOk);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(results[0].address, bridge.address());
    EXPECT_EQ(results[0].Name(), "first");
    EXPECT_EQ(results[1].address, other.address());
    EXPECT_EQ(results[1].Name(), "second");
    // Answers do not end the wait.
    EXPECT_EQ(Elapsed(), Millis(1000));
  }
  {
    std::vector<BridgeInfo> results(3);
    std::int32_t count = 1;  // the room given, not the array's size, bounds the records
    ASSERT_EQ(Discover(results, count), kResultOk);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(results[0].Name(), "first");
    // The second bridge's answer found no room, and the element past the given count keeps its
    // default value.
    EXPECT_EQ(results[1].address, PeerAddress{});
  }
  {
    // Both stations answer, but the array's own size of 1 wins over the claimed 50: the smaller of
    // the two is the limit.
    std::vector<BridgeInfo> results(1);
    std::int32_t count = 50;  // more room claimed than the array has
    ASSERT_EQ(Discover(results, count), kResultOk);
    EXPECT_EQ(count, 1);
  }
}

TEST_F(DiscoveryTest, AnotherBridgeAnsweringFromAnAddressAlreadyHeardGetsARecordOfItsOwn) {
  // Two stations on one MAC address: the first answer, then the second (twice), from that
  // address. A bridge answering again is one record; another name or identity is another bridge.
  const auto fields = [](std::string_view name, std::optional<ByteVector> identity) {
    ByteVector f = NameField(name);
    // A nullopt leaves the field out entirely, which differs from an empty value, sent as a field
    // of length 0.
    if (identity) ScriptedPeer::AppendField(f, kTagIdentity, *identity);
    return f;
  };
  const ByteVector first = fields("One", ByteVector{1, 1, 1, 1, 1, 1});
  struct Case {
    const char* what;
    ByteVector second;
    std::int32_t records;
  };
  // An answer lacking an identity still merges with a record that has one; only an identity that
  // is present and different separates them.
  const Case cases[] = {
      {"the same answer", first, 1},
      {"the same name, no identity", fields("One", std::nullopt), 1},
      {"another name", fields("Two", ByteVector{1, 1, 1, 1, 1, 1}), 2},
      {"another identity", fields("One", ByteVector{2, 2, 2, 2, 2, 2}), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bridge.OnMessage([this, &first, &c](const ScriptedPeer::Heard& m) {
      if (m.header.type != kTypeDiscoveryRequest) return;
      bridge.Send(m.source, 1, kTypeDiscoveryAnswer, first, Millis(20));
      bridge.Send(m.source, 2, kTypeDiscoveryAnswer, c.second, Millis(30));
      // The repeat must be matched against the second record as well as the first: with "Two", a
      // comparison with the first record alone would give 3 records, not 2.
      bridge.Send(m.source, 3, kTypeDiscoveryAnswer, c.second, Millis(40));
    });
    std::vector<BridgeInfo> results(4);
    std::int32_t count = 4;
    ASSERT_EQ(Discover(results, count), kResultOk);
    ASSERT_EQ(count, c.records);
    EXPECT_EQ(results[0].Name(), "One");
    // The parentheses keep the commas inside the braces from being read as extra macro arguments.
    EXPECT_EQ(results[0].identity, (MacAddress{1, 1, 1, 1, 1, 1}));
    if (c.records == 2) {
      EXPECT_EQ(results[1].address, bridge.address());
      EXPECT_FALSE(SameBridge(results[0], results[1]));
    }
  }
}

// A text needs room for its closing zero, so 79 bytes fit and 80 do not. One that is too long is
// dropped whole, not cut, and the fields after it are still read.
TEST_F(DiscoveryTest, TextsShorterThan80BytesAreCopiedWithTheirZero) {
  struct Case {
    const char* what;
    ByteVector fields;
    std::string vendor, product, brand, name;
  };
  const std::string n79(79, 'n');
  const std::string n80(80, 'n');
  const auto fields = [](std::initializer_list<std::pair<std::uint16_t, std::string>> list) {
    ByteVector f;
    for (const auto& [tag, text] : list)
      ScriptedPeer::AppendField(f, tag, text);
    return f;
  };
  ByteVector overrun = fields({{0, "vendor"}});
  // A field is a two-byte tag, a one-byte length and the value. Reading stops at this one, but the
  // vendor before it is kept.
  overrun.insert(overrun.end(), {0x00, 0x03, 0x09, 'a', 'b'});  // name declares 9, has 2
  ByteVector afterEnd = fields({{1, "product"}});
  // FF FF is the end tag and 00 its length; the name appended next is well formed and must still
  // be skipped.
  afterEnd.insert(afterEnd.end(), {0xFF, 0xFF, 0x00});
  ScriptedPeer::AppendField(afterEnd, kTagName, "hidden");

  const Case cases[] = {
      {"all four, in any order", fields({{3, "Bridge 7"}, {2, "VTX"}, {0, "K-Dax"}, {1, "RQ"}}),
       "K-Dax", "RQ", "VTX", "Bridge 7"},
      {"a 79-byte name", fields({{3, n79}}), "", "", "", n79},
      {"an 80-byte name stays empty", fields({{3, n80}, {2, "b"}}), "", "", "b", ""},
      {"no name", fields({{0, "v"}}), "v", "", "", ""},
      {"empty texts", fields({{0, ""}, {3, ""}}), "", "", "", ""},
      {"a name running past the body", overrun, "vendor", "", "", ""},
      {"a name behind the end tag", afterEnd, "", "product", "", ""},
      {"only the end tag", ByteVector{0xFF, 0xFF, 0x00}, "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answers(bridge, c.fields);
    std::vector<BridgeInfo> results(2);
    results[0].name.fill('x');  // old contents of the caller's array do not survive
    results[0].spare.fill('x');
    std::int32_t count = 2;
    ASSERT_EQ(Discover(results, count), kResultOk);
    // Even an answer with no usable field counts as a bridge, because its address alone makes a
    // record.
    ASSERT_EQ(count, 1);
    EXPECT_EQ(results[0].Vendor(), c.vendor);
    EXPECT_EQ(results[0].Product(), c.product);
    EXPECT_EQ(results[0].Brand(), c.brand);
    EXPECT_EQ(results[0].Name(), c.name);
    // No answer field fills the spare text, so it is empty only because the record is cleared.
    EXPECT_EQ(ReadText(results[0].spare), "");
  }
}

// Unlike the texts, the identity is not cleared first. Up to 6 bytes are copied and a shorter
// value gets a single zero behind it, so 1 2 3 over EE bytes gives 1 2 3 0 EE EE. Values of 80
// bytes or more are ignored, as with texts.
TEST_F(DiscoveryTest, IdentityTakesAtMostSixBytesAndIsKeptWhenNotAnswered) {
  using Identity = std::array<std::uint8_t, 6>;
  struct Case {
    const char* what;
    std::optional<ByteVector> value;  // nullopt: no identity field
    Identity expected;                // the caller's array holds EE EE EE EE EE EE before
  };
  const Case cases[] = {
      {"6 bytes", ByteVector{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
      {"8 bytes: the first 6", ByteVector{1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6}},
      {"3 bytes, then one zero", ByteVector{1, 2, 3}, {1, 2, 3, 0, 0xEE, 0xEE}},
      {"5 bytes, then one zero", ByteVector{1, 2, 3, 4, 5}, {1, 2, 3, 4, 5, 0}},
      {"empty", ByteVector{}, {0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"80 bytes: ignored", ByteVector(80, 9), {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"79 bytes: the first 6", ByteVector(79, 9), {9, 9, 9, 9, 9, 9}},
      {"absent", std::nullopt, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ByteVector fields = NameField("b");
    if (c.value.has_value()) ScriptedPeer::AppendField(fields, kTagIdentity, *c.value);
    Answers(bridge, fields);
    std::vector<BridgeInfo> results(2);
    for (BridgeInfo& r : results)
      r.identity.fill(0xEE);
    // The array has two elements but only one is offered, so the second shows that nothing outside
    // the room is touched.
    std::int32_t count = 1;
    ASSERT_EQ(Discover(results, count), kResultOk);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(results[0].identity, c.expected);
    EXPECT_EQ(results[1].identity, Identity({0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(results[1].address, PeerAddress{});
  }
}

TEST_F(DiscoveryTest, AnswersOutsideADiscoveryAreIgnored) {
  // With no retries the later connect lasts a single 1000 ms wait, from 1000 to 2000 ms, and the
  // answer due at 1500 ms falls in the middle of it.
  ASSERT_EQ(engine.SetProtocolSettings(1500, 0, 1000), 0);
  Answers(bridge, NameField("late"), Millis(1500));  // after the discovery's wait has ended
  std::vector<BridgeInfo> results(4);
  std::int32_t count = 4;
  ASSERT_EQ(Discover(results, count), kResultOk);
  EXPECT_EQ(count, 0);
  // The late answer reaches the engine during the wait of a connect to a silent station.
  std::uint16_t index = 0;
  EXPECT_EQ(engine.Connect(other.address(), "user", "pw", index), kResultNoReply);
  EXPECT_EQ(Elapsed(), Millis(2000));
  // The array from the finished discovery is still alive here, so a record written late into it
  // would be seen.
  EXPECT_EQ(results[0].address, PeerAddress{});
  EXPECT_EQ(results[0].Name(), "");
}

TEST_F(DiscoveryTest, FiltersTooLargeForTheFrameBoundSendNothing) {
  ASSERT_EQ(engine.SetProtocolSettings(40, 3, 1000), 0);
  std::vector<BridgeInfo> results(2);
  std::int32_t count = 2;
  EXPECT_EQ(Discover(results, count), kResultTooLarge);
  // On this refusal the count stays as the caller gave it, so it says nothing about records found;
  // the result code has to be checked first.
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(UtilitySent().empty());
  EXPECT_EQ(Elapsed(), Millis(0));
}

}  // namespace
}  // namespace kx
