// The request engine's settings, attempts, frame filter, routing and waits, on the virtual clock.
#include "protocol/request_engine.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine_fixture.h"
#include "protocol/product_identity.h"

namespace kx {
namespace {

const ByteVector kPayload = {0x10, 0x20, 0x30};
const ByteVector kGoodData = {0xD0, 0x0D};

TEST_F(EngineTest, SettingsRefuseAFrameBoundAbove1500AndKeepTheOldValues) {
  RequestEngine fresh(adapter, host);
  EXPECT_EQ(fresh.Settings().maximumFrameSize, 1500);
  EXPECT_EQ(fresh.Settings().retryCount, 0);
  EXPECT_EQ(fresh.GetWaitTime(), 100);

  EXPECT_EQ(engine.SetProtocolSettings(1501, 7, 50), 1);
  EXPECT_EQ(engine.Settings().maximumFrameSize, 1500);
  EXPECT_EQ(engine.Settings().retryCount, 3);
  EXPECT_EQ(engine.GetWaitTime(), 1000);

  EXPECT_EQ(engine.SetProtocolSettings(100, 1, 250), 0);
  EXPECT_EQ(engine.Settings().maximumFrameSize, 100);
  EXPECT_EQ(engine.Settings().retryCount, 1);
  EXPECT_EQ(engine.GetWaitTime(), 250);
  EXPECT_EQ(engine.SetWaitTime(1), 0);
  EXPECT_EQ(engine.GetWaitTime(), 1);
}

TEST_F(EngineTest, TheFrameBoundInForceLimitsEveryRequest) {
  ConnectBridge(1);
  ASSERT_EQ(engine.SetProtocolSettings(100, 0, 1000), 0);
  UtilityReply reply;
  EXPECT_EQ(engine.ExchangeUtility(1, ByteVector(86, 0), reply).ResultCode(), kResultTooLarge);
  EXPECT_TRUE(UtilitySentOfType(kTypeUtilityRequest).empty());
  EXPECT_EQ(engine.ExchangeUtility(1, ByteVector(85, 0), reply).ResultCode(), kResultNoReply);
  const auto sent = UtilitySentOfType(kTypeUtilityRequest);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].message.size(), 100u);
}

TEST_F(EngineTest, ASilentBridgeGetsFourIdenticalRequestsAndTheRequestEndsAfterFourSeconds) {
  ConnectBridge(2);
  const TimePoint begin = clock.Now();
  UtilityReply reply;
  EXPECT_EQ(engine.ExchangeUtility(2, kPayload, reply).ResultCode(), kResultNoReply);
  EXPECT_EQ(clock.Now() - begin, Millis(4000));

  const auto sent = UtilitySentOfType(kTypeUtilityRequest);
  ASSERT_EQ(sent.size(), 4u);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].message, sent[0].message) << "attempt " << i;
    EXPECT_EQ(sent[i].at - begin, Millis(1000) * static_cast<int>(i)) << "attempt " << i;
    EXPECT_EQ(sent[i].destination, kBridgeMac);
    EXPECT_EQ(sent[i].source, kUtilityMac);
  }
  EXPECT_FALSE(engine.WaitInProgress());
}

TEST_F(EngineTest, RetryCountZeroMeansOneAttempt) {
  ConnectBridge(2);
  ASSERT_EQ(engine.SetProtocolSettings(1500, 0, 300), 0);
  const TimePoint begin = clock.Now();
  UtilityReply reply;
  EXPECT_EQ(engine.ExchangeUtility(2, kPayload, reply).ResultCode(), kResultNoReply);
  EXPECT_EQ(UtilitySentOfType(kTypeUtilityRequest).size(), 1u);
  EXPECT_EQ(clock.Now() - begin, Millis(300));
}

