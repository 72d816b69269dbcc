// A device command takes only the reply that answers it. Another station on the segment hears
// every request to the bridge and answers first, from the bridge's address and with the current
// transaction id, with a genuine reply of the bridge to some other command; the channel must wait
// for the bridge's own answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "device/command_channel.h"
#include "support/scripted_peer.h"
#include "support/sim/logged_in_channel.h"

namespace kx {
namespace {

// The bridge's frames leave this much after what they answer, so the forger, which answers at
// once, is always first.
constexpr Millis kBridgeDelay{5};
constexpr MacAddress kForgerMac{0x02, 0x66, 0x00, 0x00, 0x00, 0x01};

// A utility reply body split into its parts: index, status, the device reply payload.
struct ReplyBody {
  std::uint16_t index = 0;
  std::uint16_t status = 0;
  ByteVector payload;

  static ReplyBody Of(const ByteVector& body) {
    ReplyBody r;
    r.index = LoadBe16(&body[0]);
    r.status = LoadBe16(&body[2]);
    r.payload.assign(body.begin() + 6, body.end());
    return r;
  }
  ByteVector Encode() const { return ScriptedPeer::UtilityReplyBody(index, status, payload); }
  std::uint32_t Address() const { return LoadLe32(&payload[command::kAddressOffset]); }
  void SetAddress(std::uint32_t v) { Put32(command::kAddressOffset, v); }
  std::uint32_t LengthField() const { return LoadLe32(&payload[command::kLengthOffset]); }
  void SetLengthField(std::uint32_t v) { Put32(command::kLengthOffset, v); }
  // Writes v little-endian at `offset` of the payload, which holds at least a whole header.
  void Put32(std::size_t offset, std::uint32_t v) {
    if (payload.size() < offset + 4) {
      ADD_FAILURE() << "a reply payload without a whole header";
      return;
    }
    StoreLe32(payload.data() + offset, v);
  }
  // Data bytes added (n > 0) or taken away at the end, with the length field to match.
  void ResizeData(int n) {
    payload.resize(static_cast<std::size_t>(static_cast<int>(payload.size()) + n), 0xA5);
    SetLengthField(static_cast<std::uint32_t>(payload.size()));
  }
};

class ReplyEchoTest : public ::testing::Test, protected LoggedInChannel {
 protected:
  using Forge = std::function<std::optional<ByteVector>(const ScriptedPeer::Heard& request)>;

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LogIn([](sim::BridgeSettings& s) { s.faults.delay = kBridgeDelay; }));
    forger.OnMessage([this](const ScriptedPeer::Heard& m) { OnHeard(m); });
    // A configuration block whose pieces all differ, so that one piece taken for another shows.
    block.resize(DeviceConfig::kSize);
    for (std::size_t i = 0; i < block.size(); ++i)
      block[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9) * 0x35);
    ASSERT_TRUE(channel.WriteDeviceMemory(block, ConfigAddress()));
  }

  // The forger keeps every genuine reply of the bridge, and answers each request to the bridge at
  // once with the body `forge` makes of it (none when it gives nothing).
  void OnHeard(const ScriptedPeer::Heard& m) {
    const MacAddress bridge = bridges.mac(0);
    if (m.source == bridge && m.header.type == kTypeUtilityReply) {
      genuine.push_back(m.body);
      return;
    }
    if (m.destination != bridge || m.header.type != kTypeUtilityRequest || !forge) return;
    const std::optional<ByteVector> body = forge(m);
    if (!body) return;
    ++forgeries;
    forger.SendRaw(BuildFrame(m.source, bridge, m.header.transactionId, kTypeUtilityReply, *body));
  }

  std::uint32_t ConfigAddress() { return bridges.bridge(0).Info().configAddress(); }

  ScriptedPeer forger{segment, kForgerMac, /*promiscuous=*/true};
  Forge forge;
  std::vector<ByteVector> genuine;
  int forgeries = 0;
  ByteVector block;
};

TEST_F(ReplyEchoTest, LoadDeviceRecordsReadsTheBridgeWhileEveryRequestGetsTheLastReplyFirst) {
  ASSERT_TRUE(channel.SendCommand(CommandOpcode::kGetLinkStatus, 0, 16));
  // GetInfo is answered first with the link status, the 424-byte read with DeviceInfo, and each
  // piece of the block with the piece before it, all as the bridge sent them.
  forge = [this](const ScriptedPeer::Heard&) { return genuine.back(); };
  segment.ClearSent();
  ASSERT_TRUE(channel.LoadDeviceRecords());

  EXPECT_EQ(forgeries, 10);
  EXPECT_EQ(SentCommands().size(), 10U);  // each taken in the wait of its first try
  const sim::BridgeModel& bridge = bridges.bridge(0);
  EXPECT_EQ(channel.Info(), bridge.Info());
  EXPECT_EQ(channel.Status(), bridge.RunningHeader());
  EXPECT_EQ(channel.Config(), bridge.workingConfig());
  const Bytes loaded = channel.Config().bytes();
  EXPECT_TRUE(std::equal(block.begin(), block.end(), loaded.begin()));
}

