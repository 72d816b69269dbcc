// Sending a firmware image to a simulated bridge: chunks, progress, retries from the first byte,
// upgrade restarts, and a bridge that falls silent halfway.
#include "upgrade/firmware_upgrade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "link/adapter.h"
#include "link/virtual_segment.h"
#include "protocol/codec.h"
#include "protocol/settings.h"
#include "sim/factory_defaults.h"
#include "sim/memory_map.h"
#include "support/sim/logged_in_channel.h"
#include "support/sim/simulated_bridges.h"
#include "support/virtual_wait_host.h"

namespace kx {
namespace {

std::vector<std::uint8_t> NewImage(std::uint32_t size) {
  return sim::BuildImage(size, "9.9.9", "Dec 24 2007", "23:59:59", kBridgeVendor, kBridgeProduct);
}

// A utility station logged in to one simulated bridge through a plain command channel.
struct UpgradeRig : LoggedInChannel {
  // Upgrades with a hook that records every progress value and pauses on the virtual segment.
  UpgradeOutcome Upgrade(Bytes image) {
    UpgradeHooks hooks;
    hooks.progress = [this](int percent, std::size_t, std::size_t) { progress.push_back(percent); };
    hooks.wait = [this](Millis d) {
      waits.push_back(d);
      segment.RunFor(d);
    };
    return RunUpgrade(channel, image, hooks);
  }

  // The bridge restarts into the image it was sent; true when its flash starts with `image`.
  bool FlashHolds(Bytes image) {
    const Bytes flash = bridges.bridge(0).flashImage();
    return flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
  }

