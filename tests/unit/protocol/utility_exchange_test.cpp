// The utility exchange: request layout, reply statuses, and the 1024-byte reply buffer.
#include <gtest/gtest.h>

#include <optional>

#include "engine_fixture.h"

namespace kx {
namespace {

class UtilityExchangeTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ConnectBridge(2);
    segment.ClearSent();
  }

  // The bridge answers each utility request with the next body of `bodies` (the last one again
  // when they run out), 10 ms later.
  void BridgeAnswers(std::vector<ByteVector> bodies) {
    bridge.OnMessage([this, bodies, n = std::size_t{0}](const ScriptedPeer::Heard& m) mutable {
      if (m.header.type != kTypeUtilityRequest) return;
      const ByteVector& body = bodies[std::min(n++, bodies.size() - 1)];
      bridge.Send(m.source, m.header.transactionId, kTypeUtilityReply, body, Millis(10));
    });
  }

  std::size_t Requests() const { return UtilitySentOfType(kTypeUtilityRequest).size(); }
};

TEST_F(UtilityExchangeTest, TheRequestCarriesIndexLengthAndPayloadToTheSlotsBridge) {
  BridgeAnswers({ScriptedPeer::UtilityReplyBody(2, 0, ByteVector{})});
  const ByteVector payload = {0xA1, 0xA2, 0xA3, 0xA4};
  UtilityReply reply;
  ASSERT_EQ(engine.ExchangeUtility(2, payload, reply).ResultCode(), kResultOk);
  const auto sent = UtilitySentOfType(kTypeUtilityRequest);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].destination, kBridgeMac);
  EXPECT_EQ(sent[0].body, (ByteVector{0x00, 0x02, 0x00, 0x04, 0xA1, 0xA2, 0xA3, 0xA4}));
}

