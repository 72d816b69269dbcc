// Device commands inside the utility exchange: the records, memory access, commit and restart.
#include <set>

#include "device/config_crc.h"
#include "device/records.h"
#include "protocol/product_identity.h"
#include "sim/memory_map.h"
#include "sim_fixture.h"

namespace kx {
namespace {

using sim::BridgeSettings;
using sim::Opcode;

// Reaches the configuration block through the same read, write and single-word commands the
// utility sends, so these tests cover the command path. What the bridge itself holds is then
// checked separately through bridges.bridge(0).
class CommandTest : public SimTest {
 protected:
  // Reads the whole block from working memory, including changes that were never committed. EXPECT
  // is used because ASSERT cannot stand in a function that returns a value; after a failed read
  // the test goes on with whatever raw contains.
  DeviceConfig ReadConfig(std::uint16_t index) {
    std::vector<std::uint8_t> raw;
    EXPECT_EQ(utility.Read(index, sim::kConfigAddress, DeviceConfig::kSize, raw), kResultOk);
    DeviceConfig config;
    config.Assign(raw);
    return config;
  }
  // Changes working memory only. The block outlives a restart only after a kCommit that accepts
  // its CRC.
  int WriteConfig(std::uint16_t index, const DeviceConfig& config) {
    return utility.Write(index, sim::kConfigAddress, config.bytes());
  }
  // For commands that need neither address nor length. For kRestart the result is kResultNoReply,
  // because the bridge does not answer it, so callers that only want the restart ignore the
  // result.
  int Run(std::uint16_t index, Opcode op) { return utility.Command(index, Op(op), 0, 0); }
  // Waits out the restart silence.
  void AfterRestart() { segment.RunFor(bridges.bridge(0).settings().restartTime); }
};

TEST_F(CommandTest, GetInfoDescribesTheMemoryMap) {
  bridges.Add();
  const std::uint16_t index = Login();
  std::vector<std::uint8_t> data;
  ASSERT_EQ(utility.Query(index, Op(Opcode::kGetInfo), data), kResultOk);
  DeviceInfo info;
  ASSERT_TRUE(info.Assign(data));
  EXPECT_EQ(info.imageAddress(), sim::kImageAddress);
  EXPECT_EQ(info.imageMaxSize(), sim::kImageMaxSize);
  EXPECT_EQ(info.uploadAddress(), sim::kUploadAddress);
  EXPECT_EQ(info.uploadChunkSize(), 16384u);
  EXPECT_EQ(info.configAddress(), sim::kConfigAddress);
  // A bridge with default settings does not ask for a restart before an upgrade.
  EXPECT_EQ(info.upgradeRestartNeeded(), 0u);
}

TEST_F(CommandTest, RecordsHoldTheSettingsAndSensibleDefaults) {
  // The settings are changed before the bridge starts, so the records below show what it booted
  // with rather than something written later.
  bridges.Add([](BridgeSettings& s) {
    s.name = "Barn";
    s.password = "hay";
    s.ssid = "Farm";
    s.region = 5;
    s.firmwareVersion = "3.1";
    s.firmwareDate = "Jan  2 2006";
    s.firmwareTime = "08:00:01";
  });
  const std::uint16_t index = Login();

  std::vector<std::uint8_t> raw;
  ASSERT_EQ(utility.Read(index, sim::kImageAddress, 424, raw), kResultOk);
  ImageHeader status;
  ASSERT_TRUE(status.Assign(raw));
  EXPECT_EQ(status.firmwareVersion(), "3.1");
  EXPECT_EQ(status.firmwareDate(), "Jan  2 2006");
  EXPECT_EQ(status.firmwareTime(), "08:00:01");
  EXPECT_EQ(status.firmwareVendor(), kBridgeVendor);
  EXPECT_EQ(status.firmwareProduct(), kBridgeProduct);

  const DeviceConfig config = ReadConfig(index);
  // The simulator must hand out a block whose CRC already matches, or a utility that checks it
  // would reject a configuration nobody has touched.
  EXPECT_TRUE(ConfigCrcMatches(config));
  EXPECT_EQ(config.macAddress(), bridges.mac(0));
  EXPECT_EQ(config.bridgeName(), "Barn");
  EXPECT_EQ(config.password(), "hay");
  EXPECT_EQ(config.ssid(), "Farm");
  EXPECT_EQ(config.region(), 5);
  EXPECT_EQ(config.channelMask(), 0x07FF);
  EXPECT_FALSE(config.wepOn());
  EXPECT_EQ(config.dhcpEnabled(), kDhcpOn);
  EXPECT_EQ(config.networkMode(), kNetworkModeInfrastructure);
  EXPECT_EQ(config.ipAddress(), config.ipAddress2());
  EXPECT_EQ(config.authType(), kAuthAuto);
}

TEST_F(CommandTest, MemoryAccessOutsideWhatACommandMayTouchIsRefused) {
  bridges.Add();
  const std::uint16_t index = Login();
  // 512 bytes is the most that one read or write may carry; 513 is refused in both directions.
  const std::vector<std::uint8_t> piece(512, 0x5A);
  const Bytes data(piece);
  struct Case {
    const char* what;
    Opcode op;
    std::uint32_t address;
    std::uint32_t length;
    Bytes data;
    int result;
  };
  const std::uint32_t cfg = sim::kConfigAddress;
  const std::uint32_t up = sim::kUploadAddress;
  const std::uint32_t img = sim::kImageAddress;
  // The limits are tested to the byte. The configuration ends at 3584 + 512 = 4096, so a read of
  // 512 from 3585 goes one byte too far. A write to the upload area from 16384 - 512 just fits and
  // one from 16384 - 511 does not. 0xFFFFFF00 + 512 wraps to 0x100 in 32 bits, so an end computed
  // without care would look small. The image can be read but not written directly.
  const Case cases[] = {
      {"read last config piece", Opcode::kReadMemory, cfg + 3584, 512, {}, kResultOk},
      {"read past config end", Opcode::kReadMemory, cfg + 3585, 512, {}, kStatusBadAddress},
      {"read 513 bytes", Opcode::kReadMemory, cfg, 513, {}, kStatusBadLength},
      {"read before config", Opcode::kReadMemory, cfg - 1, 16, {}, kStatusBadAddress},
      {"read address 0", Opcode::kReadMemory, 0, 16, {}, kStatusBadAddress},
      {"read near 4 GiB", Opcode::kReadMemory, 0xFFFFFF00u, 512, {}, kStatusBadAddress},
      {"read image tail", Opcode::kReadMemory, img + sim::kImageMaxSize - 512, 512, {}, kResultOk},
      {"read upload area", Opcode::kReadMemory, up, 512, {}, kResultOk},
      {"write config", Opcode::kWriteMemory, cfg + 512, 512, data, kResultOk},
      {"write across config end", Opcode::kWriteMemory, cfg + 3600, 512, data, kStatusBadAddress},
      {"write upload area", Opcode::kWriteMemory, up + 16384 - 512, 512, data, kResultOk},
      {"write past upload area", Opcode::kWriteMemory, up + 16384 - 511, 512, data,
       kStatusBadAddress},
      {"write into the image", Opcode::kWriteMemory, img, 512, data, kStatusBadAddress},
      {"write elsewhere", Opcode::kWriteMemory, 0x1000, 16, data.first(16), kStatusBadAddress},
      {"write fewer bytes than length", Opcode::kWriteMemory, cfg, 32, data.first(16),
       kStatusBadLength},
      {"write 513 bytes", Opcode::kWriteMemory, up, 513, data, kStatusBadLength},
      {"program outside the image", Opcode::kProgramImage, up, 0, {}, kStatusBadAddress},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(utility.Command(index, Op(c.op), c.address, c.length, c.data), c.result);
  }
  // 99 is no known opcode. The connection is valid, so the refusal concerns the command itself.
  EXPECT_EQ(utility.Command(index, 99, 0, 0), kStatusBadCommand);
  UtilityReply reply;
  // The opcode is known, but the payload is only 8 bytes long. It goes through the engine
  // directly, so that it is sent just as short as it is written here.
  const std::uint8_t shortPayload[8] = {static_cast<std::uint8_t>(Opcode::kGetInfo)};
  EXPECT_EQ(utility.engine().ExchangeUtility(index, shortPayload, reply).ResultCode(),
            kStatusBadCommand);
}

TEST_F(CommandTest, ReplyEchoesTheCommandAndCarriesItsTotalLength) {
  bridges.Add();
  const std::uint16_t index = Login();
  std::vector<std::uint8_t> reply;
  ASSERT_EQ(
      utility.Command(index, Op(Opcode::kReadMemory), sim::kConfigAddress + 16, 100, {}, &reply),
      kResultOk);
  // 16 bytes of header and the 100 bytes asked for. The length field at offset 8 holds this total,
  // not the 100 of the request, while offset 4 repeats the address.
  ASSERT_EQ(reply.size(), 116u);
  EXPECT_EQ(reply[0], Op(Opcode::kReadMemory));
  EXPECT_EQ(LoadLe32(reply.data() + 4), sim::kConfigAddress + 16);
  EXPECT_EQ(LoadLe32(reply.data() + 8), 116u);
  // The read began 16 bytes into the block, so the data after the reply header must equal bytes 16
  // to 115 of the working configuration.
  const Bytes expected = Bytes(bridges.bridge(0).workingConfig().bytes()).subspan(16, 100);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), reply.begin() + 16));
}

