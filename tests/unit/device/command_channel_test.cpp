// The device command channel against a simulated bridge on the virtual segment.
#include "device/command_channel.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "device/config_crc.h"
#include "link/adapter.h"
#include "link/virtual_segment.h"
#include "protocol/request_engine.h"
#include "support/sim/logged_in_channel.h"
#include "support/sim/simulated_bridges.h"
#include "support/virtual_wait_host.h"

namespace kx {
namespace {

// One device command as the utility put it on the wire.
struct WireCommand {
  std::uint8_t opcode = 0;
  std::uint32_t address = 0;
  std::uint32_t length = 0;
  std::vector<std::uint8_t> payload;
};

class CommandChannelTest : public ::testing::Test, protected LoggedInChannel {
 protected:
  void SetUp() override {
    session.refresh = [this] { ++refreshes; };
    ASSERT_NO_FATAL_FAILURE(LogIn({}, /*loadRecords=*/false));
  }

  // The device commands the utility sent since the last ClearSent, in order.
  std::vector<WireCommand> Sent() const {
    std::vector<WireCommand> commands;
    for (const VirtualSegment::SentFrame& frame : segment.sent()) {
      if (frame.from != station.id() || frame.bytes.size() < kEthernetHeaderSize) continue;
      MessageHeader header;
      Bytes body;
      if (!ValidateMessage(Bytes(frame.bytes).subspan(kEthernetHeaderSize), header, body) ||
          header.type != kTypeUtilityRequest || body.size() < 4 + command::kHeaderSize) {
        continue;
      }
      const Bytes payload = body.subspan(4, LoadBe16(body.data() + 2));
      commands.push_back({payload[0], LoadLe32(payload.data() + 4), LoadLe32(payload.data() + 8),
                          std::vector<std::uint8_t>(payload.begin(), payload.end())});
    }
    return commands;
  }

  // The connect requests the utility sent since the last ClearSent.
  int ConnectRequests() const {
    int count = 0;
    for (const VirtualSegment::SentFrame& frame : segment.sent()) {
      MessageHeader header;
      Bytes body;
      if (frame.from == station.id() && frame.bytes.size() >= kEthernetHeaderSize &&
          ValidateMessage(Bytes(frame.bytes).subspan(kEthernetHeaderSize), header, body) &&
          header.type == kTypeConnection) {
        ++count;
      }
    }
    return count;
  }

  int refreshes = 0;
};

TEST_F(CommandChannelTest, MemoryMovesInPiecesOfAtMost512Bytes) {
  const std::uint32_t base = bridges.bridge(0).Info().configAddress();
  const struct {
    std::size_t length;
    std::vector<std::uint32_t> pieces;
  } cases[] = {{0, {}}, {512, {512}}, {513, {512, 1}}, {4096, std::vector<std::uint32_t>(8, 512)}};
  for (const auto& c : cases) {
    std::vector<std::uint8_t> read(c.length, 0xEE);
    segment.ClearSent();
    ASSERT_TRUE(channel.ReadDeviceMemory(read, base)) << c.length;
    std::vector<WireCommand> sent = Sent();
    ASSERT_EQ(sent.size(), c.pieces.size()) << c.length;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].opcode, 1);
      EXPECT_EQ(sent[i].address, base + 512 * i);
      EXPECT_EQ(sent[i].length, c.pieces[i]);
      EXPECT_EQ(sent[i].payload.size(), command::kHeaderSize);
    }
    const Bytes block = bridges.bridge(0).workingConfig().bytes();
    EXPECT_TRUE(std::equal(read.begin(), read.end(), block.begin())) << c.length;

    // Writing the same bytes back: the same pieces, each carrying its data.
    segment.ClearSent();
    ASSERT_TRUE(channel.WriteDeviceMemory(read, base)) << c.length;
    sent = Sent();
    ASSERT_EQ(sent.size(), c.pieces.size()) << c.length;
    std::size_t offset = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].opcode, 2);
      EXPECT_EQ(sent[i].length, c.pieces[i]);
      ASSERT_EQ(sent[i].payload.size(), command::kHeaderSize + c.pieces[i]);
      EXPECT_TRUE(std::equal(sent[i].payload.begin() + command::kHeaderSize, sent[i].payload.end(),
                             read.begin() + static_cast<std::ptrdiff_t>(offset)))
          << c.length << " piece " << i;
      offset += c.pieces[i];
    }
  }
}

