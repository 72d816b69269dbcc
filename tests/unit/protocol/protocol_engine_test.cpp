// The protocol engine on its own: frames in with the time, frames out through a recording link,
// deadlines asked for, and many bridges served side by side.
#include "protocol/protocol_engine.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "support/scripted_peer.h"

namespace kx {
namespace {

constexpr MacAddress kStation = {0x02, 0, 0, 0, 0, 0x01};

MacAddress BridgeMac(int n) {
  return {0x02, 0x4B, 0x58, 0x00, 0x00, static_cast<std::uint8_t>(0x10 + n)};
}

// Keeps every frame the engine sends, decoded.
class RecordingLink final : public EngineLink {
 public:
  struct Sent {
    MacAddress destination{};
    MessageHeader header;
    ByteVector body;
  };
  const MacAddress& StationAddress() const override { return kStation; }
  bool SendFrame(Bytes frame) override {
    Sent s;
    std::copy_n(frame.begin(), 6, s.destination.begin());
    Bytes body;
    EXPECT_TRUE(ValidateMessage(frame.subspan(kEthernetHeaderSize), s.header, body));
    s.body.assign(body.begin(), body.end());
    sent.push_back(std::move(s));
    return true;
  }
  std::vector<Sent> sent;
};

class ProtocolEngineTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(engine.SetProtocolSettings(kStartupFrameSize, kStartupRetries, kStartupWaitMs), 0);
  }

  // Delivers a message from bridge `n` to the engine at `now`.
  void From(int n, std::uint16_t id, std::uint16_t type, const ByteVector& body) {
    engine.Receive(now, BuildFrame(kStation, BridgeMac(n), id, type, body));
  }
  void UtilityReplyFrom(int n, std::uint16_t id, std::uint16_t index, std::uint16_t status,
                        const ByteVector& data) {
    From(n, id, kTypeUtilityReply, ScriptedPeer::UtilityReplyBody(index, status, data));
  }
  // The transaction id of the last request sent to bridge `n`.
  std::uint16_t LastIdTo(int n) const {
    for (auto it = link.sent.rbegin(); it != link.sent.rend(); ++it) {
      if (it->destination == BridgeMac(n)) return it->header.transactionId;
    }
    ADD_FAILURE() << "nothing sent to bridge " << n;
    return 0;
  }
  // Moves the time on to the engine's next deadline and lets it act there.
  void RunToNextDeadline() {
    const std::optional<TimePoint> next = engine.NextDeadline();
    ASSERT_TRUE(next.has_value());
    now = *next;
    engine.Advance(now);
  }

  RecordingLink link;
  ProtocolEngine engine{link};
  TimePoint now{std::chrono::hours(1)};
};

struct Finished {
  int calls = 0;
  RequestOutcome outcome;
  ByteVector data;
};

ProtocolEngine::ExchangeDone Record(Finished& f) {
  return [&f](RequestOutcome outcome, const UtilityReply& reply) {
    ++f.calls;
    f.outcome = outcome;
    f.data.assign(reply.data.begin(), reply.data.end());
  };
}

TEST_F(ProtocolEngineTest, ExchangesWithManyBridgesRunSideBySideAndEachTakesOnlyItsOwnReply) {
  constexpr int kBridges = 100;
  std::vector<Finished> finished(kBridges);
  for (int n = 0; n < kBridges; ++n) {
    const ByteVector payload = {static_cast<std::uint8_t>(n)};
    ASSERT_TRUE(engine
                    .StartExchange(now, PeerAddress::FromMac(BridgeMac(n)), 1, payload, {}, {},
                                   Record(finished[static_cast<std::size_t>(n)]))
                    .ok());
  }
  EXPECT_EQ(link.sent.size(), static_cast<std::size_t>(kBridges));
  EXPECT_EQ(engine.NextDeadline(), now + Millis(1000));

  // Bridge 1 answers with bridge 0's transaction id, bridge 2 on another connection index:
  // neither is taken.
  UtilityReplyFrom(1, LastIdTo(0), 1, 0, {0xEE});
  UtilityReplyFrom(2, LastIdTo(2), 3, 0, {0xEE});
  // Every other bridge answers in reverse order, each with its own data.
  for (int n = kBridges - 1; n >= 0; --n) {
    if (n == 2) continue;
    UtilityReplyFrom(n, LastIdTo(n), 1, 0, {static_cast<std::uint8_t>(n), 0xA5});
  }
  for (int n = 0; n < kBridges; ++n) {
    SCOPED_TRACE(n);
    const Finished& f = finished[static_cast<std::size_t>(n)];
    if (n == 2) {
      EXPECT_EQ(f.calls, 0);
      continue;
    }
    EXPECT_EQ(f.calls, 1);
    EXPECT_TRUE(f.outcome.ok());
    EXPECT_EQ(f.data, (ByteVector{static_cast<std::uint8_t>(n), 0xA5}));
  }
  // Only bridge 2 still waits; a duplicate reply changes nothing.
  UtilityReplyFrom(5, LastIdTo(5), 1, 0, {0x00});
  EXPECT_EQ(finished[5].calls, 1);
  EXPECT_EQ(engine.NextDeadline(), now + Millis(1000));
}