TEST_F(ReplyEchoTest, AReadIgnoresEveryReplyThatDoesNotAnswerItsPiece) {
  const std::uint32_t address = ConfigAddress() + 2 * command::kMaxPiece;
  const std::uint32_t next = address + command::kMaxPiece;
  std::vector<std::uint8_t> piece(command::kMaxPiece);
  ASSERT_TRUE(channel.ReadDeviceMemory(piece, next));
  // Each forgery starts from the bridge's reply to the next piece with this piece's address, and
  // differs from a real answer to this piece in one thing. Taken, it puts the next piece's bytes
  // (or the ReplyArea's stale ones) into this piece.
  ReplyBody base = ReplyBody::Of(genuine.back());
  base.SetAddress(address);

  struct Case {
    const char* what;
    std::function<void(ReplyBody&)> change;
    std::optional<std::uint16_t> refusal;  // the forgery is taken: the read fails with this
  };
  const auto set_opcode = [](CommandOpcode op) {
    return
        [op](ReplyBody& r) { r.payload[command::kOpcodeOffset] = static_cast<std::uint8_t>(op); };
  };
  const Case cases[] = {
      {"the reply to the next piece", [&](ReplyBody& r) { r.SetAddress(next); }, {}},
      {"another opcode", set_opcode(CommandOpcode::kGetLinkStatus), {}},
      {"the WriteMemory opcode", set_opcode(CommandOpcode::kWriteMemory), {}},
      {"another address", [](ReplyBody& r) { r.SetAddress(r.Address() + 1); }, {}},
      {"length field one more", [](ReplyBody& r) { r.SetLengthField(r.LengthField() + 1); }, {}},
      {"length field one less", [](ReplyBody& r) { r.SetLengthField(r.LengthField() - 1); }, {}},
      {"payload one byte short of its length field",
       [](ReplyBody& r) { r.payload.pop_back(); },
       {}},
      {"one data byte short", [](ReplyBody& r) { r.ResizeData(-1); }, {}},
      {"one data byte more", [](ReplyBody& r) { r.ResizeData(1); }, {}},
      {"the head alone", [](ReplyBody& r) { r.ResizeData(-512); }, {}},
      {"shorter than a head", [](ReplyBody& r) { r.payload.resize(12); }, {}},
      {"no payload, status 0", [](ReplyBody& r) { r.payload.clear(); }, {}},
      {"a refusal with another address",
       [](ReplyBody& r) {
         r.status = kStatusBadAddress;
         r.ResizeData(-512);
         r.SetAddress(0);
       },
       {}},
      // A status without any payload is still an answer.
      {"a refusal with no payload",
       [](ReplyBody& r) {
         r.status = kStatusBadAddress;
         r.payload.clear();
       },
       kStatusBadAddress},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The ReplyArea holds the next piece, so stale bytes taken for an answer would show.
    forge = {};
    ASSERT_TRUE(channel.ReadDeviceMemory(piece, next));
    ReplyBody forged = base;
    c.change(forged);
    forge = [&forged](const ScriptedPeer::Heard&) { return forged.Encode(); };
    forgeries = 0;
    segment.ClearSent();
    std::fill(piece.begin(), piece.end(), std::uint8_t{0});

    const RequestOutcome outcome = channel.ReadDeviceMemory(piece, address);
    EXPECT_EQ(forgeries, 1);
    EXPECT_EQ(SentCommands().size(), 1U);  // the bridge's answer came in the same wait
    if (c.refusal) {
      EXPECT_TRUE(outcome.IsBridgeStatus(*c.refusal));
      continue;
    }
    ASSERT_TRUE(outcome.ok());
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(),
                           block.begin() + static_cast<std::ptrdiff_t>(2 * command::kMaxPiece)));
  }
}

TEST_F(ReplyEchoTest, EachCommandTakesOnlyTheDataItAsksFor) {
  std::vector<std::uint8_t> bytes(4, 0x3C);
  struct Case {
    const char* what;
    std::function<RequestOutcome()> run;
    int dataChange;  // of the forged copy of the bridge's answer, the length field to match
  };
  const auto send = [this](CommandOpcode op) {
    return [this, op] { return channel.SendCommand(op, 0, 16); };
  };
  const Case cases[] = {
      {"GetInfo short of DeviceInfo", send(CommandOpcode::kGetInfo), -1},
      {"GetLinkStatus short of LinkStatus", send(CommandOpcode::kGetLinkStatus), -1},
      {"SiteSurvey short of the list", send(CommandOpcode::kSiteSurvey), -1},
      {"SiteSurvey with a part of the list", send(CommandOpcode::kSiteSurvey), -900},
      {"WriteMemory with data", [&] { return channel.WriteDeviceMemory(bytes, ConfigAddress()); },
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forge = {};
    ASSERT_TRUE(c.run());
    const std::uint32_t expected = channel.ReplyLength();
    ReplyBody forged = ReplyBody::Of(genuine.back());
    forged.ResizeData(c.dataChange);
    forge = [&forged](const ScriptedPeer::Heard&) { return forged.Encode(); };
    forgeries = 0;
    segment.ClearSent();

    ASSERT_TRUE(c.run());
    EXPECT_EQ(forgeries, 1);
    EXPECT_EQ(SentCommands().size(), 1U);
    EXPECT_EQ(channel.ReplyLength(), expected);
  }
}

}  // namespace
}  // namespace kx