TEST_F(CommandChannelTest, LengthFieldIsCarriedByLaterCommands) {
  ASSERT_TRUE(channel.SendCommand(CommandOpcode::kGetLinkStatus, 0, 16));
  ASSERT_TRUE(channel.LoadDeviceRecords());
  ASSERT_TRUE(channel.SendCommand(CommandOpcode::kGetLinkStatus, 0, 16));
  std::vector<std::uint8_t> piece(513);
  ASSERT_TRUE(channel.ReadDeviceMemory(piece, channel.Info().configAddress()));
  ASSERT_TRUE(channel.SendCommand(CommandOpcode::kSiteSurvey, 0, 16));

  const std::vector<WireCommand> sent = Sent();
  // GetLinkStatus, GetInfo, 1 + 8 reads, GetLinkStatus, 2 reads, SiteSurvey.
  ASSERT_EQ(sent.size(), 15U);
  EXPECT_EQ(sent[0].opcode, 224);
  EXPECT_EQ(sent[0].length, 0U);  // nothing has set it since start-up
  EXPECT_EQ(sent[1].opcode, 16);
  EXPECT_EQ(sent[1].length, 0U);
  EXPECT_EQ(sent[2].length, 424U);  // DeviceStatus in one piece
  EXPECT_EQ(sent[11].opcode, 224);
  EXPECT_EQ(sent[11].length, 512U);  // the last piece of the configuration block
  EXPECT_EQ(sent[14].opcode, 225);
  EXPECT_EQ(sent[14].length, 1U);  // the last piece of 513 bytes
  for (const WireCommand& c : sent) {
    // Reserved bytes stay zero.
    EXPECT_EQ(c.payload[1] | c.payload[2] | c.payload[3], 0);
    EXPECT_EQ(c.payload[12] | c.payload[13] | c.payload[14] | c.payload[15], 0);
  }
}

TEST_F(CommandChannelTest, LoadDeviceRecordsReadsTheBridgesRecords) {
  ASSERT_TRUE(channel.LoadDeviceRecords());
  const sim::BridgeModel& bridge = bridges.bridge(0);
  EXPECT_EQ(channel.Info(), bridge.Info());
  EXPECT_EQ(channel.Status(), bridge.RunningHeader());
  EXPECT_EQ(channel.Config(), bridge.workingConfig());
  EXPECT_EQ(channel.Config().bridgeName(), bridge.settings().name);
}

TEST_F(CommandChannelTest, GetInfoRefusedStopsTheLoadAtOnce) {
  // The bridge drops the connection; its answers now carry a refusal status.
  bridges.CloseConnection(0, session.connection);
  segment.RunFor(Millis(10));
  segment.ClearSent();
  EXPECT_TRUE(channel.LoadDeviceRecords().IsBridgeStatus(kStatusNoConnection));
  ASSERT_EQ(Sent().size(), 1U);
  EXPECT_EQ(Sent()[0].opcode, 16);
  EXPECT_EQ(refreshes, 0);  // a refusal is an answer: no address refresh
}

TEST_F(CommandChannelTest, CommitStampsTheCrcWritesTheBlockAndCommits) {
  ASSERT_TRUE(channel.LoadDeviceRecords());
  channel.Config().set_bridgeName("renamed");
  segment.ClearSent();
  ASSERT_TRUE(channel.CommitConfig());

  const std::vector<WireCommand> sent = Sent();
  ASSERT_EQ(sent.size(), 9U);  // 8 pieces and Commit
  std::vector<std::uint8_t> block;
  for (std::size_t i = 0; i < 8; ++i) {
    ASSERT_EQ(sent[i].opcode, 2);
    block.insert(block.end(), sent[i].payload.begin() + 16, sent[i].payload.end());
  }
  EXPECT_EQ(sent[8].opcode, 48);
  ASSERT_EQ(block.size(), 4096U);
  // Bytes 4084..4087 of the block sent: the CRC of bytes 0..4083, least significant byte first.
  const std::uint32_t crc = ConfigCrc(0x5A5A5A5A, Bytes(block).first(4084));
  EXPECT_EQ(LoadLe32(block.data() + 4084), crc);
  EXPECT_EQ(bridges.bridge(0).storedConfig().bridgeName(), "renamed");
}

