// kx520ctl upgrade in-process against a simulated bridge on the virtual segment.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/upgrade_messages.h"
#include "cli_fixture.h"
#include "link/virtual_segment.h"
#include "protocol/product_identity.h"
#include "sim/factory_defaults.h"
#include "support/json_lines.h"
#include "support/sim/simulated_bridges.h"
#include "support/virtual_wait_host.h"

namespace kx {
namespace {

using Json = nlohmann::json;

class UpgradeCommandTest : public CliFixture {
 protected:
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string WriteImage(const std::vector<std::uint8_t>& bytes) {
    std::filesystem::create_directories(dir_);
    const std::string path = (dir_ / "image.bin").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // `confirm` empty: no terminal to ask on.
  Outcome Upgrade(const std::string& image, bool yes, bool json,
                  std::function<bool(const std::string&)> confirm = {}, bool dryRun = false) {
    Invocation inv;
    inv.command = CommandKind::kUpgrade;
    inv.bridge = "1";
    inv.image = image;
    inv.yes = yes;
    inv.json = json;
    inv.dryRun = dryRun;
    return Run(
        inv,
        [&](CommandIo& io) {
          io.environmentPassword = "admin";
          io.programPath = "/opt/kx520ctl";
          io.confirm = std::move(confirm);
        },
        /*settle=*/false);
  }

  static std::vector<std::uint8_t> NewImage(std::uint32_t size,
                                            std::string_view product = kBridgeProduct) {
    return sim::BuildImage(size, "9.9.9", "Dec 24 2007", "23:59:59", kBridgeVendor, product);
  }

  std::filesystem::path dir_ = std::filesystem::temp_directory_path() /
                               ("kx-upgrade-cmd-" + std::to_string(::getpid()) + "-" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
};

// Nothing reaches the wire when the file is wrong or the upgrade is not confirmed.
TEST_F(UpgradeCommandTest, RefusalsSendNothing) {
  bridges.Add();
  struct Row {
    std::string name;
    std::vector<std::uint8_t> image;
    bool yes;
    std::function<bool(const std::string&)> confirm;
    int code;
    std::string says;
    bool wireSilent;  // not even a discovery
  };
  const std::vector<Row> rows = {
      {"another product",
       NewImage(4000, "Another Access Point"),
       true,
       {},
       6,
       "the image is not for this product",
       true},
      {"no terminal and no --yes", NewImage(4000), false, {}, 1, "add --yes", true},
      {"declined", NewImage(4000), false, [](const std::string&) { return false; }, 1,
       "not confirmed", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    segment.ClearSent();
    const Bytes flash = bridges.bridge(0).flashImage();
    const std::vector<std::uint8_t> before(flash.begin(), flash.end());
    const Outcome run = Upgrade(WriteImage(row.image), row.yes, false, row.confirm);
    EXPECT_EQ(run.code, row.code);
    EXPECT_NE(run.err.find(row.says), std::string::npos) << run.err;
    if (row.wireSilent) {
      EXPECT_TRUE(segment.sent().empty());
    }
    const Bytes after = bridges.bridge(0).flashImage();
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin(), after.end()));
  }
}

TEST_F(UpgradeCommandTest, ProgressThenTheRunningVersionAfterTheRestart) {
  bridges.Add();
  std::string asked;
  const Outcome run = Upgrade(WriteImage(NewImage(40960)), false, false, [&](const std::string& q) {
    asked = q;
    return true;
  });
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(asked.find("from 1.4.2 to 9.9.9"), std::string::npos) << asked;
  EXPECT_EQ(run.out,
            "installed: 1.4.2 (Mar 14 2005 10:21:07)\n"
            "image:     9.9.9 (Dec 24 2007 23:59:59)\n"
            "upgrade: 40% 16384/40960 bytes\n"
            "upgrade: 80% 32768/40960 bytes\n"
            "upgrade: 100% 40960/40960 bytes\n"
            "running:   9.9.9 (Dec 24 2007 23:59:59)\n");
  EXPECT_EQ(bridges.bridge(0).restarts(), 1);
}

// A dry run logs in, shows both versions and sends no image: without --yes and without a
// terminal, as a program that decides whether to upgrade runs it.
TEST_F(UpgradeCommandTest, DryRunShowsBothVersionsAndSendsNoImage) {
  bridges.Add();
  const Bytes flash = bridges.bridge(0).flashImage();
  const std::vector<std::uint8_t> before(flash.begin(), flash.end());
  const Outcome run = Upgrade(WriteImage(NewImage(20000)), false, true, {}, /*dryRun=*/true);
  ASSERT_EQ(run.code, 0) << run.err;
  const Json versions = Json::parse(run.out);  // one line
  EXPECT_EQ(versions["event"], "versions");
  EXPECT_EQ(versions["installed"]["version"], "1.4.2");
  EXPECT_EQ(versions["image"]["version"], "9.9.9");
  EXPECT_NE(run.err.find("Dry run: no image was sent"), std::string::npos) << run.err;
  const Bytes after = bridges.bridge(0).flashImage();
  EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin(), after.end()));
  EXPECT_EQ(bridges.bridge(0).restarts(), 0);
}

TEST_F(UpgradeCommandTest, JsonGivesOneObjectPerChunk) {
  bridges.Add();
  const Outcome run = Upgrade(WriteImage(NewImage(20000)), true, true);
  ASSERT_EQ(run.code, 0) << run.err;
  const std::vector<Json> lines = JsonLines(run.out);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["event"], "versions");
  EXPECT_EQ(lines[1]["event"], "progress");
  EXPECT_EQ(lines[1]["percent"], 81);
  EXPECT_EQ(lines[1]["bytes"], 16384);
  EXPECT_EQ(lines[2]["total"], 20000);
  EXPECT_EQ(lines[3]["event"], "done");
  EXPECT_EQ(lines[3]["running"]["version"], "9.9.9");
  EXPECT_EQ(lines[3]["upgraded"], true);
}

