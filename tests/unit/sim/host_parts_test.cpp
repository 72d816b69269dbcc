// What kx520-sim builds around the model: the message log, the state folder and the rack.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "device/command_layout.h"
#include "device/config_crc.h"
#include "protocol/bridge_status.h"
#include "protocol/codec.h"
#include "protocol/product_identity.h"
#include "sim/bridge_messages.h"
#include "sim/bridge_rack.h"
#include "sim/factory_defaults.h"
#include "sim/frame_log.h"
#include "sim/memory_map.h"
#include "sim/state_store.h"
#include "support/alloc/counting_new.h"

namespace kx::sim {
namespace {

constexpr MacAddress kUtility{0x00, 0x1b, 0x21, 0x01, 0x02, 0x03};
// These are the same bytes as in the state file names 024b58353201 further down.
constexpr MacAddress kBridge{0x02, 0x4b, 0x58, 0x35, 0x32, 0x01};

// Builds a frame from the utility to the bridge. The buffer holds the largest Ethernet payload,
// and just the n bytes that were encoded go into the frame.
template <typename Body>
std::vector<std::uint8_t> Frame(std::uint16_t transaction, const Body& body) {
  std::array<std::uint8_t, 1500> message{};
  const std::size_t n = EncodeMessage(message, ProtocolSettings{}, transaction, body);
  return FrameMessage(kBridge, kUtility, Bytes(message).first(n));
}

// The payload is a 16-byte command header followed by 512 bytes of data. The opcode is at offset
// 0, the address at 4 and the length at 8, both little-endian.
TEST(FrameLog, UtilityRequestShowsTheDecodedCommand) {
  std::vector<std::uint8_t> payload(16 + 512, 0);
  payload[0] = 2;
  StoreLe32(payload.data() + 4, 0x0001F200);
  StoreLe32(payload.data() + 8, 512);
  const auto j = DescribeFrame(Frame(77, UtilityRequest{3, payload}), FrameDirection::kReceived);
  // For a received frame the peer is the source address.
  EXPECT_EQ(j["peer"], "00:1b:21:01:02:03");
  EXPECT_EQ(j["type"], 20);
  EXPECT_EQ(j["txid"], 77);
  EXPECT_EQ(j["valid"], true);
  EXPECT_EQ(j["index"], 3);
  EXPECT_EQ(j["command"]["name"], "WriteMemory");
  EXPECT_EQ(j["command"]["address"], 0x0001F200);
  // This is the length stated in the command header, while "data" below counts the bytes that
  // really follow it. They agree here but come from different places.
  EXPECT_EQ(j["command"]["length"], 512);
  EXPECT_EQ(j["command"]["data"], 512);
}

TEST(FrameLog, ConnectRequestShowsTheUserButNeverThePassword) {
  ConnectionMessage m;
  m.subType = 1;
  m.userName = "user";
  m.password = "hunter2";
  const std::string line = LogLine("t", 1.5, "KX520-1", Frame(5, m), FrameDirection::kReceived);
  const auto j = nlohmann::json::parse(line);
  EXPECT_EQ(j["dir"], "rx");
  EXPECT_EQ(j["bridge"], "KX520-1");
  EXPECT_EQ(j["subtype"], 1);
  EXPECT_EQ(j["user"], "user");
  // The whole line is searched rather than one field, so the password cannot slip through under
  // another key.
  EXPECT_EQ(line.find("hunter2"), std::string::npos);
}

TEST(FrameLog, ReplyAndDamagedOrForeignFrames) {
  std::array<std::uint8_t, 1500> message{};
  std::vector<std::uint8_t> data(16 + 964, 0);
  // The length field counts the 16-byte header as well: 16 + 964 = 980.
  StoreLe32(data.data() + 8, 980);
  const std::size_t n = EncodeUtilityReply(message, 9, 2, 0, data);
  auto frame = FrameMessage(kUtility, kBridge, Bytes(message).first(n));
  auto j = DescribeFrame(frame, FrameDirection::kSent);
  EXPECT_EQ(j["peer"], "00:1b:21:01:02:03");  // the destination of what is sent
  EXPECT_EQ(j["length"], 980);
  EXPECT_EQ(j["reply_length"], 980);

  // Flips a bit in the last byte of the message, so the checksum no longer fits. The type can
  // still be read and is logged, but fields of the body such as the status are left out.
  frame[14 + n - 1] ^= 1;
  j = DescribeFrame(frame, FrameDirection::kSent);
  EXPECT_EQ(j["valid"], false);
  EXPECT_EQ(j["type"], 21);
  EXPECT_FALSE(j.contains("status"));

  // 13 bytes are one short of an Ethernet header. The 20 zero bytes below have a full header but
  // no message of this protocol. Both are described as not valid instead of being read past their
  // end.
  EXPECT_EQ(DescribeFrame(std::vector<std::uint8_t>(13, 0), FrameDirection::kSent)["valid"], false);
  EXPECT_EQ(DescribeFrame(std::vector<std::uint8_t>(20, 0), FrameDirection::kSent)["valid"], false);
}

TEST(FrameLog, TextsThatAreNotUtf8AreReplacedNotThrownOn) {
  std::array<std::uint8_t, 1500> message{};
  // Byte 0xE9 would need continuation bytes after it and 0xFF never occurs in UTF-8. The JSON
  // library throws by default when it writes such text, so it has to be replaced beforehand.
  const std::string name = "caf\xe9\xff";
  const std::size_t n = EncodeDiscoveryAnswer(message, 1, {kBridgeVendor, "p", "b", name, kBridge});
  const auto frame = FrameMessage(kUtility, kBridge, Bytes(message).first(n));
  // The label of the bridge is damaged too, since it reaches the line by another way than the
  // texts in the frame.
  const std::string line = LogLine("t", 0, "b\xff", frame, FrameDirection::kSent);
  EXPECT_NO_THROW(nlohmann::json::parse(line));
}

class StateStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run at the same time out of each other's folders.
    dir = std::filesystem::temp_directory_path() /
          ("kx-sim-state-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier, broken-off run may have left. The folder is not created here, so
    // saving has to cope with its absence.
    std::filesystem::remove_all(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Puts arbitrary bytes where LoadState looks, replacing an existing file. The stream is a
  // temporary, so the file is closed and complete when the statement ends.
  void WriteRaw(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }

  std::filesystem::path dir;
  BridgeSettings settings = DefaultBridgeSettings(1);
};

TEST_F(StateStoreTest, WhatIsSavedLoadsBackUnderTheIdentity) {
  DeviceConfig config = FactoryConfig(settings);
  config.set_bridgeName("Saved");
  // The crc has to be stamped after the last change to the config, because loading ignores a
  // config whose crc does not match.
  StampConfigCrc(config);
  const auto image = BuildImage(5000, "7.0", "d", "t", kBridgeVendor, "p");
  std::string error;
  // Neither the folder nor its parent exists yet, so SaveState has to create both.
  ASSERT_TRUE(SaveState(dir / "nested", settings.identity, config, image, error)) << error;

  std::vector<std::string> warnings;
  const StoredState state = LoadState(dir / "nested", settings.identity, kImageMaxSize, warnings);
  EXPECT_TRUE(warnings.empty());
  ASSERT_TRUE(state.config);
  EXPECT_EQ(*state.config, config);
  ASSERT_TRUE(state.image);
  EXPECT_EQ(*state.image, image);

  // Files are found by identity. Another identity gets nothing, and without a warning, because a
  // bridge with no saved state is a normal case.
  const StoredState other =
      LoadState(dir / "nested", MacAddress{2, 0, 0, 0, 0, 9}, kImageMaxSize, warnings);
  EXPECT_FALSE(other.config);
  EXPECT_FALSE(other.image);
  EXPECT_TRUE(warnings.empty());
}

// Unusable files do not stop the load: each yields an empty part of the state and one warning. The
// first round has a config with a stale crc and an image of zeros, the second a config of 4097
// bytes and an image above the given limit.
TEST_F(StateStoreTest, FilesThatCannotBeUsedAreIgnoredWithAWarning) {
  DeviceConfig config = FactoryConfig(settings);
  config.set_bridgeName("Tampered");  // crc no longer matches
  const std::vector<std::uint8_t> raw(config.bytes().begin(), config.bytes().end());
  WriteRaw("024b58353201.config", raw);
  WriteRaw("024b58353201.image", std::vector<std::uint8_t>(423, 0));
  std::vector<std::string> warnings;
  StoredState state = LoadState(dir, settings.identity, kImageMaxSize, warnings);
  EXPECT_FALSE(state.config);
  EXPECT_FALSE(state.image);
  EXPECT_EQ(warnings.size(), 2u);

  WriteRaw("024b58353201.config", std::vector<std::uint8_t>(4097, 0));
  WriteRaw("024b58353201.image", std::vector<std::uint8_t>(2000, 0));
  // Without this the count below would not belong to the second load alone.
  warnings.clear();
  // The limit is lowered to 1000 bytes, so the image of 2000 is too large.
  state = LoadState(dir, settings.identity, 1000, warnings);
  EXPECT_FALSE(state.config);
  EXPECT_FALSE(state.image);
  EXPECT_EQ(warnings.size(), 2u);
}

// Bridge 0 hears the request first but answers 50 ms later, so bridge 1 leaves ahead of it. Time
// is passed in with each call, so nothing here really waits.
TEST(BridgeRack, DelayedFramesLeaveInTimeOrder) {
  const TimePoint t0{std::chrono::hours(1)};
  BridgeRack rack;
  BridgeSettings slow = DefaultBridgeSettings(1);
  slow.faults.delay = Millis(50);
  rack.Add(BridgeModel(slow, t0));
  rack.Add(BridgeModel(DefaultBridgeSettings(2), t0));

  // A request without filters matches both bridges.
  DiscoveryRequest request;
  std::array<std::uint8_t, 1500> message{};
  const std::size_t n = EncodeMessage(message, ProtocolSettings{}, 1, request);
  const MacAddress broadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  rack.Hear(t0, FrameMessage(broadcast, kUtility, Bytes(message).first(n)));

  std::vector<RackFrame> out = rack.TakeDue(t0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bridge, 1u);
  ASSERT_TRUE(rack.NextWake());
  EXPECT_EQ(*rack.NextWake(), t0 + Millis(50));
  // One millisecond early yields nothing, so a frame is never handed out before its time.
  EXPECT_TRUE(rack.TakeDue(t0 + Millis(49)).empty());
  out = rack.TakeDue(t0 + Millis(50));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bridge, 0u);
  // With both answers gone and no connection open there are no probes to wait for, so the rack has
  // no reason to wake.
  EXPECT_FALSE(rack.NextWake());
}

TEST(BridgeRack, ServingWritesThroughSendDueAllocatesNothingPerRequest) {
  const TimePoint t0{std::chrono::hours(1)};
  BridgeRack rack;
  rack.Add(BridgeModel(DefaultBridgeSettings(1), t0));
  std::vector<std::vector<std::uint8_t>> sent;
  // Copies the frame so that it can be read after SendDue has returned. This allocates, which is
  // fine before the measured part.
  const auto keep = [&sent](std::size_t, Bytes frame) {
    sent.emplace_back(frame.begin(), frame.end());
  };
  rack.Hear(t0, Frame(1, ConnectionMessage{.subType = kSubTypeConnectRequest,
                                           .status = 0,
                                           .connectionIndex = 0,
                                           .userName = kLoginUserName,
                                           .password = "admin"}));
  rack.SendDue(t0, keep);
  ASSERT_EQ(sent.size(), 1u);
  MessageHeader header;
  Bytes body;
  ASSERT_TRUE(ValidateMessage(Bytes(sent[0]).subspan(kEthernetHeaderSize), header, body));
  // The status is at offset 2 of the body and the connection index at 4, so six bytes must be
  // there before they are read.
  ASSERT_GE(body.size(), 6u);
  ASSERT_EQ(LoadBe16(body.data() + 2), kStatusOk);
  const std::uint16_t index = LoadBe16(body.data() + 4);

  // Write requests for successive pieces of the upload area, each with its own transaction id.
  std::array<std::uint8_t, command::kHeaderSize + command::kMaxPiece> payload{};
  payload[command::kOpcodeOffset] = static_cast<std::uint8_t>(CommandOpcode::kWriteMemory);
  StoreLe32(payload.data() + command::kLengthOffset, command::kMaxPiece);
  // The requests are all built in advance, so that their own memory does not show up in the
  // measured loop.
  std::vector<std::vector<std::uint8_t>> requests;
  for (std::uint16_t i = 0; i < 200; ++i) {
    // The address wraps after 32 pieces and so stays within one stretch of the upload area:
    // request 33 writes to the second piece again.
    StoreLe32(payload.data() + command::kAddressOffset,
              kUploadAddress + (i % 32U) * std::uint32_t{command::kMaxPiece});
    // Ids run from 2 to 201, as the login used 1. A repeated id would get the kept reply and not
    // exercise a write.
    requests.push_back(Frame(static_cast<std::uint16_t>(2 + i),
                             UtilityRequest{.connectionIndex = index, .payload = payload}));
  }
  std::size_t answered = 0;
  // Checks and counts without storing anything, because it also runs inside the measured loop.
  const auto count = [&answered](std::size_t, Bytes frame) {
    MessageHeader h;
    Bytes b;
    if (ValidateMessage(frame.subspan(kEthernetHeaderSize), h, b) && b.size() >= 4 &&
        LoadBe16(b.data() + 2) == kStatusOk) {
      ++answered;
    }
  };
  // Ten requests let the buffers grow to their working size; the remaining 190 must then manage
  // without new memory.
  for (std::size_t i = 0; i < 10; ++i) {  // the buffers come into being
    rack.Hear(t0, requests[i]);
    rack.SendDue(t0, count);
  }
  const long before = testing::TotalAllocations();
  for (std::size_t i = 10; i < requests.size(); ++i) {
    rack.Hear(t0, requests[i]);
    rack.SendDue(t0, count);
  }
  EXPECT_EQ(testing::TotalAllocations() - before, 0);
  // Each of the 200 writes was answered with success, so the zero above does not come from
  // requests that were ignored.
  EXPECT_EQ(answered, requests.size());
}

}  // namespace
}  // namespace kx::sim