TEST_F(EngineTest, AReplyWithStatus2MakesTheEngineSendAgain) {
  ConnectBridge(1);
  int answers = 0;
  bridge.OnMessage([&](const ScriptedPeer::Heard& m) {
    if (m.header.type != kTypeUtilityRequest) return;
    const std::uint16_t status = answers++ == 0 ? 2 : 0;
    bridge.Send(m.source, m.header.transactionId, kTypeUtilityReply,
                ScriptedPeer::UtilityReplyBody(1, status, kGoodData), Millis(10));
  });
  UtilityReply reply;
  EXPECT_EQ(engine.ExchangeUtility(1, kPayload, reply).ResultCode(), kResultOk);
  const auto sent = UtilitySentOfType(kTypeUtilityRequest);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].message, sent[0].message);
  EXPECT_EQ(ByteVector(reply.data.begin(), reply.data.end()), kGoodData);
}

// Replies that must not be taken for the awaited one. Each is followed 10 ms later by the right
// reply; the exchange must end on that one, after a single request.
TEST_F(EngineTest, RepliesThatDoNotMatchAreIgnoredAndTheWaitGoesOn) {
  struct Case {
    const char* what;
    std::function<void(const ScriptedPeer::Heard&)> sendWrong;
  };
  const ByteVector wrongData = {0xBA, 0xD0};
  const auto reply = [&](std::uint16_t index, std::uint16_t status) {
    return ScriptedPeer::UtilityReplyBody(index, status, wrongData);
  };
  const Case cases[] = {
      {"another transaction id",
       [&](const ScriptedPeer::Heard& m) {
         bridge.Send(m.source, static_cast<std::uint16_t>(m.header.transactionId + 1),
                     kTypeUtilityReply, reply(1, 0));
       }},
      {"another sender",
       [&](const ScriptedPeer::Heard& m) {
         other.Send(m.source, m.header.transactionId, kTypeUtilityReply, reply(1, 0));
       }},
      {"another connection index",
       [&](const ScriptedPeer::Heard& m) {
         bridge.Send(m.source, m.header.transactionId, kTypeUtilityReply, reply(2, 0));
       }},
      {"a reply kind never requested (type 3)",
       [&](const ScriptedPeer::Heard& m) {
         bridge.Send(m.source, m.header.transactionId, 3, reply(1, 0));
       }},
      {"a connect reply while no connect waits",
       [&](const ScriptedPeer::Heard& m) {
         bridge.Send(m.source, m.header.transactionId, kTypeConnection,
                     ScriptedPeer::ConnectionBody(kSubTypeConnectReply, 0, 1));
       }},
      {"a body too short for index, status and length",
       [&](const ScriptedPeer::Heard& m) {
         bridge.Send(m.source, m.header.transactionId, kTypeUtilityReply,
                     ByteVector{0x00, 0x01, 0x00, 0x00, 0x00});
       }},
      {"a damaged checksum",
       [&](const ScriptedPeer::Heard& m) {
         ByteVector f = BuildFrame(m.source, kBridgeMac, m.header.transactionId, kTypeUtilityReply,
                                   reply(1, 0));
         f.back() ^= 0x01;
         bridge.SendRaw(f);
       }},
      {"the utility's own address as source",
       [&](const ScriptedPeer::Heard& m) {
         other.SendRaw(BuildFrame(m.source, kUtilityMac, m.header.transactionId, kTypeUtilityReply,
                                  reply(1, 0)));
       }},
  };
  ConnectBridge(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    segment.ClearSent();
    bridge.OnMessage([&](const ScriptedPeer::Heard& m) {
      if (m.header.type != kTypeUtilityRequest) return;
      c.sendWrong(m);
      bridge.Send(m.source, m.header.transactionId, kTypeUtilityReply,
                  ScriptedPeer::UtilityReplyBody(1, 0, kGoodData), Millis(10));
    });
    const TimePoint begin = clock.Now();
    UtilityReply got;
    EXPECT_EQ(engine.ExchangeUtility(1, kPayload, got).ResultCode(), kResultOk);
    EXPECT_EQ(ByteVector(got.data.begin(), got.data.end()), kGoodData);
    EXPECT_EQ(UtilitySentOfType(kTypeUtilityRequest).size(), 1u);
    EXPECT_LT(clock.Now() - begin, Millis(1000));
    // Let the rest of the wait's timer run out before the next case.
    segment.RunFor(Millis(2000));
  }
}