// Three copies of the block are involved: a write changes the working one, a commit copies it to
// the stored one, and a restart makes the stored one the running one.
TEST_F(CommandTest, CommitWithAMatchingCrcSurvivesARestart) {
  bridges.Add();
  std::uint16_t index = Login();
  DeviceConfig config = ReadConfig(index);
  const DeviceConfig before = config;
  config.set_bridgeName("Renamed");
  config.set_password("newpass");
  // The CRC must be stamped after the last change, since each setter alters bytes that the CRC may
  // cover.
  StampConfigCrc(config);
  ASSERT_EQ(WriteConfig(index, config), kResultOk);
  ASSERT_EQ(Run(index, Opcode::kCommit), kResultOk);
  EXPECT_EQ(bridges.bridge(0).storedConfig(), config);
  // Until the restart the bridge runs with what it booted with.
  EXPECT_EQ(bridges.bridge(0).runningConfig(), before);

  Run(index, Opcode::kRestart);
  AfterRestart();
  const auto found = utility.Discover();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Name(), "Renamed");
  // The new password holds from the restart on, so the old one must now fail. The failed attempt
  // comes first, so the index used below is from the successful connection.
  EXPECT_EQ(utility.Connect(bridges.mac(0), "admin", index), kStatusBadLogin);
  ASSERT_EQ(utility.Connect(bridges.mac(0), "newpass", index), kResultOk);
  EXPECT_EQ(ReadConfig(index), config);
}