  std::vector<int> progress;
  std::vector<Millis> waits;
};

class FirmwareUpgradeTest : public ::testing::Test, protected UpgradeRig {};

// Progress goes to 3, rises after each chunk and returns to 0; the flash ends equal to the image.
TEST_F(FirmwareUpgradeTest, ProgressPerChunk) {
  struct Row {
    std::uint32_t size;
    std::vector<int> progress;
  };
  const std::vector<Row> rows = {
      {424, {3, 100, 0}},            // the header alone, one chunk
      {16384, {3, 100, 0}},          // exactly one chunk
      {40960, {3, 40, 80, 100, 0}},  // two and a half chunks
      {16385, {3, 99, 100, 0}},      // one byte into the second chunk
  };
  LogIn();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    progress.clear();
    const std::vector<std::uint8_t> image = NewImage(row.size);
    const UpgradeOutcome outcome = Upgrade(image);
    EXPECT_TRUE(outcome.ok);
    ASSERT_EQ(outcome.attempts.size(), 1u);
    EXPECT_EQ(progress, row.progress);
    EXPECT_TRUE(FlashHolds(image));
  }
}

// Chunks are programmed at imageAddress + offset; ProgramImage carries the last piece's length.
// A bridge that offers more than the chunk buffer still gets chunks of 16384 bytes.
TEST_F(FirmwareUpgradeTest, ChunksNeverExceedTheBuffer) {
  struct Row {
    std::uint32_t announced;
    std::uint32_t size;
    std::vector<SentCommand> programs;
  };
  const std::uint32_t img = sim::kImageAddress;
  const auto program = [](std::uint32_t address, std::uint32_t length) {
    return SentCommand{CommandOpcode::kProgramImage, address, length};
  };
  const std::vector<Row> rows = {
      {65536, 40000, {program(img, 512), program(img + 16384, 512), program(img + 32768, 64)}},
      {1000, 2500, {program(img, 488), program(img + 1000, 488), program(img + 2000, 500)}},
      {300, 424, {program(img, 300), program(img + 300, 124)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.announced);
    UpgradeRig fresh;
    fresh.LogIn([&](sim::BridgeSettings& s) { s.uploadChunkSize = row.announced; });
    EXPECT_EQ(fresh.channel.Info().uploadChunkSize(), row.announced);
    const std::vector<std::uint8_t> image = NewImage(row.size);
    EXPECT_TRUE(TransferImage(fresh.channel, image).ok());
    EXPECT_EQ(fresh.SentCommands(CommandOpcode::kProgramImage), row.programs);
    for (const SentCommand& write : fresh.SentCommands(CommandOpcode::kWriteMemory)) {
      EXPECT_GE(write.address, sim::kUploadAddress);
      EXPECT_LE(write.address + write.length,
                sim::kUploadAddress + std::min<std::uint32_t>(row.announced, 16384));
    }
    EXPECT_TRUE(fresh.FlashHolds(image));
  }
}

TEST_F(FirmwareUpgradeTest, FailureInTheSecondChunkIsRetriedFromTheFirstByte) {
  LogIn([](sim::BridgeSettings& s) { s.faults.refuseImageChunk = 2; });
  const std::vector<std::uint8_t> image = NewImage(40960);
  const UpgradeOutcome outcome = Upgrade(image);
  EXPECT_TRUE(outcome.ok);
  ASSERT_EQ(outcome.attempts.size(), 2u);
  EXPECT_EQ(outcome.attempts[0].transfer.failedStep, TransferStep::kProgram);
  EXPECT_EQ(outcome.attempts[0].transfer.failedOffset, 16384u);
  EXPECT_TRUE(outcome.attempts[0].transfer.request.IsBridgeStatus(kStatusWriteFailed));
  EXPECT_EQ(progress, (std::vector<int>{3, 40, 0, 3, 40, 80, 100, 0}));
  const std::vector<SentCommand> programs = SentCommands(CommandOpcode::kProgramImage);
  ASSERT_EQ(programs.size(), 5u);
  EXPECT_EQ(programs[2].address, sim::kImageAddress);  // the second attempt starts over
  EXPECT_TRUE(FlashHolds(image));
}

// The bridge falls silent after answering the program of chunk k. Every k before the last ends in
// failure (nothing claims success, no restart is sent); once the bridge is back, a new login and
// upgrade succeed. After the last chunk the transfer is complete and acknowledged.
TEST_F(FirmwareUpgradeTest, BridgeFallsSilentAfterEachChunk) {
  const std::vector<std::uint8_t> image = NewImage(2500);  // chunks of 1000, 1000 and 500
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    UpgradeRig fresh;
    fresh.LogIn([&](sim::BridgeSettings& s) {
      s.uploadChunkSize = 1000;
      s.faults.muteAfterImageChunk = k;
    });
    const UpgradeOutcome outcome = fresh.Upgrade(image);
    EXPECT_EQ(fresh.progress.back(), 0);
    EXPECT_TRUE(fresh.SentCommands(CommandOpcode::kRestart).empty());
    if (k == 3) {
      EXPECT_TRUE(outcome.ok);
      continue;
    }
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.attempts.size(), 4u);
    for (const UpgradeAttempt& attempt : outcome.attempts) {
      EXPECT_FALSE(attempt.transfer.ok());
    }

    fresh.bridges.bridge(0).faults().mute = false;
    ASSERT_TRUE(fresh.channel.Relogin().ok());
    fresh.progress.clear();
    EXPECT_TRUE(fresh.Upgrade(image).ok);
    EXPECT_TRUE(fresh.FlashHolds(image));
  }
}