TEST_F(EngineTest, AReplyToTheBroadcastAddressIsAccepted) {
  ConnectBridge(4);
  bridge.OnMessage([&](const ScriptedPeer::Heard& m) {
    if (m.header.type != kTypeUtilityRequest) return;
    bridge.Send(kBroadcastMac, m.header.transactionId, kTypeUtilityReply,
                ScriptedPeer::UtilityReplyBody(4, 0, kGoodData), Millis(3));
  });
  UtilityReply reply;
  EXPECT_EQ(engine.ExchangeUtility(4, kPayload, reply).ResultCode(), kResultOk);
  EXPECT_EQ(UtilitySentOfType(kTypeUtilityRequest).size(), 1u);
}

// The frame filter, observed through the probe answer: a probe that reaches the connection
// handler is answered at once.
TEST_F(EngineTest, FrameFilterChecksLengthSourceAndEtherTypeButNotTheDestination) {
  const auto probe = [](const MacAddress& to, const MacAddress& from) {
    return BuildFrame(to, from, 0x0777, kTypeConnection,
                      ScriptedPeer::ConnectionBody(kSubTypeProbe, 0, 3));
  };
  const auto padded = [&](std::size_t length) {
    ByteVector f = probe(kUtilityMac, kBridgeMac);
    f.resize(length, 0);
    return f;
  };
  ByteVector otherEtherType = probe(kUtilityMac, kBridgeMac);
  otherEtherType[13] = 0xAB;
  ByteVector header14(padded(14));
  ByteVector header15(padded(15));

  struct Case {
    const char* what;
    ByteVector frame;
    bool answered;
  };
  const Case cases[] = {
      {"14 bytes", header14, false},
      {"15 bytes (passes the length test, too short to validate)", header15, false},
      {"1514 bytes", padded(1514), true},
      {"1515 bytes", padded(1515), false},
      {"from the utility's own address", probe(kUtilityMac, kUtilityMac), false},
      {"another EtherType", otherEtherType, false},
      {"to another station", probe(kOtherMac, kBridgeMac), true},
      {"to broadcast", probe(kBroadcastMac, kBridgeMac), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    segment.ClearSent();
    Deliver(c.frame);
    const auto answers = UtilitySentOfType(kTypeConnection);
    ASSERT_EQ(answers.size(), c.answered ? 1u : 0u);
    if (c.answered) {
      EXPECT_EQ(answers[0].destination, kBridgeMac);
      EXPECT_EQ(answers[0].header.transactionId, 0x0777);
    }
  }
  segment.ClearSent();
  const std::uint8_t one = 0;
  engine.HandleFrame(&one, -1);
  engine.HandleFrame(nullptr, 60);
  EXPECT_TRUE(UtilitySent().empty());
}

// A window event during a wait starts a second request of the same kind: refused at once with
// kResultBusy and nothing sent, while the first goes on.
TEST_F(EngineTest, ASecondRequestOfAWaitingKindIsBusy) {
  ConnectBridge(1);
  const TaggedField filter = *MakeTaggedField(0, kBridgeVendor);
  struct Kind {
    const char* name;
    std::uint16_t type;
    std::function<int()> request;
  };
  std::vector<BridgeInfo> results(4);
  const Kind kinds[] = {
      {"utility exchange", kTypeUtilityRequest,
       [&] {
         UtilityReply r;
         return engine.ExchangeUtility(1, kPayload, r).ResultCode();
       }},
      {"connect", kTypeConnection,
       [&] {
         std::uint16_t index = 0;
         return engine.Connect(bridge.address(), "user", "pw", index);
       }},
      {"discovery", kTypeDiscoveryRequest,
       [&] {
         std::int32_t count = 4;
         return engine.Discover(filter, filter, filter, results, count);
       }},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    segment.ClearSent();
    int nested = -1;
    std::size_t sentBefore = 0;
    std::size_t sentAfter = 0;
    bool waitingDuringEvent = false;
    host.Post(Millis(100), [&] {
      waitingDuringEvent = engine.WaitInProgress();
      sentBefore = UtilitySentOfType(k.type).size();
      nested = k.request();
      sentAfter = UtilitySentOfType(k.type).size();
    });
    k.request();
    EXPECT_TRUE(waitingDuringEvent);
    EXPECT_EQ(nested, kResultBusy);
    EXPECT_EQ(sentAfter, sentBefore);
  }
}

// Requests of different kinds nest: the inner one runs its own wait inside the outer wait's event
// processing, and the engine keeps serving both.
class NestedWaitTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ConnectBridge(1);
    segment.ClearSent();
    begin = clock.Now();
  }

  // The bridge answers utility requests after `utilityDelay` and connect requests after
  // `connectDelay`; a negative delay means no answer.
  void Answer(Millis utilityDelay, Millis connectDelay) {
    bridge.OnMessage([=, this](const ScriptedPeer::Heard& m) {
      if (m.header.type == kTypeUtilityRequest && utilityDelay >= Millis(0)) {
        bridge.Send(m.source, m.header.transactionId, kTypeUtilityReply,
                    ScriptedPeer::UtilityReplyBody(1, 0, kGoodData), utilityDelay);
      }
      if (m.header.type == kTypeConnection && connectDelay >= Millis(0)) {
        bridge.Send(m.source, m.header.transactionId, kTypeConnection,
                    ScriptedPeer::ConnectionBody(kSubTypeConnectReply, 0, 2), connectDelay);
      }
    });
  }

  // Posts a connect at `when` into the utility exchange's wait; returns the exchange's result.
  int ExchangeWithNestedConnect(Millis when) {
    host.Post(when, [this] {
      std::uint16_t index = 0;
      innerResult = engine.Connect(bridge.address(), "user", "pw", index);
      waitingAfterInner = engine.WaitInProgress();
    });
    UtilityReply reply;
    return engine.ExchangeUtility(1, kPayload, reply).ResultCode();
  }

  std::vector<Millis> UtilityRequestTimes() const {
    std::vector<Millis> times;
    for (const Sent& s : UtilitySentOfType(kTypeUtilityRequest)) {
      times.push_back(std::chrono::duration_cast<Millis>(s.at - begin));
    }
    return times;
  }

  TimePoint begin;
  int innerResult = -1;
  bool waitingAfterInner = false;
};