TEST_F(ProtocolEngineTest, ASilentBridgeIsAskedAgainEachSecondWithoutHoldingUpTheOthers) {
  Finished silent;
  Finished answering;
  ASSERT_TRUE(engine
                  .StartExchange(now, PeerAddress::FromMac(BridgeMac(0)), 1, ByteVector{1}, {}, {},
                                 Record(silent))
                  .ok());
  const TimePoint start = now;
  for (int second = 0; second < 4; ++second) {
    // The silent bridge is asked again when its wait runs out; the other bridge is asked and
    // answers within each of its waits.
    if (second > 0) RunToNextDeadline();
    EXPECT_EQ(now, start + Millis(1000 * second));
    now += Millis(10);
    const RequestOutcome started = engine.StartExchange(now, PeerAddress::FromMac(BridgeMac(1)), 1,
                                                        ByteVector{2}, {}, {}, Record(answering));
    ASSERT_TRUE(started.ok());
    UtilityReplyFrom(1, LastIdTo(1), 1, 0, {});
    EXPECT_EQ(answering.calls, second + 1);
  }
  EXPECT_EQ(silent.calls, 0);
  RunToNextDeadline();
  EXPECT_EQ(now, start + Millis(4000));
  EXPECT_EQ(silent.calls, 1);
  EXPECT_EQ(silent.outcome, RequestOutcome::Of(RequestOutcome::Kind::kNoReply));
  int toSilent = 0;
  for (const RecordingLink::Sent& s : link.sent)
    toSilent += s.destination == BridgeMac(0) ? 1 : 0;
  EXPECT_EQ(toSilent, 4);
  EXPECT_FALSE(engine.NextDeadline().has_value());
}

// A timer is one of the deadlines: it fires once, at its time, beside a request that waits, and
// its callback may start the next one.
TEST_F(ProtocolEngineTest, ATimerFiresOnceAtItsTimeAmongTheRequestsDeadlines) {
  Finished silent;
  ASSERT_TRUE(engine
                  .StartExchange(now, PeerAddress::FromMac(BridgeMac(0)), 1, ByteVector{1}, {}, {},
                                 Record(silent))
                  .ok());
  const TimePoint start = now;
  std::vector<TimePoint> fired;
  engine.StartTimer(start + Millis(500), [&] {
    fired.push_back(now);
    engine.StartTimer(now + Millis(700), [&] { fired.push_back(now); });
  });
  EXPECT_EQ(engine.NextDeadline(), start + Millis(500));
  engine.Advance(start + Millis(499));
  EXPECT_TRUE(fired.empty());
  RunToNextDeadline();
  EXPECT_EQ(fired, std::vector<TimePoint>{start + Millis(500)});
  RunToNextDeadline();  // the request's wait, at 1000 ms
  EXPECT_EQ(now, start + Millis(1000));
  EXPECT_EQ(fired.size(), 1U);
  RunToNextDeadline();  // the second timer
  EXPECT_EQ(fired, (std::vector<TimePoint>{start + Millis(500), start + Millis(1200)}));
  while (engine.NextDeadline().has_value())
    RunToNextDeadline();
  EXPECT_EQ(fired.size(), 2U);  // each fired once
  EXPECT_EQ(silent.calls, 1);
}

TEST_F(ProtocolEngineTest, OneRequestOfAKindPerBridge) {
  Finished first;
  const PeerAddress a = PeerAddress::FromMac(BridgeMac(0));
  const PeerAddress b = PeerAddress::FromMac(BridgeMac(1));
  ASSERT_TRUE(engine.StartExchange(now, a, 1, ByteVector{1}, {}, {}, Record(first)).ok());
  Finished refused;
  EXPECT_EQ(engine.StartExchange(now, a, 2, ByteVector{1}, {}, {}, Record(refused)),
            RequestOutcome::Of(RequestOutcome::Kind::kBusy));
  EXPECT_TRUE(engine.StartExchange(now, b, 1, ByteVector{1}, {}, {}, Record(refused)).ok());
  // A connect to the bridge that has an exchange waiting is another kind: it goes out.
  EXPECT_TRUE(engine.StartConnect(now, a, "user", "pw", [](RequestOutcome, std::uint16_t) {}).ok());
  EXPECT_EQ(engine.StartConnect(now, a, "user", "pw", [](RequestOutcome, std::uint16_t) {}),
            RequestOutcome::Of(RequestOutcome::Kind::kBusy));
  EXPECT_EQ(link.sent.size(), 3u);
  EXPECT_EQ(refused.calls, 0);
}