TEST_F(CommandTest, CommitWithAWrongCrcIsRefusedAndTheStoredBlockStays) {
  bridges.Add();
  std::uint16_t index = Login();
  const DeviceConfig original = ReadConfig(index);
  DeviceConfig config = original;
  config.set_bridgeName("Broken");
  StampConfigCrc(config);
  // Flipping a single bit guarantees that the value differs from the right one, whatever that is.
  config.set_crc(config.crc() ^ 0x00010000u);
  ASSERT_EQ(WriteConfig(index, config), kResultOk);
  EXPECT_EQ(Run(index, Opcode::kCommit), kStatusBadCrc);
  EXPECT_EQ(bridges.bridge(0).storedConfig(), original);
  EXPECT_EQ(ReadConfig(index), config);  // working memory keeps what was written

  Run(index, Opcode::kRestart);
  AfterRestart();
  // A restart drops the connections, so the old index is of no use and a new login is needed
  // before reading.
  index = Login();
  EXPECT_EQ(ReadConfig(index), original);
}

TEST_F(CommandTest, RestartWithoutCommitBringsTheStoredBlockBack) {
  bridges.Add();
  std::uint16_t index = Login();
  DeviceConfig config = ReadConfig(index);
  const DeviceConfig original = config;
  config.set_ssid("Elsewhere");
  // The CRC is valid, so the missing commit is the only reason why the change is lost.
  StampConfigCrc(config);
  ASSERT_EQ(WriteConfig(index, config), kResultOk);
  Run(index, Opcode::kRestart);
  AfterRestart();
  index = Login();
  EXPECT_EQ(ReadConfig(index), original);
}

