// Writing the configuration block to a simulated bridge: pieces, read-back, commit, restart, and
// every way it can fail without leaving the bridge half-written.
#include "settings/config_write.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "device/config_crc.h"
#include "device/device_session.h"
#include "link/adapter.h"
#include "link/virtual_segment.h"
#include "protocol/codec.h"
#include "protocol/request_engine.h"
#include "protocol/settings.h"
#include "settings/apply.h"
#include "sim/device_command.h"
#include "support/sim/logged_in_channel.h"
#include "support/sim/simulated_bridges.h"
#include "support/virtual_wait_host.h"

namespace kx {
namespace {

constexpr RequestOutcome kNoReply = RequestOutcome::Of(RequestOutcome::Kind::kNoReply);

class ConfigWriteTest : public ::testing::Test, protected LoggedInChannel {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LogIn());
    loaded = channel.Config();
  }

  // A block with a new bridge name, as an Apply would write it.
  DeviceConfig Changed(std::string_view name = "Renamed") const {
    ConfigEdit edit = ShownConfigEdit(loaded);
    edit.bridgeName = name;
    const ApplyPlan plan = PlanApply(edit, loaded, {});
    EXPECT_TRUE(plan.changed);
    return plan.block;
  }

  sim::BridgeModel& bridge() { return bridges.bridge(0); }

  // A failed write left the bridge's stored block and the loaded one alone, and sent neither a
  // Commit nor a Restart.
  void ExpectNothingCommitted(const DeviceConfig& storedBefore, int restartsBefore = 0) {
    EXPECT_FALSE(Sent(CommandOpcode::kCommit));
    EXPECT_FALSE(Sent(CommandOpcode::kRestart));
    EXPECT_EQ(bridge().storedConfig(), storedBefore);
    EXPECT_EQ(bridge().restarts(), restartsBefore);
    EXPECT_EQ(channel.Config(), loaded);
  }

  // After the fault is gone, the same block is written, committed and restarted.
  void ExpectSecondWriteSucceeds(const DeviceConfig& block, int restartsBefore = 0) {
    bridge().faults() = sim::Faults{};
    segment.ClearSent();
    EXPECT_TRUE(WriteConfigAndRestart(channel, block).ok());
    EXPECT_EQ(bridge().storedConfig(), block);
    EXPECT_EQ(bridge().restarts(), restartsBefore + 1);
    EXPECT_EQ(channel.Config(), block);
  }

  DeviceConfig loaded;
};

TEST_F(ConfigWriteTest, WritesReadsBackCommitsThenRestarts) {
  const DeviceConfig block = Changed();
  const ConfigWriteOutcome outcome = WriteConfigAndRestart(channel, block);
  EXPECT_TRUE(outcome.ok());
  // The block with a checksum that cannot match, read back; its last piece again with the real
  // one, read back; the commit.
  std::vector<CommandOpcode> expected(8, CommandOpcode::kWriteMemory);
  expected.insert(expected.end(), 8, CommandOpcode::kReadMemory);
  expected.insert(expected.end(), {CommandOpcode::kWriteMemory, CommandOpcode::kReadMemory,
                                   CommandOpcode::kCommit});
  // Then only Restart, sent again and again as nothing answers it.
  const std::vector<CommandOpcode> sent = SentOpcodes();
  const auto n = static_cast<std::ptrdiff_t>(expected.size());
  ASSERT_GT(sent.size(), expected.size());
  EXPECT_EQ(std::vector<CommandOpcode>(sent.begin(), sent.begin() + n), expected);
  EXPECT_TRUE(std::all_of(sent.begin() + n, sent.end(),
                          [](CommandOpcode op) { return op == CommandOpcode::kRestart; }));
  EXPECT_EQ(bridge().storedConfig(), block);
  EXPECT_EQ(bridge().restarts(), 1);
  EXPECT_EQ(channel.Config(), block);
}