TEST_F(ProtocolEngineTest, ConnectionsAndProbesAreKeptPerBridge) {
  // Both bridges give out index 1; each keeps its own.
  for (int n : {0, 1}) {
    std::optional<std::uint16_t> index;
    ASSERT_TRUE(engine
                    .StartConnect(now, PeerAddress::FromMac(BridgeMac(n)), "user", "pw",
                                  [&](RequestOutcome o, std::uint16_t i) {
                                    if (o.ok()) index = i;
                                  })
                    .ok());
    From(n, LastIdTo(n), kTypeConnection, ScriptedPeer::ConnectionBody(kSubTypeConnectReply, 0, 1));
    EXPECT_EQ(index, std::optional<std::uint16_t>(1));
  }
  // Bridge 0 closes its connection; bridge 1's probe of the same index is still answered "ok".
  From(0, 70, kTypeClose, ByteVector{0x00, 0x01});
  link.sent.clear();
  From(1, 71, kTypeConnection, ScriptedPeer::ConnectionBody(kSubTypeProbe, 0, 1));
  From(0, 72, kTypeConnection, ScriptedPeer::ConnectionBody(kSubTypeProbe, 0, 1));
  ASSERT_EQ(link.sent.size(), 2u);
  ByteReader first(link.sent[0].body);
  ByteReader second(link.sent[1].body);
  std::uint16_t subType = 0;
  std::uint16_t status = 0;
  ASSERT_TRUE(first.Be16(subType) && first.Be16(status));
  EXPECT_EQ(status, kStatusOk);
  ASSERT_TRUE(second.Be16(subType) && second.Be16(status));
  EXPECT_EQ(status, kStatusNoConnection);
  EXPECT_EQ(link.sent[0].header.transactionId, 71);
}

TEST_F(ProtocolEngineTest, ACallbackMayStartTheNextRequestToTheSameBridge) {
  const PeerAddress a = PeerAddress::FromMac(BridgeMac(0));
  int steps = 0;
  std::function<void(RequestOutcome, const UtilityReply&)> next;
  next = [&](RequestOutcome outcome, const UtilityReply&) {
    ASSERT_TRUE(outcome.ok());
    if (++steps < 3) {
      ASSERT_TRUE(engine.StartExchange(now, a, 1, ByteVector{1}, {}, {}, next).ok());
    }
  };
  ASSERT_TRUE(engine.StartExchange(now, a, 1, ByteVector{1}, {}, {}, next).ok());
  for (int i = 0; i < 3; ++i)
    UtilityReplyFrom(0, LastIdTo(0), 1, 0, {});
  EXPECT_EQ(steps, 3);
  EXPECT_EQ(link.sent.size(), 3u);
  EXPECT_FALSE(engine.NextDeadline().has_value());
}

TEST_F(ProtocolEngineTest, AnAbandonedRequestEndsQuietlyAndItsLateReplyIsIgnored) {
  Finished f;
  const PeerAddress a = PeerAddress::FromMac(BridgeMac(0));
  ASSERT_TRUE(engine.StartExchange(now, a, 1, ByteVector{1}, {}, {}, Record(f)).ok());
  const std::uint16_t id = LastIdTo(0);
  engine.Abandon(a);
  EXPECT_FALSE(engine.NextDeadline().has_value());
  UtilityReplyFrom(0, id, 1, 0, {});
  EXPECT_EQ(f.calls, 0);
  // The bridge is free for the next exchange.
  EXPECT_TRUE(engine.StartExchange(now, a, 1, ByteVector{1}, {}, {}, Record(f)).ok());
}

TEST_F(ProtocolEngineTest, AMovedBridgeIsAskedAgainAtItsNewAddressAndAnsweredFromThere) {
  Finished f;
  ASSERT_TRUE(engine
                  .StartExchange(now, PeerAddress::FromMac(BridgeMac(0)), 1, ByteVector{1}, {}, {},
                                 Record(f))
                  .ok());
  // Another station used to answer at the new address; its exchange ends unanswered.
  Finished former;
  ASSERT_TRUE(engine
                  .StartExchange(now, PeerAddress::FromMac(BridgeMac(7)), 1, ByteVector{1}, {}, {},
                                 Record(former))
                  .ok());
  engine.MoveBridge(BridgeMac(0), BridgeMac(7));
  EXPECT_EQ(former.calls, 1);
  EXPECT_EQ(former.outcome, RequestOutcome::Of(RequestOutcome::Kind::kNoReply));
  EXPECT_EQ(engine.BridgeCount(), 1u);
  link.sent.erase(link.sent.begin() + 1);
  RunToNextDeadline();
  ASSERT_EQ(link.sent.size(), 2u);
  EXPECT_EQ(link.sent[1].destination, BridgeMac(7));
  UtilityReplyFrom(0, LastIdTo(7), 1, 0, {});
  EXPECT_EQ(f.calls, 0);
  UtilityReplyFrom(7, LastIdTo(7), 1, 0, {});
  EXPECT_EQ(f.calls, 1);
}

}  // namespace
}  // namespace kx