TEST_F(CommandTest, RestartIsNotAnsweredDropsConnectionsAndIsSilentForItsTime) {
  bridges.Add([](BridgeSettings& s) { s.restartTime = Millis(4000); });
  const std::uint16_t index = Login();
  // Forgets the frames sent for the login, so that the check for utility replies below sees only
  // what follows the restart command.
  segment.ClearSent();
  // Not answered: the utility's four 1 ms tries all run out.
  EXPECT_EQ(Run(index, Opcode::kRestart), kResultNoReply);
  EXPECT_TRUE(SentBy(bridges.station(0), kTypeUtilityReply).empty());
  EXPECT_TRUE(bridges.bridge(0).Connections().empty());
  EXPECT_EQ(bridges.bridge(0).restarts(), 1);

  EXPECT_TRUE(utility.Discover().empty());  // 1 s of 4 s silence
  // The first discovery used up the first second. Two more seconds bring the time to 3 s, so the
  // second discovery covers the last second of silence and the third finds the bridge.
  segment.RunFor(Millis(2000));
  EXPECT_TRUE(utility.Discover().empty());  // until 4 s after the command
  EXPECT_EQ(utility.Discover().size(), 1u);

  std::vector<std::uint8_t> data;
  // The bridge answers again but has forgotten its connections, so the index from before the
  // restart gets an explicit refusal instead of silence.
  EXPECT_EQ(utility.Query(index, Op(Opcode::kGetInfo), data), kStatusNoConnection);
}

// The mac changes over the restart while the identity keeps its first value, so the identity is
// what ties the bridge found afterwards to the one known before.
TEST_F(CommandTest, BridgeThatMovesComesBackFromAnotherMacWithTheSameIdentity) {
  bridges.Add([](BridgeSettings& s) { s.moveOnRestart = true; });
  const MacAddress first = bridges.mac(0);
  const std::uint16_t index = Login();
  Run(index, Opcode::kRestart);
  AfterRestart();
  const auto found = utility.Discover();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NE(found[0].address.Mac(), first);
  // bridges.mac(0) is asked again because it now gives the new address; the old one survives only
  // in the variable first.
  EXPECT_EQ(found[0].address.Mac(), bridges.mac(0));
  EXPECT_EQ(found[0].identity, first);
  EXPECT_NE(bridges.mac(0)[0] & 0x02, 0);  // still locally administered
}

TEST_F(CommandTest, LinkStatusCountersGrowAndTheSignalVariesWithinItsRange) {
  bridges.Add([](BridgeSettings& s) { s.ssid = "Office-2"; });
  const std::uint16_t index = Login();
  std::vector<std::uint8_t> data;
  std::set<int> signals;
  // Starting at -1 lets the first counters be 0 and still pass the check for growth.
  std::int32_t rx = -1;
  std::int32_t tx = -1;
  // Twenty polls, each after 2 s of simulated time, give the counters time to grow and the signal
  // time to vary.
  for (int i = 0; i < 20; ++i) {
    segment.RunFor(Millis(2000));
    ASSERT_EQ(utility.Query(index, Op(Opcode::kGetLinkStatus), data), kResultOk);
    LinkStatus link;
    ASSERT_TRUE(link.Assign(data));
    EXPECT_EQ(link.state(), kLinkStateSignal);
    EXPECT_EQ(link.ssid(), "Office-2");
    EXPECT_EQ(link.channel(), 11);  // the access point of that name in the survey
    EXPECT_GT(link.rxCount(), rx);
    EXPECT_GT(link.txCount(), tx);
    rx = link.rxCount();
    tx = link.txCount();
    // The signal swings by at most 12 around its base of 72, so it stays between 60 and 84.
    EXPECT_GE(link.signal(), 72 - 12);
    EXPECT_LE(link.signal(), 72 + 12);
    signals.insert(link.signal());
  }
  // The range check alone would accept a constant value; more than three different readings show
  // that the signal really moves.
  EXPECT_GT(signals.size(), 3u);
}

