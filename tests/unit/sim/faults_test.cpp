// Injected faults, seen from the utility's side.
#include <algorithm>

#include "sim_fixture.h"

namespace kx {
namespace {

using sim::BridgeSettings;
using sim::Opcode;

// Adds a short query to the fixture, used where just the result matters, and a reader for the
// transaction id of a recorded frame.
class FaultTest : public SimTest {
 protected:
  // The data read is discarded. Retries happen inside Query, so one call can put up to four
  // requests on the segment.
  int Status(std::uint16_t index) {
    std::vector<std::uint8_t> data;
    return utility.Query(index, Op(Opcode::kGetLinkStatus), data);
  }
  // Offset 19 is the 14-byte Ethernet header plus 5 bytes into the message header. The frame must
  // have at least 21 bytes.
  static std::uint16_t TransactionId(const std::vector<std::uint8_t>& frame) {
    return LoadBe16(frame.data() + 19);
  }
};

// A request is tried at most four times. With busy at 3 the last try succeeds; with 4 all of them
// are used up, and the next call finds the fault spent.
TEST_F(FaultTest, BusyAnswersStatus2AsManyTimesAsAskedThenServes) {
  bridges.Add();
  const std::uint16_t index = Login();
  bridges.bridge(0).faults().busy = 3;
  segment.ClearSent();
  EXPECT_EQ(Status(index), kResultOk);  // the fourth and last try gets through
  const auto requests = SentBy(utility.station(), kTypeUtilityRequest);
  ASSERT_EQ(requests.size(), 4u);
  // All tries share one transaction id. A busy answer therefore must not be kept as the reply to
  // that id, or the fourth try would get status 2 again instead of being served.
  for (const auto& r : requests)
    EXPECT_EQ(TransactionId(r), TransactionId(requests[0]));

  bridges.bridge(0).faults().busy = 4;
  EXPECT_EQ(Status(index), kResultNoReply);  // status 2 every time counts as no reply
  EXPECT_EQ(Status(index), kResultOk);
}

TEST_F(FaultTest, BusyAlsoAnswersConnectRequests) {
  // The fault is in the settings from the start, because here the connect request itself has to
  // meet it.
  bridges.Add([](BridgeSettings& s) { s.faults.busy = 2; });
  std::uint16_t index = 0;
  EXPECT_EQ(utility.Connect(bridges.mac(0), "admin", index), kResultOk);
  // The two busy answers opened nothing: three requests lead to one connection.
  EXPECT_EQ(bridges.bridge(0).Connections().size(), 1u);
  EXPECT_EQ(SentBy(utility.station(), kTypeConnection).size(), 3u);
}

TEST_F(FaultTest, RepliesTheUtilityCannotAcceptEndInNoReply) {
  struct Case {
    const char* what;
    void (*apply)(sim::Faults&);
  };
  const Case cases[] = {
      {"wrong transaction id", [](sim::Faults& f) { f.wrongTransactionId = 1; }},
      {"corrupt checksum", [](sim::Faults& f) { f.corrupt = 1; }},
      {"drop everything", [](sim::Faults& f) { f.drop = 1; }},
      {"mute", [](sim::Faults& f) { f.mute = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a bridge of its own and logs in before the fault is applied, since the login
    // would fail afterwards.
    const std::size_t i = bridges.Add();
    std::uint16_t index = Login(i);
    c.apply(bridges.bridge(i).faults());
    std::vector<std::uint8_t> data;
    EXPECT_EQ(utility.Query(index, Op(Opcode::kGetInfo), data), kResultNoReply);
    // Connect has to end the same way as Query, so the faults are not limited to requests on an
    // open connection.
    EXPECT_EQ(utility.Connect(bridges.mac(i), "admin", index), kResultNoReply);
    // The bridge stays on the segment during the next cases, so its fault is taken away.
    bridges.bridge(i).faults() = sim::Faults{};
  }
}

TEST_F(FaultTest, MutedBridgeIsNotDiscovered) {
  bridges.Add([](BridgeSettings& s) { s.faults.mute = true; });
  bridges.Add();
  const auto found = utility.Discover();
  ASSERT_EQ(found.size(), 1u);
  // The one answer has to come from the second bridge; the count alone would not tell which of the
  // two was muted.
  EXPECT_EQ(found[0].address.Mac(), bridges.mac(1));
}

// Each try gets through with 0.6 * 0.6 = 0.36, so four tries succeed with about 0.83, and a write
// followed by a program with about 0.69. That makes roughly 35 good rounds of 50, well above the
// 10 asked for.
TEST_F(FaultTest, UploadUnderHeavyLossStillProgramsEachPieceWhereItBelongs) {
  bridges.Add([](BridgeSettings& s) { s.faults.drop = 0.4; });
  const std::uint16_t index = Login();
  // Whatever was lost and repeated on the way, a piece reported programmed is in flash.
  std::vector<std::uint8_t> piece(512);
  int ok = 0;
  for (int i = 0; i < 50; ++i) {
    // The fill byte changes each round, so a piece left over from an earlier round cannot pass for
    // the new one.
    std::fill(piece.begin(), piece.end(), static_cast<std::uint8_t>(i));
    // A failed call does not mean nothing happened, as the reply may be what was lost. Such a
    // round proves nothing either way and is skipped.
    if (utility.Write(index, 0x00080000, piece) != kResultOk) continue;
    if (utility.Command(index, Op(Opcode::kProgramImage), 0x00100000 + 512 * 8, 512) != kResultOk) {
      continue;
    }
    ++ok;
    // The program address 0x00100000 + 4096 corresponds to offset 4096 of the flash image.
    const Bytes flash = bridges.bridge(0).flashImage().subspan(512 * 8, 512);
    EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [i](std::uint8_t b) {
      return b == static_cast<std::uint8_t>(i);
    })) << i;
  }
  EXPECT_GT(ok, 10);
  // Lost frames made the utility repeat itself.
  EXPECT_GT(SentBy(utility.station(), kTypeUtilityRequest).size(),
            SentBy(bridges.station(0), kTypeUtilityReply).size());
}

TEST_F(FaultTest, DropLosesAboutTheGivenFractionEachWay) {
  bridges.Add([](BridgeSettings& s) { s.faults.drop = 0.25; });
  const std::uint16_t index = Login();
  bridges.bridge(0).faults().drop = 0.25;
  segment.ClearSent();
  // Results are ignored because a call may run out of tries. With repeats, 300 calls make about
  // 514 requests.
  for (int i = 0; i < 300; ++i)
    Status(index);
  // Requests count as sent even if the bridge then drops them, while replies it drops never
  // appear. The ratio therefore shows both losses together.
  const double asked = static_cast<double>(SentBy(utility.station(), kTypeUtilityRequest).size());
  const double answered = static_cast<double>(SentBy(bridges.station(0), kTypeUtilityReply).size());
  // Each reply needs its request to arrive and itself to leave: 0.75 * 0.75 of the requests.
  EXPECT_NEAR(answered / asked, 0.5625, 0.06);
}

TEST_F(FaultTest, DelayedRepliesArriveLateAndStillCount) {
  bridges.Add([](BridgeSettings& s) { s.faults.delay = Millis(300); });
  const std::uint16_t index = Login();
  TimePoint start = clock.Now();
  EXPECT_EQ(Status(index), kResultOk);
  EXPECT_GE(clock.Now() - start, Millis(300));
  // The upper limit shows that a reply is accepted on arrival and not at the end of the wait.
  EXPECT_LT(clock.Now() - start, Millis(400));

  // Later than one wait: the reply to the first try arrives during the second.
  bridges.bridge(0).faults().delay = Millis(1500);
  start = clock.Now();
  EXPECT_EQ(Status(index), kResultOk);
  // The second try repeats the transaction id, so the late reply to the first one still matches.
  // If only a reply to the second try counted, the call would end well after 2000 ms.
  EXPECT_GE(clock.Now() - start, Millis(1500));
  EXPECT_LT(clock.Now() - start, Millis(2000));
}

TEST_F(FaultTest, DuplicatedRepliesAreHarmless) {
  bridges.Add();
  const std::uint16_t index = Login();
  bridges.bridge(0).faults().duplicate = 1;
  segment.ClearSent();
  EXPECT_EQ(Status(index), kResultOk);
  // The spare copy of the first reply may still be waiting here. It has the earlier transaction
  // id, so this query must pass over it and take its own reply.
  EXPECT_EQ(Status(index), kResultOk);
  // Two queries with each reply sent twice make four frames.
  EXPECT_EQ(SentBy(bridges.station(0), kTypeUtilityReply).size(), 4u);
}

}  // namespace
}  // namespace kx