// A transfer cut short at chunk k, by a bridge that refuses chunk k at every attempt or one that
// falls silent once chunk k is programmed. The outcome names the point the transfer reached, not
// where its last attempt stopped (after a bridge went silent every later attempt stops at byte
// 0), and what the flash now holds: the image's first bytes, its header with the new version
// among them, and not the rest.
TEST_F(FirmwareUpgradeTest, TransferCutShortSaysWhereAndWhatTheFlashHolds) {
  struct Row {
    const char* what;
    int refuse;
    int muteAfter;
    std::size_t cut;
    FlashState flash;
  };
  const std::vector<Row> rows = {
      {"chunk 1 refused", 1, 0, 0, FlashState::kUntouched},
      {"chunk 2 refused", 2, 0, 1000, FlashState::kPart},
      {"chunk 3 refused", 3, 0, 2000, FlashState::kPart},
      {"silent after chunk 1", 0, 1, 1000, FlashState::kPart},
      {"silent after chunk 2", 0, 2, 2000, FlashState::kPart},
  };
  const std::vector<std::uint8_t> image = NewImage(2500);  // chunks of 1000, 1000 and 500
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    UpgradeRig fresh;
    fresh.LogIn([&](sim::BridgeSettings& s) {
      s.uploadChunkSize = 1000;
      s.faults.muteAfterImageChunk = row.muteAfter;
    });
    const Bytes installed = fresh.bridges.bridge(0).flashImage();
    const std::vector<std::uint8_t> before(installed.begin(), installed.end());
    UpgradeHooks hooks;
    hooks.stop = [&] {  // the refusal is armed again before each attempt
      fresh.bridges.bridge(0).faults().refuseImageChunk = row.refuse;
      return false;
    };
    const UpgradeOutcome outcome = RunUpgrade(fresh.channel, image, hooks);
    ASSERT_FALSE(outcome.ok);
    ASSERT_EQ(outcome.attempts.size(), 4u);
    EXPECT_EQ(outcome.imageSize, image.size());
    ASSERT_NE(outcome.FurthestFailure(), nullptr);
    EXPECT_EQ(outcome.FurthestFailure()->failedOffset, row.cut);
    EXPECT_EQ(outcome.ProgrammedBytes(), row.cut);
    EXPECT_EQ(outcome.Flash(), row.flash);
    if (row.muteAfter != 0) {
      EXPECT_EQ(outcome.attempts.back().transfer.failedOffset, 0u);
    }

    const Bytes flash = fresh.bridges.bridge(0).flashImage();
    if (row.flash == FlashState::kUntouched) {
      EXPECT_TRUE(std::equal(before.begin(), before.end(), flash.begin(), flash.end()));
      continue;
    }
    ASSERT_GE(flash.size(), row.cut);
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(row.cut),
                           flash.begin()));
    EXPECT_FALSE(std::equal(image.begin(), image.end(), flash.begin()));
    ImageHeader header;
    header.Assign(flash.first(ImageHeader::kSize));
    EXPECT_EQ(header.firmwareVersion(), "9.9.9");
  }
}

// Without an acknowledged chunk the flash is untouched, unless the program command of the first
// chunk went out and its answer never came: then the bridge may have programmed it.
TEST(UpgradeOutcomeTest, UnansweredProgramOfTheFirstChunkMayHaveChangedTheFlash) {
  const auto failing = [](TransferStep step, RequestOutcome::Kind kind) {
    UpgradeAttempt attempt;
    attempt.transfer.failedStep = step;
    attempt.transfer.request = RequestOutcome::Of(kind);
    return attempt;
  };
  using Kind = RequestOutcome::Kind;
  UpgradeOutcome outcome;
  outcome.attempts = {failing(TransferStep::kWrite, Kind::kNoReply),
                      failing(TransferStep::kProgram, Kind::kBridgeStatus)};
  EXPECT_EQ(outcome.Flash(), FlashState::kUntouched);
  outcome.attempts.push_back(failing(TransferStep::kProgram, Kind::kNoReply));
  EXPECT_EQ(outcome.Flash(), FlashState::kMaybePart);
  EXPECT_EQ(outcome.FurthestFailure(), &outcome.attempts[0].transfer);  // the first of equals
  outcome.ok = true;
  EXPECT_EQ(outcome.Flash(), FlashState::kUntouched);
  EXPECT_EQ(outcome.ProgrammedBytes(), 0u);
}

TEST_F(FirmwareUpgradeTest, UpgradeRestartOnceThenTheImage) {
  LogIn([](sim::BridgeSettings& s) { s.upgradeRestart = sim::UpgradeRestartNeed::kOnce; });
  const std::vector<std::uint8_t> image = NewImage(600);
  const UpgradeOutcome outcome = Upgrade(image);
  EXPECT_TRUE(outcome.ok);
  ASSERT_EQ(outcome.attempts.size(), 2u);
  EXPECT_EQ(outcome.attempts[0].kind, UpgradeAttempt::Kind::kRestart);
  EXPECT_TRUE(outcome.attempts[0].relogin.ok());
  EXPECT_EQ(waits, std::vector<Millis>{Millis{500}});
  EXPECT_FALSE(SentCommands(CommandOpcode::kUpgradeRestart).empty());
  EXPECT_EQ(progress, (std::vector<int>{3, 3, 100, 0}));
  EXPECT_TRUE(FlashHolds(image));
}