TEST_F(NestedWaitTest, AnOuterReplyThatArrivesDuringTheInnerWaitIsKept) {
  Answer(Millis(200), Millis(200));  // utility reply at 200, connect reply at 300
  EXPECT_EQ(ExchangeWithNestedConnect(Millis(100)), kResultOk);
  EXPECT_EQ(innerResult, kResultOk);
  // The outer wait is still running when the inner one has ended.
  EXPECT_TRUE(waitingAfterInner);
  EXPECT_EQ(UtilityRequestTimes(), std::vector<Millis>{Millis(0)});
  EXPECT_TRUE(engine.Connections().Slot(2)->inUse);
}

TEST_F(NestedWaitTest, EachRequestKeepsItsOwnAttemptsWhileTheOtherWaits) {
  Answer(Millis(-1), Millis(-1));
  EXPECT_EQ(ExchangeWithNestedConnect(Millis(100)), kResultNoReply);
  EXPECT_EQ(innerResult, kResultNoReply);
  // The connect's four waits run from 100 to 4100 ms; the exchange, started before it, is sent
  // again every second all the same and ends at 4000 ms, found when the connect's wait is over.
  EXPECT_EQ(UtilityRequestTimes(),
            (std::vector<Millis>{Millis(0), Millis(1000), Millis(2000), Millis(3000)}));
  EXPECT_EQ(UtilitySentOfType(kTypeConnection).size(), 4u);
  EXPECT_EQ(clock.Now() - begin, Millis(4100));
}