// A bridge that falls silent cannot be mended; but what it holds no longer matches its
// checksum, whichever piece it was cut at, so the next login sees the unsaved changes.
TEST_F(ConfigWriteTest, BridgeFallingSilentAfterAnyPieceCommitsNothingAndLeavesAMismatch) {
  for (int k = 1; k <= 8; ++k) {
    SCOPED_TRACE(k);
    const DeviceConfig before = bridge().storedConfig();
    const int restarts = bridge().restarts();
    const DeviceConfig block = Changed("Silent " + std::to_string(k));
    bridge().faults().muteAfterConfigPiece = k;
    segment.ClearSent();
    ConfigWriteOutcome outcome = WriteConfigAndRestart(channel, block);
    // Silent after the last piece: the read-back gets no answer.
    const auto piece = static_cast<std::size_t>(k);
    ConfigWriteOutcome expected =
        k < 8 ? ConfigWriteOutcome{ConfigWriteStep::kWritePiece, piece + 1, 0, kNoReply}
              : ConfigWriteOutcome{ConfigWriteStep::kReadPiece, 1, 0, kNoReply};
    expected.workingCopy = WorkingCopy::kNotPutBack;
    expected.piecesSent = std::min<std::size_t>(piece + 1, 8);
    EXPECT_EQ(outcome, expected);
    ExpectNothingCommitted(before, restarts);
    EXPECT_FALSE(ConfigCrcMatches(bridge().workingConfig()));
    ExpectSecondWriteSucceeds(block, restarts);
    // The bridge restarted: log in again for the next round.
    clock.Advance(bridge().settings().restartTime);
    ASSERT_TRUE(channel.ConnectWithRefresh(kLoginUserName, "admin", session.connection).ok());
    ASSERT_TRUE(channel.LoadDeviceRecords());
    loaded = channel.Config();
  }
}

// A refusal leaves the bridge answering: what was written is put back, and the working copy is
// the block loaded at login again.
TEST_F(ConfigWriteTest, RefusedPieceCommitsNothingAndIsPutBack) {
  for (int k = 1; k <= 8; ++k) {
    SCOPED_TRACE(k);
    const DeviceConfig before = bridge().storedConfig();
    const DeviceConfig block = Changed("Refused " + std::to_string(k));
    bridge().faults().refuseConfigPiece = k;
    segment.ClearSent();
    ConfigWriteOutcome expected{ConfigWriteStep::kWritePiece, static_cast<std::size_t>(k), 0,
                                RequestOutcome::FromBridgeStatus(kStatusWriteFailed)};
    expected.workingCopy = WorkingCopy::kPutBack;
    expected.piecesSent = static_cast<std::size_t>(k);
    EXPECT_EQ(WriteConfigAndRestart(channel, block), expected);
    ExpectNothingCommitted(before);
    EXPECT_EQ(bridge().workingConfig(), loaded);
    bridge().faults() = sim::Faults{};
  }
  ExpectSecondWriteSucceeds(Changed());
}

TEST_F(ConfigWriteTest, ReadBackDifferenceIsReportedAndNothingCommitted) {
  const DeviceConfig before = bridge().storedConfig();
  const DeviceConfig block = Changed();
  bridge().faults().garbleConfigPiece = 3;
  ConfigWriteOutcome expected{ConfigWriteStep::kReadBackDiffers, 0, 1024, RequestOutcome::Ok()};
  // The bridge garbles piece 3 every time it is written, so it cannot be put back either.
  expected.workingCopy = WorkingCopy::kNotPutBack;
  expected.piecesSent = 8;
  EXPECT_EQ(WriteConfigAndRestart(channel, block), expected);
  ExpectNothingCommitted(before);
  EXPECT_FALSE(ConfigCrcMatches(bridge().workingConfig()));
  ExpectSecondWriteSucceeds(block);
}

TEST_F(ConfigWriteTest, RefusedCommitIsReportedPutBackAndNothingRestarted) {
  const DeviceConfig before = bridge().storedConfig();
  DeviceConfig block = Changed();
  block.set_crc(block.crc() ^ 1);  // the bridge refuses a block whose crc does not match
  ConfigWriteOutcome expected{ConfigWriteStep::kCommit, 0, 0,
                              RequestOutcome::FromBridgeStatus(kStatusBadCrc)};
  expected.workingCopy = WorkingCopy::kPutBack;
  expected.piecesSent = 8;
  EXPECT_EQ(WriteConfigAndRestart(channel, block), expected);
  EXPECT_TRUE(Sent(CommandOpcode::kCommit));
  EXPECT_FALSE(Sent(CommandOpcode::kRestart));
  EXPECT_EQ(bridge().storedConfig(), before);
  EXPECT_EQ(bridge().workingConfig(), loaded);
  EXPECT_EQ(bridge().restarts(), 0);
  EXPECT_EQ(channel.Config(), loaded);
  ExpectSecondWriteSucceeds(Changed());
}