TEST_F(CommandChannelTest, FailingPieceStopsTheTransferAndNoCommitFollows) {
  ASSERT_TRUE(channel.LoadDeviceRecords());
  // Two pieces: the first lands in the configuration block's last 512 bytes, the second lies
  // beyond it and is refused.
  const std::uint32_t tail = channel.Info().configAddress() + 4096 - 512;
  std::vector<std::uint8_t> data(1024, 0x5C);
  segment.ClearSent();
  EXPECT_TRUE(channel.WriteDeviceMemory(data, tail).IsBridgeStatus(kStatusBadAddress));
  EXPECT_EQ(Sent().size(), 2U);
  EXPECT_EQ(bridges.bridge(0).workingConfig().bytes()[4095], 0x5C);  // the first piece stays

  // A bridge that stops answering: the write fails at its first piece and no Commit is sent.
  bridges.bridge(0).faults().mute = true;
  segment.ClearSent();
  EXPECT_EQ(channel.CommitConfig().kind, RequestOutcome::Kind::kNoReply);
  for (const WireCommand& c : Sent())
    EXPECT_EQ(c.opcode, 2);
  EXPECT_EQ(Sent().size(), 8U);  // one piece: 4 tries, refresh, 4 tries
}

TEST_F(CommandChannelTest, SilenceRefreshesTwiceAndLeavesTheReplyAreaAlone) {
  ASSERT_TRUE(channel.SendCommand(CommandOpcode::kGetLinkStatus, 0, 16));
  const std::vector<std::uint8_t> before(channel.ReplyArea().begin(), channel.ReplyArea().end());
  bridges.bridge(0).faults().mute = true;
  engine.SetWaitTime(700);
  const TimePoint start = clock.Now();

  UtilityReply reply;
  EXPECT_EQ(
      channel.ExchangeWithRefresh(session.connection, channel.RequestArea().first(16), reply).kind,
      RequestOutcome::Kind::kNoReply);
  EXPECT_EQ(refreshes, 2);
  refreshes = 0;
  EXPECT_EQ(channel.SendCommand(CommandOpcode::kGetLinkStatus, 0, 16).kind,
            RequestOutcome::Kind::kNoReply);
  EXPECT_EQ(refreshes, 2);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), channel.ReplyArea().begin()));
  // SendCommand waits 1000 ms per try whatever was set, and puts the caller's wait back.
  EXPECT_EQ(engine.GetWaitTime(), 700);
  EXPECT_GE(clock.Now() - start, Millis(4 * 700 * 2 + 4 * 1000 * 2));
}

// A command started without waiting puts the same commands on the wire, refreshes as often, takes
// as long and leaves the same reply as one that waits; its outcome comes only as the engine's time
// runs.
TEST_F(CommandChannelTest, StartedCommandDoesWhatAWaitingOneDoes) {
  struct Run {
    RequestOutcome::Kind kind{};
    int refreshes = 0;
    TimePoint::duration took{};
    std::vector<std::vector<std::uint8_t>> payloads;
    std::vector<std::uint8_t> reply;
  };
  const auto record = [&](const std::function<RequestOutcome()>& send) {
    segment.ClearSent();
    refreshes = 0;
    const TimePoint start = clock.Now();
    Run run;
    run.kind = send().kind;
    run.refreshes = refreshes;
    run.took = clock.Now() - start;
    for (const WireCommand& command : Sent())
      run.payloads.push_back(command.payload);
    run.reply.assign(channel.ReplyArea().begin(), channel.ReplyArea().end());
    return run;
  };
  for (const bool mute : {false, true}) {
    SCOPED_TRACE(mute ? "silent bridge" : "answering bridge");
    bridges.bridge(0).faults().mute = mute;
    const Run waited =
        record([&] { return channel.SendCommand(CommandOpcode::kGetLinkStatus, 0, 16); });
    const Run started = record([&] {
      std::optional<RequestOutcome> outcome;
      channel.StartCommand(CommandOpcode::kGetLinkStatus, 0, 16,
                           [&](RequestOutcome o) { outcome = o; });
      EXPECT_FALSE(outcome.has_value());
      engine.RunUntilIdle();
      return outcome.value_or(RequestOutcome::Of(RequestOutcome::Kind::kBadIndex));
    });
    EXPECT_EQ(started.kind, waited.kind);
    EXPECT_EQ(started.kind, mute ? RequestOutcome::Kind::kNoReply : RequestOutcome::Kind::kOk);
    EXPECT_EQ(started.refreshes, waited.refreshes);
    EXPECT_EQ(started.payloads, waited.payloads);
    EXPECT_EQ(started.took, waited.took);
    if (!mute) {
      // The link counters move with the time, so only the reply's head is the same.
      EXPECT_TRUE(
          std::equal(waited.reply.begin(), waited.reply.begin() + 16, started.reply.begin()));
    }
  }
}

