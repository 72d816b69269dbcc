// RequestOutcome keeps the engine's own results apart from the bridge's status words.
#include "protocol/request_outcome.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kx {
namespace {

using Kind = RequestOutcome::Kind;

// Each row pairs an outcome with the kind, stored status and result code it must have. A number
// alone does not settle the kind: 3 from the engine is kBusy with bridgeStatus 0, while 3 from the
// bridge is kBridgeStatus with bridgeStatus 3, and both give result code 3.
TEST(RequestOutcomeTest, EngineResultsAndBridgeStatusesGiveTheirOwnKinds) {
  const struct {
    const char* what;
    RequestOutcome outcome;
    Kind kind;
    // Nonzero only in the kBridgeStatus rows. A busy bridge has a kind of its own, so its row
    // expects 0 here although its result code is 2.
    std::uint16_t bridgeStatus;
    // Signed, unlike bridgeStatus: 0xFFFF is kept as it came but read as a 16-bit signed number,
    // which gives -1.
    int resultCode;
  } cases[] = {
      {"engine 0", RequestOutcome::FromEngineResult(kResultOk), Kind::kOk, 0, 0},
      {"engine 1", RequestOutcome::FromEngineResult(kResultTooLarge), Kind::kTooLarge, 0, 1},
      {"engine 2", RequestOutcome::FromEngineResult(kResultNoReply), Kind::kNoReply, 0, 2},
      {"engine 3", RequestOutcome::FromEngineResult(kResultBusy), Kind::kBusy, 0, 3},
      {"engine 4", RequestOutcome::FromEngineResult(kResultBadIndex), Kind::kBadIndex, 0, 4},
      {"engine 7 is a status", RequestOutcome::FromEngineResult(7), Kind::kBridgeStatus, 7, 7},
      {"bridge 0", RequestOutcome::FromBridgeStatus(kStatusOk), Kind::kOk, 0, 0},
      // The bridge's 1, 3 and 4 are not the engine's.
      {"bridge 1", RequestOutcome::FromBridgeStatus(1), Kind::kBridgeStatus, 1, 1},
      {"bridge 2", RequestOutcome::FromBridgeStatus(kStatusBusy), Kind::kBridgeBusy, 0, 2},
      {"bridge 3", RequestOutcome::FromBridgeStatus(3), Kind::kBridgeStatus, 3, 3},
      {"bridge 4", RequestOutcome::FromBridgeStatus(4), Kind::kBridgeStatus, 4, 4},
      {"no connection", RequestOutcome::FromBridgeStatus(kStatusNoConnection), Kind::kBridgeStatus,
       6, 6},
      {"wrong password", RequestOutcome::FromBridgeStatus(kStatusBadLogin), Kind::kBridgeStatus, 7,
       7},
      {"no free connection", RequestOutcome::FromBridgeStatus(kStatusNoFreeConnection),
       Kind::kBridgeStatus, 8, 8},
      {"not ready", RequestOutcome::FromBridgeStatus(kStatusNotReady), Kind::kBridgeStatus, 13, 13},
      {"0xFFFF reads as -1", RequestOutcome::FromBridgeStatus(0xFFFF), Kind::kBridgeStatus, 0xFFFF,
       -1},
      {"no bridge chosen", RequestOutcome::Of(Kind::kNoBridge), Kind::kNoBridge, 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.outcome.kind, c.kind);
    EXPECT_EQ(c.outcome.bridgeStatus, c.bridgeStatus);
    EXPECT_EQ(c.outcome.ResultCode(), c.resultCode);
    EXPECT_EQ(c.outcome.ok(), c.kind == Kind::kOk);
    // A bridge that answered busy counts as unanswered just like silence, and both kinds share
    // result code 2.
    EXPECT_EQ(c.outcome.Unanswered(), c.kind == Kind::kNoReply || c.kind == Kind::kBridgeBusy);
  }
  EXPECT_TRUE(RequestOutcome::FromBridgeStatus(kStatusBadLogin).IsBridgeStatus(kStatusBadLogin));
  // The engine's 3 must not pass for a bridge status 3.
  EXPECT_FALSE(RequestOutcome::FromEngineResult(kResultBusy).IsBridgeStatus(kResultBusy));
  // Both sides have result code 3, so comparing outcomes has to look beyond that number.
  EXPECT_NE(RequestOutcome::FromBridgeStatus(3), RequestOutcome::FromEngineResult(kResultBusy));
}

}  // namespace
}  // namespace kx