// The bridge falls silent once chunk k is programmed. The failure names the byte at which the
// transfer stopped, not the 0 at which the later attempts stop, and says plainly that the flash
// holds part of the new image, that the bridge still reports its old version until it restarts,
// and that a restart would make it report the new one although the rest is missing.
TEST_F(UpgradeCommandTest, TransferCutShortNamesTheByteAndWhatTheFlashHolds) {
  bridges.Add();
  const std::string image = WriteImage(NewImage(40960));  // chunks of 16384, 16384 and 8192
  for (const int k : {1, 2}) {
    SCOPED_TRACE(k);
    bridges.bridge(0).faults() = {};
    bridges.bridge(0).faults().muteAfterImageChunk = k;
    const Outcome run = Upgrade(image, true, false);
    EXPECT_EQ(run.code, 4);
    const std::string cut = std::to_string(16384 * k);
    EXPECT_NE(run.err.find("stopped answering during the upgrade at byte " + cut + " of 40960"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("its flash now holds only the first " + cut +
                           " of 40960 bytes of the new image; until it restarts it still runs and "
                           "reports version 1.4.2, but after a restart it would report the new "
                           "version although the rest is missing"),
              std::string::npos)
        << run.err;
    // What it says is what the bridge reports.
    EXPECT_EQ(bridges.bridge(0).RunningHeader().firmwareVersion(), "1.4.2");
    EXPECT_NE(run.err.find("run kx520ctl upgrade again before restarting the bridge."),
              std::string::npos)
        << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(bridges.bridge(0).restarts(), 0);
  }
}

// A cut upgrade names the version the bridge runs and reports until it restarts, and never says
// it reports the new one, whether the cut was seen or only may have happened, interrupted or not.
TEST(UpgradeFailureErrorTest, ACutUpgradeSaysWhatTheBridgeReportsUntilItRestarts) {
  const auto cut = [](std::size_t offset, bool stopped) {
    UpgradeOutcome outcome;
    outcome.imageSize = 40960;
    outcome.stopped = stopped;
    UpgradeAttempt attempt;
    attempt.transfer.failedStep = TransferStep::kProgram;
    attempt.transfer.request = RequestOutcome::Of(RequestOutcome::Kind::kNoReply);
    attempt.transfer.failedOffset = offset;
    outcome.attempts = {attempt};
    return outcome;
  };
  const struct {
    const char* what;
    UpgradeOutcome outcome;
    ExitCode code;
    std::string says;
  } cases[] = {
      {"part programmed", cut(16384, false), ExitCode::kNoAnswer,
       "its flash now holds only the first 16384 of 40960 bytes of the new image; until it "
       "restarts it still runs and reports version 1.4.2, but after a restart it would report "
       "the new version"},
      {"first chunk maybe programmed", cut(0, false), ExitCode::kNoAnswer,
       "its flash may hold the first chunk of the new image; until it restarts it still runs and "
       "reports version 1.4.2, but after a restart it may report the new version"},
      {"interrupted", cut(16384, true), ExitCode::kInterrupted,
       "until it restarts it still runs and reports version 1.4.2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CliError error = UpgradeFailureError(c.outcome, c.outcome.stopped, "1.4.2");
    EXPECT_EQ(error.code, c.code);
    EXPECT_NE(error.message.find(c.says), std::string::npos) << error.message;
    EXPECT_EQ(error.message.find("it reports the new version"), std::string::npos) << error.message;
    EXPECT_NE(error.message.find("before restarting the bridge"), std::string::npos)
        << error.message;
  }
}

TEST_F(UpgradeCommandTest, BridgeThatAlwaysWantsAnUpgradeRestartGetsNoImage) {
  bridges.Add([](sim::BridgeSettings& s) { s.upgradeRestart = sim::UpgradeRestartNeed::kAlways; });
  const Outcome run = Upgrade(WriteImage(NewImage(4000)), true, false);
  EXPECT_EQ(run.code, 8);
  EXPECT_NE(run.err.find("no image was sent"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("upgrade:"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace kx
