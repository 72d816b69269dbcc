// What kx520ctl does with what a discovery could not settle: answers the capture lost (the list
// says how many may be missing, names and positions are refused, writes too), and stations that
// answer from one MAC address as different bridges (listed as one that says so, never written to).
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli_fixture.h"
#include "protocol/product_identity.h"
#include "settings/tables.h"
#include "sim/factory_defaults.h"
#include "support/json_lines.h"
#include "support/lossy_driver.h"
#include "support/sim/sent_commands.h"

namespace kx {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// The addresses in this file differ in the last byte alone, so Mac(2) can stand for a bridge both
// when it is created and when its frames are looked for.
MacAddress Mac(std::uint8_t last) {
  return {0x02, 0x4b, 0x58, 0x00, 0x00, last};
}

// Loses every discovery answer from `mac`, in every wait.
std::function<bool(Bytes)> LoseAnswersOf(MacAddress mac) {
  // In an Ethernet frame the sender's address fills bytes 6 to 11, after the six of the receiver.
  // Other frames from the same bridge pass, so a login to it would still work. The address is
  // captured by value because the returned function outlives this call.
  return [mac](Bytes frame) {
    return IsDiscoveryAnswer(frame) && std::equal(mac.begin(), mac.end(), frame.begin() + 6);
  };
}

class DiscoveryChecksTest : public CliFixture {
 protected:
  void SetUp() override {
    // The process number and the test's name keep tests that run at the same time out of each
    // other's folders.
    dir_ = fs::temp_directory_path() /
           ("kx-discovery-checks-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs `inv` as the tool does: its searches through stations of their own, which lose what
  // `lose` (when set) picks.
  Outcome Execute(Invocation inv) {
    // Each driver the command asks for is a new station with its own copy of the loss rule, so a
    // rule that counts what it has lost starts afresh with each driver. Setting `lose` affects
    // runs started afterwards.
    return Run(inv, [this](CommandIo& io) {
      io.environmentPassword = "admin";
      io.programPath = "/opt/kx520ctl";
      io.clock = &clock;
      io.host = &host;
      io.newDriver = [this]() -> PacketDriver& {
        // The command receives a reference, so the driver must stay where it is: the container
        // holds pointers and keeps them until the fixture ends.
        LossyDriver& driver = *drivers_.emplace_back(
            std::make_unique<LossyDriver>(segment.AddAdapterStation("veth-a", kUtilityMac), clock));
        if (lose) driver.lose = lose;
        return driver;
      };
    });
  }
  static Invocation Command(CommandKind kind, std::vector<std::string> bridges) {
    Invocation inv;
    inv.command = kind;
    // The first name is copied before the list is moved from, so these two lines cannot change
    // places. With one name the list stays empty and the one-bridge path is taken; with two or
    // more, the fleet path.
    inv.bridge = bridges.empty() ? std::string() : bridges.front();
    if (bridges.size() > 1) inv.bridges = std::move(bridges);
    inv.json = true;
    inv.yes = true;
    return inv;
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // A small image with a version unlike the simulated bridges' own. It is written in binary mode
  // because it is not text.
  std::string WriteImage() const {
    const std::vector<std::uint8_t> image =
        sim::BuildImage(4000, "9.9.9", "Dec 24 2007", "23:59:59", kBridgeVendor, kBridgeProduct);
    std::ofstream(Path("image.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    return Path("image.bin");
  }

  std::function<bool(Bytes)> lose;
  fs::path dir_;

 private:
  // Members of the derived class are destroyed before those of its base, so the drivers are gone
  // before the segment and the clock they were built with.
  std::deque<std::unique_ptr<LossyDriver>> drivers_;
};

TEST_F(DiscoveryChecksTest, ListSaysHowManyBridgesMayBeMissingAndNamesAndPositionsAreRefused) {
  for (std::uint8_t i = 1; i <= 3; ++i) {
    // The counter is captured by value, and address and name are derived from it: bridge(0) is b1
    // and bridge(2) is b3.
    bridges.Add([i](sim::BridgeSettings& s) {
      s.mac = s.identity = Mac(i);
      s.name = "b" + std::to_string(i);
    });
  }
  // Lost once, the answers come again when asked again: nothing is missing.
  lose = LoseDiscoveryAnswers(2);
  Outcome run = Execute(Command(CommandKind::kList, {}));
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(Json::parse(run.out).size(), 3U);
  EXPECT_EQ(run.err, "");

  // b2's answers are lost however often it is asked.
  lose = LoseAnswersOf(Mac(2));
  run = Execute(Command(CommandKind::kList, {}));
  EXPECT_EQ(run.code, ToInt(ExitCode::kListIncomplete)) << run.err;
  // An incomplete list prints two JSON lines, first the bridges that did answer, then an error
  // object. A script gets the partial result and cannot take it for a full one.
  const std::vector<Json> lines = JsonLines(run.out);
  ASSERT_EQ(lines.size(), 2U) << run.out;
  ASSERT_EQ(lines[0].size(), 2U);  // what answered is still listed
  // b3 has moved up to the second place because b2 is missing. This is why position 2 is refused
  // below: it means b3 in this list and b2 in a complete one.
  EXPECT_EQ(lines[0][1]["name"], "b3");
  EXPECT_EQ(lines[1]["error"]["kind"], "list_incomplete");
  EXPECT_EQ(lines[1]["error"]["exit_code"], 15);
  // Its two requests in the last wait were answered and lost.
  EXPECT_NE(run.err.find("up to 2 bridge(s) may be missing"), std::string::npos) << run.err;

  const std::string ssid = bridges.bridge(2).storedConfig().ssid();
  const struct {
    std::string bridge;
    CommandKind kind;
    int code;
    // An empty text matches any output, which suits the one case that succeeds.
    const char* says;
  } cases[] = {
      {"2", CommandKind::kInfo, 2, "could name another bridge"},   // b3's position, or b2's?
      {"b3", CommandKind::kInfo, 2, "could name another bridge"},  // another b3 may be unheard
      {FormatMac(Mac(2)), CommandKind::kInfo, 2, "may have answered all the same"},
      {FormatMac(Mac(3)), CommandKind::kInfo, 0, ""},  // it answered: it is reached
      // A write needs every station at that address heard.
      {FormatMac(Mac(3)), CommandKind::kSet, 9, "lost answers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bridge);
    segment.ClearSent();
    Invocation inv = Command(c.kind, {c.bridge});
    // Set for every case, although only the set command reads it.
    inv.set.ssid = "Elsewhere";
    run = Execute(inv);
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    // A refusal must come before any login, so none of the three bridges may have received a
    // connect request, not even the one that was named.
    if (c.code != 0) {
      for (std::uint8_t i = 1; i <= 3; ++i)
        EXPECT_EQ(ConnectRequestsTo(segment, Mac(i)), 0) << int{i};
    }
  }
  EXPECT_EQ(bridges.bridge(2).storedConfig().ssid(), ssid);
}

TEST_F(DiscoveryChecksTest, TwoBridgesOnOneMacAreListedAsOneThatSaysSoAndNeverWritten) {
  bridges.Add([](sim::BridgeSettings& s) {
    s.mac = s.identity = Mac(1);
    s.name = "One";
  });
  // Sends from the same address as the first bridge but carries a different identity, which is how
  // the answers are told apart as two bridges and not one heard twice.
  bridges.Add([](sim::BridgeSettings& s) {
    s.mac = Mac(1);
    s.identity = Mac(0x11);
    s.name = "Two";
  });
  bridges.Add([](sim::BridgeSettings& s) {
    s.mac = s.identity = Mac(2);
    s.name = "Other";
  });
  Outcome run = Execute(Command(CommandKind::kList, {}));
  ASSERT_EQ(run.code, 0) << run.err;
  const Json list = Json::parse(run.out);
  ASSERT_EQ(list.size(), 2U);
  EXPECT_EQ(list[0]["mac"], FormatMac(Mac(1)));
  ASSERT_EQ(list[0]["mac_shared_with"].size(), 1U) << list[0];
  // Which of the two becomes the main entry depends on whose answer is taken first, so the names
  // are compared as a set.
  EXPECT_EQ(std::set<std::string>({list[0]["name"].get<std::string>(),
                                   list[0]["mac_shared_with"][0]["name"].get<std::string>()}),
            std::set<std::string>({"One", "Two"}));
  // An address that is not shared has an empty array and not a missing key.
  EXPECT_EQ(list[1]["mac_shared_with"], Json::array());
  EXPECT_NE(run.err.find("Note: " + FormatMac(Mac(1)) + " answered as 2 bridges"),
            std::string::npos)
      << run.err;

  // The restore case below needs a valid backup file, so one is taken from the third bridge, whose
  // address is its own. The lambda called on the spot just builds the request.
  ASSERT_EQ(Execute([this] {
              Invocation inv = Command(CommandKind::kBackup, {FormatMac(Mac(2))});
              inv.file = Path("other.kxb");
              return inv;
            }())
                .code,
            0);
  const std::string image = WriteImage();
  const DeviceConfig one = bridges.bridge(0).storedConfig();
  const DeviceConfig two = bridges.bridge(1).storedConfig();
  const std::string shared = FormatMac(Mac(1));
  const std::string other = FormatMac(Mac(2));
  // One named bridge on the shared address gives 9. Several bridges give 13, because the shared
  // address fails while the other bridge is written.
  const struct {
    const char* what;
    Invocation inv;
    int code;
  } cases[] = {
      {"set by MAC", Command(CommandKind::kSet, {shared}), 9},
      {"set by position", Command(CommandKind::kSet, {"1"}), 9},
      {"restore", Command(CommandKind::kRestore, {shared}), 9},
      {"upgrade", Command(CommandKind::kUpgrade, {shared}), 9},
      // The other bridge of a fleet is written all the same.
      {"set on several", Command(CommandKind::kSet, {shared, other}), 13},
      {"upgrade on several", Command(CommandKind::kUpgrade, {shared, other}), 13},
  };
  // Copied and not referenced, since the loop fills in the SSID, file and image. Each command uses
  // the one it needs.
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    c.inv.set.ssid = "Elsewhere";
    c.inv.file = Path("other.kxb");
    c.inv.image = image;
    segment.ClearSent();
    run = Execute(c.inv);
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_NE(run.err.find(shared + " answered as 2 bridges"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Nothing was sent"), std::string::npos) << run.err;
    EXPECT_EQ(ConnectRequestsTo(segment, Mac(1)), 0);
    for (std::size_t i : {0U, 1U}) {
      EXPECT_EQ(bridges.bridge(i).restarts(), 0) << i;
      EXPECT_TRUE(bridges.bridge(i).Connections().empty()) << i;
    }
    EXPECT_EQ(bridges.bridge(0).storedConfig(), one);
    EXPECT_EQ(bridges.bridge(1).storedConfig(), two);
    // Ties the two outcomes together: the third bridge is contacted in exactly the fleet cases, so
    // a problem with one address neither stops the others nor causes traffic when they were not
    // named.
    EXPECT_EQ(ConnectRequestsTo(segment, Mac(2)) > 0, c.code == 13);
  }
  // The SSID came from the fleet set and is still there after the upgrade case that followed it.
  EXPECT_EQ(bridges.bridge(2).storedConfig().ssid(), "Elsewhere");
}

TEST_F(DiscoveryChecksTest, RestoreWithMacRefusesTheAddressAnotherStationAnswersFrom) {
  bridges.Add([](sim::BridgeSettings& s) {
    s.mac = s.identity = Mac(1);
    s.name = "Roof";
  });
  bridges.Add([](sim::BridgeSettings& s) {
    s.mac = s.identity = Mac(2);
    s.name = "Cellar";
  });
  Invocation backup = Command(CommandKind::kBackup, {"Roof"});
  backup.file = Path("roof.kxb");
  ASSERT_EQ(Execute(backup).code, 0);

  // The backup carries Roof's address. With withMac set, writing it to Cellar would leave two
  // stations answering from one address.
  Invocation restore = Command(CommandKind::kRestore, {"Cellar"});
  restore.file = Path("roof.kxb");
  restore.withMac = true;
  const DeviceConfig cellar = bridges.bridge(1).storedConfig();
  segment.ClearSent();
  Outcome run = Execute(restore);
  EXPECT_EQ(run.code, 9) << run.err;
  EXPECT_NE(run.err.find("MAC address " + FormatMac(Mac(1)) + " is that of \"Roof\""),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("Nothing was sent"), std::string::npos) << run.err;
  EXPECT_FALSE(SentOpcode(segment, station.id(), CommandOpcode::kWriteMemory));
  EXPECT_EQ(bridges.bridge(1).storedConfig(), cellar);

  // Its own backup, with its own address, is restored as ever.
  restore.bridge = "Roof";
  // withMac is still on. The address in the file is answered by the bridge that is being restored,
  // which is no conflict.
  run = Execute(restore);
  EXPECT_EQ(run.code, 0) << run.err;
}

}  // namespace
}  // namespace kx