TEST_F(NestedWaitTest, AnOuterReplyAfterTheInnerWaitIsStillHeard) {
  // The connect ends on its reply at 150 ms; the outer wait goes on receiving, so its reply at
  // 500 ms ends it without another attempt.
  Answer(Millis(500), Millis(50));
  EXPECT_EQ(ExchangeWithNestedConnect(Millis(100)), kResultOk);
  EXPECT_EQ(innerResult, kResultOk);
  EXPECT_EQ(UtilityRequestTimes(), std::vector<Millis>{Millis(0)});
  EXPECT_EQ(clock.Now() - begin, Millis(500));
}

TEST_F(NestedWaitTest, AShortInnerRequestEndingOnItsTimerLeavesTheOuterWaitItsTime) {
  // The connect waits 10 ms per attempt and gets no answer: it ends at 140 ms on the timer the
  // two waits share. The exchange keeps waiting for its reply at 500 ms.
  Answer(Millis(500), Millis(-1));
  host.Post(Millis(100), [this] {
    engine.SetWaitTime(10);
    std::uint16_t index = 0;
    innerResult = engine.Connect(bridge.address(), "user", "pw", index);
    engine.SetWaitTime(kStartupWaitMs);
  });
  UtilityReply reply;
  EXPECT_EQ(engine.ExchangeUtility(1, kPayload, reply).ResultCode(), kResultOk);
  EXPECT_EQ(innerResult, kResultNoReply);
  EXPECT_EQ(UtilityRequestTimes(), std::vector<Millis>{Millis(0)});
  EXPECT_EQ(clock.Now() - begin, Millis(500));
}

TEST_F(EngineTest, TransactionIdsWrapAfter65535) {
  // Every request takes an id, even when nothing can be sent: with the adapter closed, 65535
  // disconnects use up ids 0 to 65534.
  adapter.Close();
  for (int i = 0; i < 65535; ++i)
    ASSERT_EQ(engine.Disconnect(1), kResultOk);
  ASSERT_TRUE(adapter.Open(0));
  segment.ClearSent();
  engine.Disconnect(1);
  engine.Disconnect(1);
  const auto closes = UtilitySentOfType(kTypeClose);
  ASSERT_EQ(closes.size(), 2u);
  EXPECT_EQ(closes[0].header.transactionId, 65535);
  EXPECT_EQ(closes[1].header.transactionId, 0);
}

TEST_F(EngineTest, SendToPeerFramesTheMessage) {
  const ByteVector message = {1, 2, 3};
  PeerAddress broadcast;  // length 0
  broadcast.address[0] = 0x42;
  PeerAddress longer = PeerAddress::FromMac(kBridgeMac);
  longer.length = 16;  // only the first 6 address bytes are used
  EXPECT_TRUE(engine.SendToPeer(broadcast, message));
  EXPECT_TRUE(engine.SendToPeer(longer, message));
  EXPECT_FALSE(engine.SendToPeer(longer, ByteVector(kMaxFrameSize + 1, 0)));
  const auto sent = UtilitySent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].destination, kBroadcastMac);
  EXPECT_EQ(sent[1].destination, kBridgeMac);
  for (const Sent& s : sent) {
    EXPECT_EQ(s.source, kUtilityMac);
    EXPECT_EQ(s.frameLength, 17u);
    EXPECT_EQ(s.message, message);
  }
  const auto& raw = segment.sent().back().bytes;
  EXPECT_EQ(raw[12], 0xAA);
  EXPECT_EQ(raw[13], 0xAA);
}

}  // namespace
}  // namespace kx