TEST_F(CommandChannelTest, RepeatCommandSendsFourTimesWithShortWaitsAndSucceeds) {
  const TimePoint start = clock.Now();
  EXPECT_TRUE(channel.RepeatCommand(CommandOpcode::kRestart));
  // The first Restart is carried out; the bridge is silent from then on, so each of the four
  // sends runs two exchanges of four tries and two refreshes.
  EXPECT_EQ(refreshes, 8);
  const std::vector<WireCommand> sent = Sent();
  EXPECT_EQ(sent.size(), 4U * 2 * 4);
  for (const WireCommand& c : sent)
    EXPECT_EQ(c.opcode, 0);
  EXPECT_EQ(bridges.bridge(0).restarts(), 1);
  EXPECT_LT(clock.Now() - start, Millis(200));  // 1 ms waits, never 1000
  EXPECT_EQ(engine.GetWaitTime(), 1000);
}

TEST_F(CommandChannelTest, ReloginStopsAtTheFirstSuccessfulConnect) {
  EXPECT_TRUE(channel.Relogin());
  int connects = 0;
  for (const VirtualSegment::SentFrame& frame : segment.sent()) {
    MessageHeader header;
    Bytes body;
    if (frame.from == station.id() &&
        ValidateMessage(Bytes(frame.bytes).subspan(kEthernetHeaderSize), header, body) &&
        header.type == kTypeConnection) {
      ++connects;
    }
  }
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(channel.Config(), bridges.bridge(0).workingConfig());
  EXPECT_NE(session.connection, 0);
}

TEST_F(CommandChannelTest, ReloginGivesUpAfterFourRefusals) {
  session.password = "wrong";
  segment.ClearSent();
  EXPECT_TRUE(channel.Relogin().IsBridgeStatus(kStatusBadLogin));
  EXPECT_EQ(refreshes, 0);  // refusals are answers
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(ConnectRequests(), 4);

  segment.ClearSent();
  EXPECT_FALSE(channel.Relogin(1).ok());  // a caller may ask for fewer tries
  EXPECT_EQ(ConnectRequests(), 1);

  session.bridgeChosen = false;  // nothing chosen: nothing to log in to
  segment.ClearSent();
  EXPECT_EQ(channel.Relogin().kind, RequestOutcome::Kind::kNoBridge);
  EXPECT_TRUE(segment.sent().empty());
}

// A session that keeps the chosen bridge's address in storage that every refresh replaces, as a
// bridge list does when it rebuilds its entries.
class RebuildingSession final : public ChannelSession {
 public:
  std::uint16_t connection = 0;
  std::unique_ptr<PeerAddress> address;
  PeerAddress movedTo;
  int refreshes = 0;

  std::uint16_t LoginConnection() const override { return connection; }
  void SetLoginConnection(std::uint16_t connectionIndex) override { connection = connectionIndex; }
  std::optional<PeerAddress> SelectedBridgeAddress() const override {
    if (!address) return std::nullopt;
    return *address;
  }
  std::string_view LoginPassword() const override { return "admin"; }
  void RefreshBridgeAddresses() override {
    ++refreshes;
    address = std::make_unique<PeerAddress>(movedTo);  // the old storage is freed here
  }
};

TEST_F(CommandChannelTest, ConnectRetryReadsTheAddressAgainAfterTheRefreshRebuiltItsStorage) {
  RebuildingSession moving;
  moving.address = std::make_unique<PeerAddress>(PeerAddress::FromMac({0x02, 0, 0, 0, 0, 0x99}));
  moving.movedTo = PeerAddress::FromMac(bridges.mac(0));
  CommandChannel other(engine, moving);
  std::uint16_t connection = 0;
  // The first attempt goes unanswered (nothing at the old address); the retry must reach the
  // bridge at the address the refresh put in the new storage.
  EXPECT_TRUE(other.ConnectWithRefresh(kLoginUserName, "admin", connection).ok());
  EXPECT_EQ(moving.refreshes, 1);
  EXPECT_NE(connection, 0);
  EXPECT_EQ(bridges.bridge(0).Connections().size(), 2U);  // the fixture's and this one

  moving.address.reset();  // nothing chosen: nothing to connect to
  segment.ClearSent();
  EXPECT_EQ(other.ConnectWithRefresh(kLoginUserName, "admin", connection).kind,
            RequestOutcome::Kind::kNoBridge);
  EXPECT_TRUE(segment.sent().empty());
}

TEST_F(CommandChannelTest, PayloadLengthOutsideTheAreaSendsNothing) {
  for (std::int32_t length : {-1, 1041}) {
    EXPECT_EQ(channel.SendCommand(CommandOpcode::kGetLinkStatus, 0, length).kind,
              RequestOutcome::Kind::kTooLarge)
        << length;
  }
  EXPECT_TRUE(segment.sent().empty());
}

}  // namespace
}  // namespace kx