TEST_F(FirmwareUpgradeTest, UpgradeRestartAlwaysSendsNoImage) {
  LogIn([](sim::BridgeSettings& s) { s.upgradeRestart = sim::UpgradeRestartNeed::kAlways; });
  const UpgradeOutcome outcome = Upgrade(NewImage(600));
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.RestartAttempts(), 4);
  EXPECT_EQ(waits.size(), 4u);
  EXPECT_EQ(progress, (std::vector<int>{3, 3, 3, 3}));  // stays at 3 after a restart attempt
  EXPECT_TRUE(SentCommands(CommandOpcode::kWriteMemory).empty());
  EXPECT_TRUE(SentCommands(CommandOpcode::kProgramImage).empty());
}

TEST_F(FirmwareUpgradeTest, StopEndsBeforeTheNextAttempt) {
  LogIn([](sim::BridgeSettings& s) { s.faults.refuseImageChunk = 1; });
  int asked = 0;
  UpgradeHooks hooks;
  hooks.stop = [&] { return ++asked > 1; };
  const UpgradeOutcome outcome = RunUpgrade(channel, NewImage(600), hooks);
  EXPECT_FALSE(outcome.ok);
  EXPECT_TRUE(outcome.stopped);
  EXPECT_EQ(outcome.attempts.size(), 1u);
}

class ImageFileLoadTest : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, Bytes bytes) {
    std::filesystem::create_directories(dir_);
    const std::filesystem::path path = dir_ / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }
  std::filesystem::path dir_ =
      std::filesystem::temp_directory_path() /
      ("kx-image-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
       ::testing::UnitTest::GetInstance()->current_test_info()->name());
};

TEST_F(ImageFileLoadTest, VerdictsOnTheCopyRead) {
  const std::vector<std::uint8_t> good = NewImage(1000);
  std::vector<std::uint8_t> truncated = good;
  truncated.resize(900);  // yields fewer bytes than its header says
  struct Row {
    std::string name;
    std::string path;
    std::uint32_t max;
    ImageCheck verdict;
  };
  const std::vector<Row> rows = {
      {"valid", Write("good.bin", good), 1000, ImageCheck::kValid},
      {"one byte over the maximum", Write("good2.bin", good), 999, ImageCheck::kTooLarge},
      {"shorter than its header says", Write("short.bin", truncated), 1000,
       ImageCheck::kSizeMismatch},
      {"missing", (dir_ / "missing.bin").string(), 1000, ImageCheck::kCannotOpen},
      {"a folder", dir_.string(), 1000, ImageCheck::kCannotOpen},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const LoadedImage image = LoadImageFile(row.path, row.max);
    EXPECT_EQ(image.verdict, row.verdict);
    EXPECT_EQ(image.bytes.empty(), row.verdict != ImageCheck::kValid);
  }
  EXPECT_EQ(LoadImageFile(rows[0].path, 1000).bytes, good);
}

TEST_F(ImageFileLoadTest, WhatIsSentIsWhatWasChecked) {
  const std::vector<std::uint8_t> good = NewImage(2000);
  const std::string path = Write("image.bin", good);
  const LoadedImage image = LoadImageFile(path, 4096);
  ASSERT_TRUE(image.valid());
  // The file changes after the check; the copy in memory does not.
  std::vector<std::uint8_t> other = NewImage(2000);
  std::fill(other.begin() + 500, other.end(), std::uint8_t{0x5A});
  Write("image.bin", other);
  EXPECT_EQ(image.bytes, good);
  EXPECT_EQ(image.header.firmwareVersion(), "9.9.9");
}

}  // namespace
}  // namespace kx