TEST_F(CommandTest, LinkStateFollowsTheLinkMode) {
  struct Case {
    sim::LinkMode mode;
    // How long the bridge scans after its start before it reports a link; zero means that the link
    // is there at once.
    Millis scan;
    std::uint8_t first;
    std::uint8_t later;
  };
  const Case cases[] = {
      {sim::LinkMode::kSignal, Millis(0), kLinkStateSignal, kLinkStateSignal},
      {sim::LinkMode::kNoSignal, Millis(0), kLinkStateNoSignal, kLinkStateNoSignal},
      {sim::LinkMode::kScanning, Millis(0), 0, 0},
      {sim::LinkMode::kSignal, Millis(5000), 0, kLinkStateSignal},
  };
  // Each case adds one more bridge to the same segment, and the earlier ones stay, so the login
  // must name bridge i.
  for (const Case& c : cases) {
    const std::size_t i = bridges.Add([&](BridgeSettings& s) {
      s.link = c.mode;
      s.scanAfterRestart = c.scan;
    });
    const std::uint16_t index = Login(i);
    std::vector<std::uint8_t> data;
    ASSERT_EQ(utility.Query(index, Op(Opcode::kGetLinkStatus), data), kResultOk);
    // The state is the first byte of the link status record.
    EXPECT_EQ(data[0], c.first) << i;
    // 6 s is longer than the 5 s scan of the last case, so its state changes from 0 to the signal
    // state. The other three must report the same state as before.
    segment.RunFor(Millis(6000));
    ASSERT_EQ(utility.Query(index, Op(Opcode::kGetLinkStatus), data), kResultOk);
    EXPECT_EQ(data[0], c.later) << i;
  }
}

TEST_F(CommandTest, SiteSurveyListsWhatTheBridgeHearsOrSendsTheHeaderAlone) {
  bridges.Add();
  const std::uint16_t index = Login();
  std::vector<std::uint8_t> reply;
  ASSERT_EQ(utility.Command(index, Op(Opcode::kSiteSurvey), 0, 0, {}, &reply), kResultOk);
  // The list is sent at its full size of 964 bytes although only three entries are in use; with
  // the header that makes 980.
  ASSERT_EQ(reply.size(), 16u + 964u);
  EXPECT_EQ(LoadLe32(reply.data() + 8), 980u);
  SurveyList list;
  ASSERT_TRUE(list.Assign(Bytes(reply).subspan(16)));
  ASSERT_EQ(list.count(), 3u);
  EXPECT_EQ(list.entry(0).ssid(), "Workshop");
  EXPECT_FALSE(list.entry(0).encrypted());
  EXPECT_TRUE(list.entry(1).encrypted());
  // Index 3 is the first one past the count, and unused entries must read as empty.
  EXPECT_TRUE(list.entry(3).empty());

  // Twenty access points are more than the list has room for. The count is cut to the 16 that fit,
  // so it never promises entries that are not there.
  std::vector<sim::AccessPoint> many(20);
  for (std::size_t i = 0; i < many.size(); ++i)
    many[i] = {{6, 0, 0, 0, 0, 1}, "ap", 1, 1, 50};
  bridges.bridge(0).SetSurvey(many);
  ASSERT_EQ(utility.Command(index, Op(Opcode::kSiteSurvey), 0, 0, {}, &reply), kResultOk);
  ASSERT_TRUE(list.Assign(Bytes(reply).subspan(16)));
  EXPECT_EQ(list.count(), 16u);

  // With nothing heard, the bridge sends no list at all rather than one with a count of zero. A
  // reader must therefore look at the length before it touches the list, or it would take up data
  // left over from an earlier reply.
  bridges.bridge(0).SetSurvey({});
  ASSERT_EQ(utility.Command(index, Op(Opcode::kSiteSurvey), 0, 0, {}, &reply), kResultOk);
  EXPECT_EQ(reply.size(), 16u);
  EXPECT_EQ(LoadLe32(reply.data() + 8), 16u);
}

}  // namespace
}  // namespace kx