// What the user learns of a write: a failure before the Commit was confirmed saved nothing; a
// confirmed Commit is saved, and stays "not verified" until the restarted bridge shows the block.
TEST_F(ConfigWriteTest, AConfirmedCommitIsSavedNotVerifiedUntilTheBridgeShowsTheBlock) {
  const struct {
    const char* what;
    sim::Faults faults;
    bool badCrc;
    ChangeSaved saved;
  } cases[] = {
      {"piece refused", {.refuseConfigPiece = 4}, false, ChangeSaved::kNotSaved},
      {"silent after a piece", {.muteAfterConfigPiece = 2}, false, ChangeSaved::kNotSaved},
      {"commit refused", {}, true, ChangeSaved::kNotSaved},
      {"committed", {}, false, ChangeSaved::kSavedNotVerified},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceConfig block = Changed(c.what);
    if (c.badCrc) block.set_crc(block.crc() ^ 1);
    bridge().faults() = c.faults;
    EXPECT_EQ(SavedAfterWrite(WriteConfigAndRestart(channel, block)), c.saved);
    EXPECT_EQ(bridge().storedConfig() == block, c.saved == ChangeSaved::kSavedNotVerified);
    bridge().faults() = sim::Faults{};
  }
  // The restarted bridge shows what it stored: the block written, or what another tool wrote.
  const DeviceConfig written = bridge().storedConfig();
  EXPECT_EQ(SavedOnReturn(written, written), ChangeSaved::kVerified);
  EXPECT_EQ(SavedOnReturn(written, loaded), ChangeSaved::kSavedOtherwise);
}

// What a write cut short may have left, for the message that names the settings it touched.
TEST(PartlyWritten, TakesTheFirstPiecesOfTheNewBlock) {
  DeviceConfig original;
  DeviceConfig block;
  std::fill(block.bytes().begin(), block.bytes().end(), std::uint8_t{0xAB});
  const DeviceConfig mixed = PartlyWritten(original, block, 3);
  EXPECT_EQ(mixed.bytes()[3 * 512 - 1], 0xAB);
  EXPECT_EQ(mixed.bytes()[3 * 512], 0);
  EXPECT_EQ(PartlyWritten(original, block, 99), block);
  EXPECT_EQ(PartlyWritten(original, block, 0), original);
}

// The same write over device sessions of one engine: two bridges written at once, one of which
// refuses a piece; each gets its own outcome, the refusing one is put back, the other committed.
TEST_F(ConfigWriteTest, SessionsOfOneEngineWriteSeveralBridgesAtOnce) {
  bridges.Add([](sim::BridgeSettings& s) { s.faults.refuseConfigPiece = 3; });
  std::vector<std::unique_ptr<DeviceSession>> sessions;
  for (std::size_t i = 0; i < 2; ++i) {
    sessions.push_back(
        std::make_unique<DeviceSession>(engine.Engine(), PeerAddress::FromMac(bridges.mac(i))));
  }
  std::size_t left = sessions.size();
  bool allDone = false;
  for (auto& device : sessions) {
    device->LogIn("admin", [&](RequestOutcome o) {
      EXPECT_TRUE(o.ok());
      allDone = --left == 0;
    });
  }
  engine.WaitUntil(allDone);
  const std::vector<DeviceConfig> storedBefore = {bridges.bridge(0).storedConfig(),
                                                  bridges.bridge(1).storedConfig()};

  std::vector<ConfigWriteOutcome> outcomes(2);
  std::vector<DeviceConfig> blocks;
  left = 2;
  allDone = false;
  for (std::size_t i = 0; i < 2; ++i) {
    ConfigEdit edit = ShownConfigEdit(sessions[i]->Records().config);
    edit.bridgeName = "Renamed-" + std::to_string(i);
    blocks.push_back(PlanApply(edit, sessions[i]->Records().config, {}).block);
  }
  for (std::size_t i = 0; i < 2; ++i) {
    WriteConfigAndRestart(*sessions[i], sessions[i]->Records(), blocks[i], {},
                          [&, i](const ConfigWriteOutcome& outcome) {
                            outcomes[i] = outcome;
                            allDone = --left == 0;
                          });
  }
  engine.WaitUntil(allDone);

  EXPECT_TRUE(outcomes[0].ok());
  EXPECT_EQ(bridges.bridge(0).storedConfig(), blocks[0]);
  EXPECT_EQ(sessions[0]->Records().config, blocks[0]);
  EXPECT_EQ(outcomes[1].step, ConfigWriteStep::kWritePiece);
  EXPECT_EQ(outcomes[1].piece, 3u);
  EXPECT_EQ(outcomes[1].workingCopy, WorkingCopy::kPutBack);
  EXPECT_EQ(bridges.bridge(1).storedConfig(), storedBefore[1]);
  EXPECT_EQ(bridges.bridge(1).workingConfig(), storedBefore[1]);
}

}  // namespace
}  // namespace kx