TEST_F(UtilityExchangeTest, ReplyDataIsHandedOutOnlyWhenAllOfItWasStored) {
  struct Case {
    const char* what;
    std::uint16_t announced;
    std::size_t carried;
    bool complete;
  };
  const Case cases[] = {
      {"no data", 0, 0, true},
      {"1023 bytes", 1023, 1023, true},
      {"1024 bytes", 1024, 1024, false},
      {"1400 bytes", 1400, 1400, false},
      {"10 announced, 4 carried", 10, 4, false},
      {"65535 announced, none carried", 0xFFFF, 0, false},
      {"4 announced, 9 carried", 4, 9, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A complete reply first, so that stale data would show.
    ByteVector stale(300, 0x55);
    ByteVector data(c.carried);
    for (std::size_t i = 0; i < data.size(); ++i)
      data[i] = static_cast<std::uint8_t>(i * 7);
    BridgeAnswers({ScriptedPeer::UtilityReplyBody(2, 0, stale)});
    UtilityReply reply;
    ASSERT_EQ(engine.ExchangeUtility(2, ByteVector{1}, reply).ResultCode(), kResultOk);
    ASSERT_EQ(reply.data.size(), stale.size());

    BridgeAnswers({ScriptedPeer::UtilityReplyBody(2, 0, c.announced, data)});
    segment.ClearSent();
    EXPECT_EQ(engine.ExchangeUtility(2, ByteVector{1}, reply).ResultCode(), kResultOk);
    EXPECT_EQ(Requests(), 1u);
    EXPECT_EQ(reply.announcedLength, c.announced);
    EXPECT_EQ(reply.complete, c.complete);
    if (c.complete) {
      EXPECT_EQ(ByteVector(reply.data.begin(), reply.data.end()),
                ByteVector(data.begin(), data.begin() + c.announced));
    } else {
      EXPECT_TRUE(reply.data.empty());
    }
  }
}

TEST_F(UtilityExchangeTest, StatusesEndOrRepeatTheExchange) {
  using OutcomeKind = RequestOutcome::Kind;
  struct Case {
    const char* what;
    std::vector<std::uint16_t> statuses;  // of successive replies
    int result;
    RequestOutcome outcome;
    std::size_t requests;
  };
  const Case cases[] = {
      {"5 ends it at once", {5}, 5, {OutcomeKind::kBridgeStatus, 5}, 1},
      {"0xFFFF is the signed status -1", {0xFFFF}, -1, {OutcomeKind::kBridgeStatus, 0xFFFF}, 1},
      // The numbers of the engine's own results, but the bridge's words.
      {"1 is returned as it is", {1}, 1, {OutcomeKind::kBridgeStatus, 1}, 1},
      {"3 is the bridge's", {3}, 3, {OutcomeKind::kBridgeStatus, 3}, 1},
      {"4 is the bridge's", {4}, 4, {OutcomeKind::kBridgeStatus, 4}, 1},
      {"2 sends again", {2, 2, 0}, kResultOk, RequestOutcome::Ok(), 3},
      {"2 every time", {2}, kResultNoReply, RequestOutcome::Of(OutcomeKind::kBridgeBusy), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    segment.ClearSent();
    std::vector<ByteVector> bodies;
    for (std::uint16_t s : c.statuses)
      bodies.push_back(ScriptedPeer::UtilityReplyBody(2, s, {}));
    BridgeAnswers(bodies);
    UtilityReply reply;
    EXPECT_EQ(engine.ExchangeUtility(2, ByteVector{1}, reply).ResultCode(), c.result);
    EXPECT_EQ(Requests(), c.requests);
    const RequestOutcome outcome = engine.ExchangeUtility(2, ByteVector{1}, reply);
    EXPECT_EQ(outcome.kind, c.outcome.kind);
    EXPECT_EQ(outcome.bridgeStatus, c.outcome.bridgeStatus);
  }
}

// A ReplyCheck that takes a reply only when its data begins with the byte `context` points at.
bool FirstByteIs(const void* context, std::uint16_t, const UtilityReply& reply) {
  return !reply.data.empty() && reply.data[0] == *static_cast<const std::uint8_t*>(context);
}

TEST_F(UtilityExchangeTest, AReplyTheCheckRejectsIsIgnoredAndTheWaitGoesOn) {
  // Each request gets a refusal with data 0B at once, then status 0 with data 0A.
  bridge.OnMessage([this](const ScriptedPeer::Heard& m) {
    if (m.header.type != kTypeUtilityRequest) return;
    bridge.Send(m.source, m.header.transactionId, kTypeUtilityReply,
                ScriptedPeer::UtilityReplyBody(2, 5, ByteVector{0x0B, 1}), Millis(10));
    bridge.Send(m.source, m.header.transactionId, kTypeUtilityReply,
                ScriptedPeer::UtilityReplyBody(2, 0, ByteVector{0x0A, 2}), Millis(20));
  });
  UtilityReply reply;
  const std::uint8_t wanted = 0x0A;
  ASSERT_TRUE(engine
                  .ExchangeUtility(2, ByteVector{1}, {}, reply,
                                   {.accepts = FirstByteIs, .context = &wanted})
                  .ok());
  EXPECT_EQ(Requests(), 1u);  // taken in the wait of the first try
  EXPECT_EQ(ByteVector(reply.data.begin(), reply.data.end()), (ByteVector{0x0A, 2}));

  // Without a check the first reply ends the exchange, as it always did.
  segment.ClearSent();
  EXPECT_TRUE(engine.ExchangeUtility(2, ByteVector{1}, reply).IsBridgeStatus(5));
  EXPECT_EQ(Requests(), 1u);

  // A check that takes nothing: every try runs out, and the last accepted reply stays.
  segment.ClearSent();
  const std::uint8_t none = 0x0C;
  EXPECT_EQ(
      engine
          .ExchangeUtility(2, ByteVector{1}, {}, reply, {.accepts = FirstByteIs, .context = &none})
          .kind,
      RequestOutcome::Kind::kNoReply);
  EXPECT_EQ(Requests(), 4u);
  EXPECT_EQ(ByteVector(reply.data.begin(), reply.data.end()), (ByteVector{0x0B, 1}));
}

TEST_F(UtilityExchangeTest, RequestsThatCannotBeSentReportWhyAndSendNothing) {
  BridgeAnswers({ScriptedPeer::UtilityReplyBody(2, 0, {})});
  UtilityReply reply;
  EXPECT_EQ(engine.ExchangeUtility(2, ByteVector(1486, 0), reply).ResultCode(), kResultTooLarge);
  EXPECT_EQ(engine.ExchangeUtility(0, ByteVector{1}, reply).ResultCode(), kResultBadIndex);
  EXPECT_EQ(engine.ExchangeUtility(9, ByteVector{1}, reply).ResultCode(), kResultBadIndex);
  EXPECT_EQ(engine.ExchangeUtility(2, ByteVector(1486, 0), reply).kind,
            RequestOutcome::Kind::kTooLarge);
  EXPECT_EQ(engine.ExchangeUtility(9, ByteVector{1}, reply).kind, RequestOutcome::Kind::kBadIndex);
  EXPECT_EQ(Requests(), 0u);
  EXPECT_EQ(Elapsed(), Millis(5));  // only the connect of SetUp took time

  ASSERT_EQ(engine.ExchangeUtility(2, ByteVector(1485, 0), reply).ResultCode(), kResultOk);
  const auto sent = UtilitySentOfType(kTypeUtilityRequest);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].frameLength, 1514u);
}

}  // namespace
}  // namespace kx
