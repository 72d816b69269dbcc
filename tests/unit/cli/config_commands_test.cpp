// kx520ctl set, backup and restore, in-process against simulated bridges on the virtual segment.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/password_source.h"
#include "cli_fixture.h"
#include "device/config_crc.h"
#include "device/record_layout.h"
#include "link/virtual_segment.h"
#include "protocol/codec.h"
#include "protocol/product_identity.h"
#include "security/wep_keys.h"
#include "security/wep_marker.h"
#include "settings/backup_file.h"
#include "settings/ip_text.h"
#include "settings/tables.h"
#include "sim/memory_map.h"
#include "support/json_lines.h"
#include "support/sim/sent_commands.h"
#include "support/sim/simulated_bridges.h"
#include "support/virtual_wait_host.h"

namespace kx {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// A terminal on which the user answers.
class TerminalStandIn final : public HiddenPrompt {
 public:
  // A terminal is reported as present, which lets a command ask. Read never yields a hidden text,
  // so the login password still has to come from environmentPassword, while visible answers are
  // read from the stream in `input`.
  bool Available() const override { return true; }
  std::optional<std::string> Read(std::string_view) override { return std::nullopt; }
};

// Each test runs in a folder of its own, with the current folder in it (work/); set reads the
// WEP marker of the user's state folder (here state/kx520/WEP), or while that does not exist the
// one an earlier version left in the current folder.
class ConfigCommandsTest : public CliFixture {
 protected:
  // The current folder belongs to the whole process, so the old one is noted before moving into
  // work/. The bridge added at the end is the one that index 0 and, while it is alone, the bridge
  // name "1" stand for.
  void SetUp() override {
    char pattern[] = "/tmp/kx520ctl-config-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    home_ = fs::current_path();
    fs::create_directory(fs::path(dir_) / "work");
    fs::current_path(fs::path(dir_) / "work");
    marker_ = {fs::path(dir_) / "state" / "kx520" / "WEP", fs::path(dir_) / "work" / "WEP"};
    bridges.Add();
  }
  // Goes back first and deletes second; otherwise the process would be left standing in a folder
  // that no longer exists and the next test could not start from it.
  void TearDown() override {
    fs::current_path(home_);
    fs::remove_all(dir_);
  }

  // Hands the fixture's fields to the command at the moment of each run. A test changes the
  // surroundings between two runs by assigning `password`, `prompt`, `input` or `marker_`. The
  // prompt and the stream are only borrowed and must outlive the run.
  Outcome Execute(const Invocation& inv) {
    return Run(inv, [this](CommandIo& io) {
      io.prompt = prompt;
      io.environmentPassword = password;
      io.standardInput = input;
      io.wepMarker = marker_;
    });
  }
  const WepMarkerPlace& marker() const { return marker_; }
  // The names in the current folder.
  static std::vector<std::string> CurrentFolder() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::current_path()))
      names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order; sorting makes two snapshots comparable with ==.
    std::sort(names.begin(), names.end());
    return names;
  }
  // `adjust` runs last, so it may replace anything set before it, the bridge included.
  static Invocation Set(const std::function<void(Invocation&)>& adjust) {
    Invocation inv;
    inv.command = CommandKind::kSet;
    inv.bridge = "1";
    adjust(inv);
    return inv;
  }
  static Invocation FileCommand(CommandKind kind, const std::string& file) {
    Invocation inv;
    inv.command = kind;
    inv.bridge = "1";
    inv.file = file;
    return inv;
  }
  // Writes beside work/, not into it, so these files never show up in CurrentFolder(). An existing
  // file of that name is replaced, which lets a loop use one name again and again.
  std::string File(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }

  // Looks at what the utility's own station has sent and the segment still has on record. After a
  // run that did write, a test must call segment.ClearSent() before it can claim that the next one
  // did not.
  bool Sent(CommandOpcode opcode) const { return SentOpcode(segment, station.id(), opcode); }

  sim::BridgeModel& bridge(std::size_t i = 0) { return bridges.bridge(i); }

  std::optional<std::string> password = "admin";
  HiddenPrompt* prompt = nullptr;
  std::istream* input = nullptr;
  // A terminal for the tests that answer questions, and what is typed on it.
  TerminalStandIn terminal_;
  std::istringstream typed_;
  std::string dir_;
  fs::path home_;
  WepMarkerPlace marker_;
};

// All cases run in order against one bridge, each on top of what the last one stored. The order
// therefore matters: the 128-bit case needs all four keys because the case before it left 64-bit
// ones, and the new password comes last because every login here uses "admin".
TEST_F(ConfigCommandsTest, EachOptionGroupReachesTheRestartedBridge) {
  const std::string phrase = File("phrase", "a long passphrase\n");
  const std::string newPassword = File("new.pw", "N3w-Secret\n");
  const struct {
    const char* what;
    std::function<void(Invocation&)> options;
    std::function<void(const DeviceConfig&)> expect;
  } cases[] = {
      {"name and network",
       [](Invocation& inv) {
         inv.set.name = "Roof";
         // "any" is a word of the command line only; the bridge stores it as an empty SSID.
         inv.set.ssid = "any";
       },
       [](const DeviceConfig& c) {
         EXPECT_EQ(c.bridgeName(), "Roof");
         EXPECT_EQ(c.ssid(), "");
       }},
      {"region, agreed",
       [](Invocation& inv) {
         inv.set.region = "Japan";
         // There is no terminal in this test, so the consent to a region change has to come with
         // the command.
         inv.yes = true;
       },
       [](const DeviceConfig& c) { EXPECT_EQ(c.region(), 8); }},
      {"fixed address",
       [](Invocation& inv) {
         inv.set.ip = "10.1.2.3";
         inv.set.netmask = "255.255.0.0";
         inv.set.gateway = "10.1.0.1";
       },
       [](const DeviceConfig& c) {
         // Giving an address turns DHCP off without being told to. The address is held in two
         // places of the configuration, and both must follow.
         EXPECT_EQ(c.dhcpEnabled(), 0);
         EXPECT_EQ(FormatIp(c.ipAddress()), "10.1.2.3");
         EXPECT_EQ(FormatIp(c.ipAddress2()), "10.1.2.3");
         EXPECT_EQ(FormatIp(c.subnetMask()), "255.255.0.0");
         EXPECT_EQ(FormatIp(c.gateway()), "10.1.0.1");
       }},
      {"automatic address", [](Invocation& inv) { inv.set.dhcp = true; },
       [](const DeviceConfig& c) { EXPECT_EQ(c.dhcpEnabled(), kDhcpOn); }},
      {"WEP 64 with keys from a file (line 1 empty: key 1 kept)",
       [](Invocation& inv) {
         // The name is relative and so lands in work/, where the command looks for it too. The
         // empty first line keeps its place and makes the second line key 2; the carriage return
         // before the newline must not count as part of the key.
         std::ofstream("keys.txt") << "\n0011223344\r\n";
         inv.set.wep = "64";
         inv.set.keysFile = "keys.txt";
         inv.set.defaultKey = 2;
       },
       [](const DeviceConfig& c) {
         EXPECT_EQ(c.wepType(), 1);
         EXPECT_EQ(c.defaultKeyIndex(), 1);
         // The key's digits start at byte 3 of its field. A 64-bit key has 5 bytes, so
         // "0011223344" puts 00 in byte 3 and 44 in byte 7. Key numbers count from 1 on the
         // command line and from 0 in the configuration, hence wepKey(1) for key 2.
         EXPECT_EQ(c.wepKey(1).bytes()[3], 0x00);
         EXPECT_EQ(c.wepKey(1).bytes()[7], 0x44);
       }},
      {"WEP 128 with typed keys (all four: the bridge's are 64-bit keys now)",
       [](Invocation& inv) {
         inv.set.wep = "128";
         inv.set.auth = "shared";
         for (auto& key : inv.set.keys)
           key = "ffeeddccbbaa99887766554433";
         // Key 2 differs from the other three, so the check below would notice keys that ended up
         // in the wrong place.
         inv.set.keys[1] = "00112233445566778899aabbcc";
         inv.set.defaultKey = 2;
         inv.set.rememberKeyFormat = true;
       },
       [this](const DeviceConfig& c) {
         EXPECT_EQ(c.wepType(), 2);
         EXPECT_EQ(c.wepEnabled(), 1);
         EXPECT_EQ(c.authType(), 1);
         EXPECT_EQ(c.defaultKeyIndex(), 1);
         EXPECT_EQ(c.wepKey(1).bytes()[3], 0x00);
         // A 128-bit key has 13 bytes, which from byte 3 on end at byte 15.
         EXPECT_EQ(c.wepKey(1).bytes()[15], 0xcc);
         EXPECT_EQ(ReadWepMarker(marker().state), KeyFormat::kManual);
       }},
      {"WEP 64 from a passphrase",
       [&](Invocation& inv) {
         inv.set.wep = "64";
         inv.passphraseFile = phrase;
         inv.set.defaultKey = 1;
         inv.set.rememberKeyFormat = true;
       },
       [this](const DeviceConfig& c) {
         // The file ends in a newline, but the keys are expected from the phrase without it. The
         // second argument is the key length in bytes, 5 for WEP 64, and the first two hexadecimal
         // digits of key 1 must be byte 3 of its field.
         const WepKeyTexts keys = GenerateWepKeys("a long passphrase", 5);
         EXPECT_EQ(c.wepType(), 1);
         EXPECT_EQ(c.defaultKeyIndex(), 0);
         EXPECT_EQ(c.wepKey(0).bytes()[3], std::stoi(keys[0].substr(0, 2), nullptr, 16));
         EXPECT_EQ(ReadWepMarker(marker().state), KeyFormat::kPassphrase);
       }},
      {"WEP off", [](Invocation& inv) { inv.set.wep = "off"; },
       [](const DeviceConfig& c) { EXPECT_FALSE(c.wepOn()); }},
      {"new password", [&](Invocation& inv) { inv.set.newPasswordFile = newPassword; },
       [](const DeviceConfig& c) { EXPECT_EQ(c.password(), "N3w-Secret"); }},
  };
  int restarts = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome run = Execute(Set(c.options));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("restarted and shows the new settings"), std::string::npos) << run.out;
    // The counter runs on over the cases, so each set must restart the bridge exactly once,
    // neither skipping the restart nor repeating it.
    EXPECT_EQ(bridge().restarts(), ++restarts);
    c.expect(bridge().storedConfig());
    // Stored and running settings agree only after the restart has loaded what was committed. The
    // empty connection list shows that the command also ended its login.
    EXPECT_EQ(bridge().runningConfig(), bridge().storedConfig());
    EXPECT_TRUE(bridge().Connections().empty());
  }
}

TEST_F(ConfigCommandsTest, ARegionChangeIsAskedOnATerminal) {
  prompt = &terminal_;
  // The refusal has to come first: it leaves the bridge on USA, so the second run is asked the
  // same question. After a "YES" there would be no change left to ask about.
  for (const char* answer : {"n\n", "YES\n"}) {
    SCOPED_TRACE(answer);
    // Replacing the text does not reset the stream's state. If the run before read to the end, its
    // end-of-file flag would make the next answer unreadable, hence clear() before str().
    typed_.clear();
    typed_.str(answer);
    input = &typed_;
    const Outcome run = Execute(Set([](Invocation& inv) { inv.set.region = "Canada"; }));
    EXPECT_NE(run.err.find("may break the law"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("from USA to Canada"), std::string::npos) << run.err;
    const bool agreed = answer[0] == 'Y';
    EXPECT_EQ(run.code, agreed ? 0 : 9) << run.err;
    // A refusal leaves region 11, which the question calls USA; agreement stores 4 for Canada. The
    // answer in capitals counts as agreement.
    EXPECT_EQ(bridge().storedConfig().region(), agreed ? 4 : 11);
  }
}

// What asks, and what is asked, when nothing is to change.
TEST_F(ConfigCommandsTest, DryRunsAndEmptyChangesAskNothingAndWriteNothing) {
  prompt = &terminal_;
  typed_.str("");  // nobody would answer
  input = &typed_;
  // The change is one that would need consent, and the stream holds no answer. The run can end
  // with 0 only if a dry run skips the question; it still has to show the region it would write.
  Outcome run = Execute(Set([](Invocation& inv) {
    inv.set.region = "Canada";
    inv.dryRun = true;
  }));
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err.find("may break the law"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("Canada"), std::string::npos) << run.out;
  EXPECT_FALSE(Sent(CommandOpcode::kWriteMemory));

  // A set without any option is no usage error. It logs in, finds no difference and ends with 0.
  run = Execute(Set([](Invocation&) {}));
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("Nothing to change"), std::string::npos) << run.out;
  EXPECT_FALSE(Sent(CommandOpcode::kWriteMemory));
  EXPECT_EQ(bridge().restarts(), 0);
}

// set --from takes what config --json prints: as it was printed it changes nothing, a changed
// field goes the way of its option, and what set cannot take is refused before anything is sent.
TEST_F(ConfigCommandsTest, SetFromTakesTheDocumentConfigPrints) {
  Invocation config;
  config.command = CommandKind::kConfig;
  config.bridge = "1";
  config.json = true;
  Outcome run = Execute(config);
  ASSERT_EQ(run.code, 0) << run.err;
  const Json printed = Json::parse(run.out);

  // Read from standard input with "-".
  std::istringstream document(run.out);
  // The stream that elsewhere carries typed answers carries the document here, because "-" makes
  // --from read standard input.
  input = &document;
  run = Execute(Set([](Invocation& inv) {
    inv.set.from = "-";
    inv.json = true;
  }));
  // The document has been consumed; the runs below take theirs from files and get no standard
  // input.
  input = nullptr;
  EXPECT_EQ(run.code, 0) << run.err;
  // The whole object is compared, so an extra field would fail. dry_run stays false although
  // nothing was written, since no dry run was asked for.
  EXPECT_EQ(Json::parse(run.out), Json::parse(R"({"changes": [], "dry_run": false})")) << run.out;
  EXPECT_FALSE(Sent(CommandOpcode::kWriteMemory));

  Json changed = printed;
  changed["name"] = "Roof";
  changed["dhcp"] = "off";
  changed["ip"] = "10.1.2.3";
  changed["wep"] = "64";
  for (const char* key : {"key1", "key2", "key3", "key4"})
    changed[key] = "0011223344";
  changed["default_key"] = "1";
  const std::string file = File("changed.json", changed.dump());
  run = Execute(Set([&](Invocation& inv) { inv.set.from = file; }));
  ASSERT_EQ(run.code, 0) << run.err;
  const DeviceConfig& stored = bridge().storedConfig();
  EXPECT_EQ(stored.bridgeName(), "Roof");
  EXPECT_EQ(stored.dhcpEnabled(), 0);
  EXPECT_EQ(FormatIp(stored.ipAddress()), "10.1.2.3");
  // The mask was not edited, so the printed value went out in the file and came back unchanged
  // along with the edited address.
  EXPECT_EQ(FormatIp(stored.subnetMask()), printed["netmask"]);
  EXPECT_EQ(stored.wepType(), 1);
  EXPECT_EQ(stored.wepKey(0).bytes()[7], 0x44);
  // An option beside --from wins over the file.
  run = Execute(Set([&](Invocation& inv) {
    // The file still says "Roof" and the rest of it is already on the bridge, so the name from the
    // option is the one thing this run changes.
    inv.set.from = file;
    inv.set.name = "Cellar";
  }));
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(bridge().storedConfig().bridgeName(), "Cellar");
  const int restarts = bridge().restarts();

  // The exit code separates the kinds of refusal: 1 for fields the document may not have, 6 for
  // content that is malformed or holds a value set cannot read, and 9 for a known setting that set
  // may not change. In the first row the valid name does not save the document; it is refused as a
  // whole, and "password" counts as unknown.
  const struct {
    const char* what;
    std::string text;
    int code;
    const char* said;
  } refused[] = {
      {"unknown fields, each named", R"({"name": "x", "colour": "red", "password": "p"})", 1,
       "colour, password"},
      {"not an object", "[1, 2]", 6, "holds no JSON object"},
      {"a value set does not take", R"({"wep": "256"})", 6, "wep"},
      {"a region that is none", R"({"region": "Atlantis"})", 6, "Atlantis"},
      {"a setting set cannot change", R"({"mac": "02-00-00-00-00-01"})", 9, "set cannot change it"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    const std::string path = File("refused.json", c.text);
    run = Execute(Set([&](Invocation& inv) { inv.set.from = path; }));
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
  }
  // Compared with the count taken before the loop: none of the refused documents, even the one
  // with a usable name in it, led to a restart.
  EXPECT_EQ(bridge().restarts(), restarts);
}

// Without a password source, and no terminal to ask on, the command ends before it searches.
TEST_F(ConfigCommandsTest, NoPasswordSourceFailsBeforeTheSearch) {
  // Takes away both ways to a password, the environment's and the prompt.
  password.reset();
  prompt = nullptr;
  const Outcome run = Execute(Set([](Invocation& inv) { inv.set.name = "X"; }));
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_NE(run.err.find("KX520_PASSWORD"), std::string::npos) << run.err;
  // Stronger than the absence of a write: not even a search frame went out.
  EXPECT_TRUE(segment.sent().empty());
}

// After the commit the command waits for the restarted bridge, wherever it answers from.
TEST_F(ConfigCommandsTest, TheRestartedBridgeIsFollowedOrReportedSilent) {
  // Index 1 changes its MAC address with every restart; index 2, added next, keeps its address but
  // needs ten minutes of virtual time to come back, longer than the command waits.
  bridges.Add([](sim::BridgeSettings& s) {
    s.name = "mover";
    s.moveOnRestart = true;
  });
  bridges.Add([](sim::BridgeSettings& s) {
    s.name = "sleeper";
    s.restartTime = Millis(10 * 60 * 1000);
  });
  // Has to be read before the run, because bridges.mac(1) gives the new address once the bridge
  // has restarted.
  const MacAddress before = bridges.mac(1);
  Invocation inv = Set([](Invocation& i) { i.set.name = "moved"; });
  inv.bridge = "mover";
  Outcome run = Execute(inv);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(bridges.mac(1), before);
  EXPECT_NE(run.out.find(FormatMac(bridges.mac(1))), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("no longer answers at " + FormatMac(before) + "; following it to " +
                         FormatMac(bridges.mac(1))),
            std::string::npos)
      << run.err;

  // With --no-follow the tool waits for it at its old address only.
  inv.bridge = "moved";
  // The first run renamed the bridge, so it is now looked up as "moved", and it needs yet another
  // name for there to be a change to write.
  inv.set.name = "moved again";
  inv.noFollow = true;
  const MacAddress second = bridges.mac(1);
  // Without this, requests from the first run would still be on record and could be counted for
  // the second.
  segment.ClearSent();
  run = Execute(inv);
  EXPECT_EQ(run.code, ToInt(ExitCode::kSavedNotVerified)) << run.err;
  // The address is taken after the run, so this is the one the bridge moved to. The next check
  // proves that it did move again; had it stayed, a count of zero would say nothing about
  // following.
  EXPECT_EQ(ConnectRequestsTo(segment, bridges.mac(1)), 0);
  EXPECT_NE(bridges.mac(1), second);
  // `inv` is used once more for the sleeper, where following is to be allowed again.
  inv.noFollow = false;

  inv.bridge = "sleeper";
  inv.set.name = "asleep";
  run = Execute(inv);
  EXPECT_EQ(run.code, ToInt(ExitCode::kSavedNotVerified)) << run.err;
  EXPECT_NE(run.err.find("saved the new configuration and restarted, but it has not answered"),
            std::string::npos)
      << run.err;
  // The code says not verified, yet the bridge does hold the new name: the commit came before the
  // silence.
  EXPECT_EQ(bridge(2).storedConfig().bridgeName(), "asleep");
}

// A bridge that confirms the commit and restarts, but does not answer again within the wait,
// holds the change: set and restore say it is saved but could not be checked (14), never that it
// was not saved, and tell how to check it.
TEST_F(ConfigCommandsTest, ACommittedChangeNotSeenBackIsSavedNotVerified) {
  // Makes the settings for a bridge that stays away for ten minutes of virtual time. Set and
  // restore each get a bridge of their own, so each case can expect a restart count that starts at
  // zero.
  const auto sleeper = [](const char* name) {
    return [name](sim::BridgeSettings& s) {
      s.name = name;
      s.restartTime = Millis(10 * 60 * 1000);
    };
  };
  const std::size_t setOne = bridges.Add(sleeper("sleeper-set"));
  const std::size_t restoreOne = bridges.Add(sleeper("sleeper-restore"));
  BackupFile backup;
  // The backup carries the address of the bridge it will be restored to. With a foreign address
  // the restore would be refused for lack of consent and never reach the commit.
  backup.mac = bridges.mac(restoreOne);
  backup.model = std::string(kModelName);
  backup.block = bridge(restoreOne).storedConfig();
  backup.block.set_ssid("Restored");
  // Has to follow the edit of the SSID: the checksum covers the block, and a block changed
  // afterwards would no longer match it.
  StampConfigCrc(backup.block);
  const std::string file = dir_ + "/sleeper.kxb";
  ASSERT_EQ(WriteBackupFile(file, backup, ReplacePolicy::kNothing).error, BackupWriteError::kNone);

  Invocation set = Set([](Invocation& inv) { inv.set.ssid = "Changed"; });
  set.bridge = "sleeper-set";
  Invocation restore = FileCommand(CommandKind::kRestore, file);
  restore.bridge = "sleeper-restore";
  const struct {
    const char* what;
    Invocation inv;
    std::size_t bridge;
    const char* ssid;
  } cases[] = {{"set", set, setOne, "Changed"}, {"restore", restore, restoreOne, "Restored"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy gets the JSON switch, because c.inv is run again below without it.
    Invocation inv = c.inv;
    inv.json = true;
    const Outcome run = Execute(inv);
    EXPECT_EQ(run.code, ToInt(ExitCode::kSavedNotVerified)) << run.err;
    EXPECT_EQ(bridge(c.bridge).restarts(), 1);
    EXPECT_EQ(bridge(c.bridge).storedConfig().ssid(), c.ssid);
    EXPECT_NE(run.err.find("Saved, not verified"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("The change is stored"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("run kx520ctl config " + FormatMac(bridges.mac(c.bridge))),
              std::string::npos)
        << run.err;
    const std::vector<Json> lines = JsonLines(run.out);
    ASSERT_FALSE(lines.empty()) << run.out;
    // With JSON output there is one object per line, and the error comes as the last of them,
    // after whatever the command had already reported.
    EXPECT_EQ(lines.back()["error"]["kind"], "saved_not_verified") << run.out;
    EXPECT_EQ(lines.back()["error"]["exit_code"], 14) << run.out;
    // Once the bridge is back it shows the change: the same command has nothing left to write.
    segment.RunFor(Millis(10 * 60 * 1000));
    // The restart count stays at 1, which tells this success apart from one reached by writing the
    // same settings a second time.
    EXPECT_EQ(Execute(c.inv).code, 0);
    EXPECT_EQ(bridge(c.bridge).restarts(), 1);
  }
}

// A station that answers with the bridge's identity from an address of its own, beside it at the
// login, is not taken for the bridge while it restarts.
TEST_F(ConfigCommandsTest, AnImpostorIsNotTakenForTheRestartedBridge) {
  const MacAddress real = bridges.mac(0);
  const MacAddress impostor{0x02, 0x4b, 0x58, 0x35, 0x32, 0x00};  // listed first
  bridges.Add([&](sim::BridgeSettings& s) {
    s.mac = impostor;
    // With the same identity on both stations, only the address tells the two apart. A search for
    // the restarted bridge by identity alone would meet the impostor first.
    s.identity = bridge(0).identity();
  });
  Invocation inv = Set([](Invocation& i) { i.set.name = "renamed"; });
  inv.bridge = FormatMac(real);
  // Clears the record so that the two counts below cover this command alone.
  segment.ClearSent();
  const Outcome run = Execute(inv);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(ConnectRequestsTo(segment, impostor), 0);
  EXPECT_GE(ConnectRequestsTo(segment, real), 2);  // the login, and the one after the restart
  EXPECT_EQ(bridge(0).storedConfig().bridgeName(), "renamed");
}

// Every case fails in the checks between reading the bridge's settings and writing them. The
// messages differ, but the outcome is the same: code 9, one line of explanation and an untouched
// bridge.
TEST_F(ConfigCommandsTest, ARefusedCheckSendsNoWrite) {
  const struct {
    const char* what;
    std::function<void(Invocation&)> options;
    std::string says;
  } cases[] = {
      {"bad address", [](Invocation& inv) { inv.set.ip = "256.1.1.1"; }, "Invalid IP Format!!"},
      {"bad mask", [](Invocation& inv) { inv.set.netmask = "255.255.255.255"; },
       "Invalid NetMask Format!!"},
      {"region without --yes", [](Invocation& inv) { inv.set.region = "Europe"; }, "--yes"},
      {"short key",
       [](Invocation& inv) {
         // Five digits where a 64-bit key takes ten.
         inv.set.wep = "64";
         inv.set.keys[0] = "12345";
       },
       "Invalid Key Format!!"},
      {"WEP on without a key", [](Invocation& inv) { inv.set.wep = "64"; }, "Invalid Key Format!!"},
      {"key while WEP is off", [](Invocation& inv) { inv.set.keys[0] = "0011223344"; }, "--wep 64"},
      {"name too long", [](Invocation& inv) { inv.set.name = std::string(33, 'n'); }, "shorten it"},
  };
  // A marker that asks for passphrase-made keys (the one an earlier version left in the current
  // folder): turning WEP on then empties the keys.
  std::ofstream("WEP") << "1";
  // The working copy is what a WriteMemory changes before any commit, so comparing it shows a
  // write that the stored settings would hide.
  const DeviceConfig before = bridge().workingConfig();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    segment.ClearSent();
    const Outcome run = Execute(Set(c.options));
    EXPECT_EQ(run.code, 9) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    // The first letter is left out so that both "Nothing was sent" and "nothing was sent" match.
    EXPECT_NE(run.err.find("othing was sent"), std::string::npos) << run.err;
    // Exactly one newline: the message fits on one line and nothing else was printed with it.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(Sent(CommandOpcode::kWriteMemory));
    EXPECT_EQ(bridge().workingConfig(), before);
    EXPECT_EQ(bridge().restarts(), 0);
  }
  // Read through both places, the old marker still decides; the refused commands neither changed
  // it nor created one in the state folder.
  EXPECT_EQ(ReadWepMarker(marker()), KeyFormat::kPassphrase);
  EXPECT_FALSE(fs::exists(marker().state));
}

// The key format is remembered only when asked, in the user's state folder, and the tool says
// where; the current folder is left as it was either way.
TEST_F(ConfigCommandsTest, KeyFormatIsRememberedOnlyWhenAskedAndNeverInTheCurrentFolder) {
  std::ofstream("keys") << "0011223344\n";
  // Taken after the keys file was written, so that file belongs to the expected state and any
  // other name found at the end was left by the tool.
  const std::vector<std::string> before = CurrentFolder();
  Invocation inv = Set([](Invocation& i) {
    i.set.wep = "64";
    i.set.keysFile = "keys";
    i.set.defaultKey = 1;
  });
  Outcome run = Execute(inv);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(bridge().restarts(), 1);
  // Even the folder that would hold the marker must be absent, not just the marker file.
  EXPECT_FALSE(fs::exists(marker().state.parent_path()));
  EXPECT_EQ(run.err.find("remembered"), std::string::npos) << run.err;

  // Asked again when the bridge already holds the settings: remembered all the same.
  inv.set.rememberKeyFormat = true;
  // The keys are the same as before, so nothing is written to the bridge. Remembering the format
  // must not depend on there being a change to write.
  run = Execute(inv);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("Nothing to change"), std::string::npos) << run.out;
  EXPECT_EQ(ReadWepMarker(marker().state), KeyFormat::kManual);
  EXPECT_NE(run.err.find("show the keys as typed by hand; remembered in " +
                         marker().state.string() + ".\n"),
            std::string::npos)
      << run.err;

  // No folder to keep it in: said, with what to do; the change itself stands.
  marker_.state.clear();
  // The key now comes from the option alone. Its value differs from the stored one, which gives
  // this run a real change and so the second restart; the run in between caused none.
  inv.set.keysFile.reset();
  inv.set.keys[0] = "5566778899";
  run = Execute(inv);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(bridge().restarts(), 2);
  EXPECT_NE(run.err.find("could not be remembered: no home folder is known"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("Set HOME"), std::string::npos) << run.err;

  // Covers all three runs at once: without the option, with it, and with no place to put the
  // marker.
  EXPECT_EQ(CurrentFolder(), before);
}

// The bridge's keys are of one length; WEP of the other length keeps none of them: each key must
// be given, and until all are, nothing is sent.
TEST_F(ConfigCommandsTest, AnotherKeyLengthNeedsEveryKeyGiven) {
  // Brings the bridge to four known 64-bit keys, the state in which both cases below have to be
  // refused.
  ASSERT_EQ(Execute(Set([](Invocation& inv) {
              inv.set.wep = "64";
              inv.set.keys = {"0011223344", "5566778899", "aabbccddee", "ff00112233"};
            })).code,
            0);
  // Neither case may alter this, so it serves as the expected value for both rounds.
  const DeviceConfig before = bridge().storedConfig();
  const struct {
    const char* what;
    std::function<void(Invocation&)> options;
    std::string names;
  } cases[] = {
      {"no key", [](Invocation& inv) { inv.set.wep = "128"; },
       "give --key1, --key2, --key3, --key4 (26 hexadecimal digits each"},
      {"the default key only",
       [](Invocation& inv) {
         inv.set.wep = "128";
         // Giving the key that is in use is not enough: the other three would remain 64-bit keys
         // under WEP 128. The message leaves out --key1 because that one was given.
         inv.set.keys[0] = "00112233445566778899aabbcc";
       },
       "give --key2, --key3, --key4 (26"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    segment.ClearSent();
    const Outcome run = Execute(Set(c.options));
    EXPECT_EQ(run.code, 9) << run.err;
    EXPECT_NE(run.err.find("Invalid Key Format!! The bridge's keys are 64-bit keys"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(c.names), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("nothing was sent"), std::string::npos) << run.err;
    EXPECT_FALSE(Sent(CommandOpcode::kWriteMemory));
    EXPECT_EQ(bridge().storedConfig(), before);
  }
  // All four given: written as 128-bit keys.
  const Outcome run = Execute(Set([](Invocation& inv) {
    inv.set.wep = "128";
    inv.set.keys.fill("00112233445566778899aabbcc");
  }));
  ASSERT_EQ(run.code, 0) << run.err;
  // Byte 15 is the last of a 128-bit key's 13 bytes, so 0xcc there shows that the key was written
  // at full length, for all four.
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(bridge().storedConfig().wepKey(i).bytes()[15], 0xcc) << i;
}

// A name longer than can be typed, left by another tool, is no typed name: other changes go
// through and the name stays as it was.
TEST_F(ConfigCommandsTest, AStoredNameLongerThanCanBeTypedIsKept) {
  const std::string longName(40, 'L');
  // The simulated bridge is created with the name, which goes round the check on typed names; set
  // itself refuses such a length.
  bridges.Add([&](sim::BridgeSettings& s) { s.name = longName; });
  Invocation inv = Set([](Invocation& i) { i.set.ip = "10.1.2.3"; });
  // Looking a bridge up by name has no such limit: the stored name is matched in its full 40
  // characters.
  inv.bridge = longName;
  const Outcome run = Execute(inv);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(bridge(1).storedConfig().bridgeName(), longName);
  EXPECT_EQ(FormatIp(bridge(1).storedConfig().ipAddress()), "10.1.2.3");
  // One typed that long is still refused.
  inv.set.name = std::string(33, 'n');
  // The bridge still bears the long name, so `inv` still finds it, and the refusal is due to the
  // 33 typed characters alone.
  EXPECT_EQ(Execute(inv).code, 9);
}

TEST_F(ConfigCommandsTest, DryRunShowsTheChangesWithoutSecretsAndWritesNothing) {
  const std::string newPassword = File("new.pw", "Hidden-Pw-42\n");
  // Brings three secrets into one run: the new password from a file, a typed key and, by way of
  // the fixture, the login password. The loop below looks for each of them in both outputs.
  const Invocation inv = Set([&](Invocation& i) {
    i.set.name = "Cellar";
    i.set.newPasswordFile = newPassword;
    i.set.wep = "128";
    i.set.keys[0] = "abcdef0123456789abcdef0123";
    i.set.defaultKey = 1;
    i.dryRun = true;
  });
  segment.ClearSent();
  Outcome run = Execute(inv);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_FALSE(Sent(CommandOpcode::kWriteMemory));
  EXPECT_EQ(bridge().restarts(), 0);
  EXPECT_NE(run.out.find("Bridge Name"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Cellar"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("WEP128"), std::string::npos) << run.out;
  for (const char* secret : {"Hidden-Pw-42", "abcdef0123456789abcdef0123", "admin"}) {
    EXPECT_EQ(run.out.find(secret), std::string::npos) << secret;
    EXPECT_EQ(run.err.find(secret), std::string::npos) << secret;
  }
  // Turning WEP on in a dry run must not leave a trace in the user's state folder.
  EXPECT_FALSE(fs::exists(marker().state));  // no marker file written either

  Invocation json = inv;
  json.json = true;
  run = Execute(json);
  ASSERT_EQ(run.code, 0) << run.err;
  const Json changes = Json::parse(run.out)["changes"];
  // Both flags start as false and are set only by a matching entry, so a secret missing from the
  // changes fails the test just as a shown one does.
  bool passwordHidden = false, key1 = false;
  for (const Json& c : changes) {
    // A secret only as changed: its entry holds no value at all.
    if (c["field"] == "password")
      passwordHidden = c == Json{{"field", "password"}, {"secret", true}};
    // The whole entry is compared. An additional old or new value beside "secret" would make it
    // unequal.
    if (c["field"] == "key1") key1 = c == Json{{"field", "key1"}, {"secret", true}};
  }
  EXPECT_TRUE(passwordHidden && key1) << run.out;
}

// Three ways for a write to fail before the commit. `putBack` says whether the tool can undo what
// it had written: it can after a refusal, because the bridge goes on answering, but not after
// silence or when the piece reads back wrong.
TEST_F(ConfigCommandsTest, AFailedWriteIsNotSavedAndNothingCommitted) {
  const struct {
    const char* what;
    std::function<void(sim::Faults&)> fault;
    std::string says;
    bool putBack;
  } cases[] = {
      {"refused piece", [](sim::Faults& f) { f.refuseConfigPiece = 2; },
       "refused the request while piece 2 of 8 was written with status 14", true},
      {"power cut", [](sim::Faults& f) { f.muteAfterConfigPiece = 3; },
       "stopped answering while piece 4 of 8 was written", false},
      {"garbled piece", [](sim::Faults& f) { f.garbleConfigPiece = 5; }, "read back differently",
       false},
  };
  const DeviceConfig stored = bridge().storedConfig();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the fault of the round before, so that only one is active at a time.
    bridge().faults() = {};
    c.fault(bridge().faults());
    segment.ClearSent();
    const int restarts = bridge().restarts();
    // The case's own label serves as the new name, so each round has a change to write.
    const Outcome run = Execute(Set([&](Invocation& inv) { inv.set.name = c.what; }));
    EXPECT_EQ(run.code, 10) << run.err;
    // Position 0, not just somewhere: the message has to open with the verdict.
    EXPECT_EQ(run.err.find("Not saved"), 0U) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("Bridge Name"), std::string::npos) << run.out;
    EXPECT_FALSE(Sent(CommandOpcode::kCommit));
    EXPECT_FALSE(Sent(CommandOpcode::kRestart));
    // The stored settings are compared with their state before the first round, so no round may
    // have committed anything.
    EXPECT_EQ(bridge().storedConfig(), stored);
    EXPECT_EQ(bridge().restarts(), restarts);
    if (c.putBack) {
      EXPECT_NE(run.err.find("was put back"), std::string::npos) << run.err;
      // After a refusal of piece 2, piece 1 had already been written; equality here means it was
      // restored in the working copy.
      EXPECT_EQ(bridge().workingConfig(), stored);
      continue;
    }
    // What could not be put back is named, and how to be rid of it.
    EXPECT_NE(run.err.find("could not be put back"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Bridge Name"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("kx520ctl restart " + FormatMac(bridges.mac(0))), std::string::npos)
        << run.err;
    // The fault has to go first, or the silenced bridge would not answer the restart either. The
    // restart makes the bridge load its stored settings again and so drops the pieces that were
    // left in the working copy.
    bridge().faults() = {};
    Invocation restart;
    restart.command = CommandKind::kRestart;
    restart.bridge = "1";
    const Outcome restarted = Execute(restart);
    EXPECT_EQ(restarted.code, 0) << restarted.err;
    EXPECT_EQ(bridge().workingConfig(), stored);
  }
}

// A set cut short after any piece (the bridge silenced, the tool interrupted, the tool killed),
// then an unrelated set: the bridge ends with exactly its old settings and the new address,
// never a leftover of the first write.
class CutShortWriteTest : public ConfigCommandsTest {
 protected:
  // The three cuts differ in what can still happen afterwards. A silenced bridge accepts no
  // repair, an interrupted tool can still clean up, and a killed one is imitated by muting its
  // station, so that whatever it tries next never reaches the bridge.
  enum class Cut { kBridgeSilenced, kInterrupted, kKilled };

  // Runs `inv` as a new kx520ctl process would: a Core of its own on the utility's station, whose
  // waits an interruption cuts short.
  Outcome RunProcess(const Invocation& inv, VirtualInterrupt& interruption) {
    InterruptibleWaitHost waits(host, interruption);
    Core process(station, waits, quiet);
    std::ostringstream out;
    std::ostringstream err;
    CommandIo io{.out = out, .err = err, .interrupt = interruption, .environmentPassword = {}};
    io.environmentPassword = password;
    Outcome run;
    run.code = RunInvocation(inv, process, io);
    run.out = out.str();
    run.err = err.str();
    // Gives frames that the run sent last a little virtual time to arrive before the test looks at
    // the bridge.
    segment.RunFor(Millis(10));
    return run;
  }
  // For runs that are to go through: nobody sets this interrupt.
  Outcome RunProcess(const Invocation& inv) {
    VirtualInterrupt calm(segment);
    return RunProcess(inv, calm);
  }

  // Watches the utility's station for the WriteMemory of configuration piece k.
  void OnPiece(int k, std::function<void()> action) {
    watched_ = k;
    action_ = std::move(action);
    // The peer is added once and stays for the rest of the test. Later calls only exchange the
    // piece and the action that it looks up through `this`.
    if (watcher_ < 0) {
      watcher_ = segment.AddPeer(MacAddress{0x02, 0, 0, 0, 0, 0x77}, true, [this](Bytes frame) {
        if (!action_ || frame.size() < kEthernetHeaderSize) return;
        MessageHeader header;
        Bytes body;
        // Lets through only well-formed requests of the utility that are long enough for a
        // command, so the reads at fixed offsets below stay within the body.
        if (!ValidateMessage(frame.subspan(kEthernetHeaderSize), header, body) ||
            header.type != kTypeUtilityRequest || body.size() < 4 + command::kHeaderSize) {
          return;
        }
        const Bytes cmd = body.subspan(4);
        const auto address = LoadLe32(cmd.data() + command::kAddressOffset);
        // Pieces are numbered from 1 and are 512 bytes long: piece 3 starts (3 - 1) * 512 = 1024
        // bytes after the start of the configuration.
        const auto piece = static_cast<std::uint32_t>(watched_ - 1) * 512;
        if (cmd[command::kOpcodeOffset] == static_cast<std::uint8_t>(CommandOpcode::kWriteMemory) &&
            address == sim::kConfigAddress + piece) {
          // The action is taken out before it is called and so fires once. Putting the old
          // settings back writes to the same addresses and would otherwise set it off again.
          std::exchange(action_, nullptr)();
        }
      });
    }
  }

  int watched_ = 0;
  std::function<void()> action_;
  int watcher_ = -1;
};

TEST_F(CutShortWriteTest, NoLeftoverReachesTheNextWrite) {
  const std::string newPassword = File("new.pw", "N3w-Secret\n");
  int round = 0;
  for (const Cut cut : {Cut::kBridgeSilenced, Cut::kInterrupted, Cut::kKilled}) {
    for (int k = 1; k <= 8; ++k) {
      SCOPED_TRACE("cut " + std::to_string(static_cast<int>(cut)) + " after piece " +
                   std::to_string(k));
      ++round;
      const DeviceConfig before = bridge().storedConfig();
      // Each round must start from a sound working copy; a leftover from the round before would
      // make this one meaningless.
      ASSERT_TRUE(ConfigCrcMatches(bridge().workingConfig()));

      // The first write touches pieces 1 to 3 and the checksum in piece 8.
      const Invocation first = Set([&](Invocation& inv) {
        inv.set.name = "Roof";
        inv.set.ssid = "Elsewhere";
        inv.set.newPasswordFile = newPassword;
      });
      VirtualInterrupt interruption(segment);
      // The bridge itself goes silent after piece k, while the two cuts below act from outside
      // when the request for piece k is seen on the segment.
      if (cut == Cut::kBridgeSilenced) bridge().faults().muteAfterConfigPiece = k;
      if (cut == Cut::kInterrupted) OnPiece(k, [&] { interruption.requested = true; });
      if (cut == Cut::kKilled) OnPiece(k, [&] { segment.SetMuted(station.id(), true); });
      const Outcome cutShort = RunProcess(first, interruption);
      // An interruption has its own exit code, 130; the other two end as a write that was not
      // saved.
      EXPECT_EQ(cutShort.code, cut == Cut::kInterrupted ? 130 : 10) << cutShort.err;
      EXPECT_EQ(bridge().storedConfig(), before);
      // The world comes back: the bridge's cable, or a new run of the tool.
      bridge().faults() = {};
      // Both cuts are undone whichever one was used, which does no harm where it was never made.
      // Without this, the next run could not reach the bridge.
      segment.SetMuted(station.id(), false);
      if (cut == Cut::kInterrupted) {
        EXPECT_NE(cutShort.err.find("was put back"), std::string::npos) << cutShort.err;
      }

      const std::string ip = "10.1." + std::to_string(round) + ".7";
      // Touches only the address, so a name, SSID or password from the first write that turned up
      // later could not have come from here.
      const Invocation next = Set([&](Invocation& inv) { inv.set.ip = ip; });
      Outcome run = RunProcess(next);
      if (cut != Cut::kInterrupted) {
        // What stayed behind does not match its checksum: refused until the bridge restarts.
        EXPECT_EQ(run.code, 9) << run.err;
        // The leftover is refused rather than built on; otherwise this set would commit the first
        // one's settings together with its own address.
        EXPECT_NE(run.err.find("never saved"), std::string::npos) << run.err;
        EXPECT_EQ(bridge().storedConfig(), before);
        Invocation restart;
        restart.command = CommandKind::kRestart;
        restart.bridge = "1";
        const Outcome restarted = RunProcess(restart);
        ASSERT_EQ(restarted.code, 0) << restarted.err;
        // The same command as before, now on a bridge that has gone back to its stored settings.
        // After an interruption this detour is not needed, because the tool had already put the
        // old settings back.
        run = RunProcess(next);
      }
      ASSERT_EQ(run.code, 0) << run.err;
      const DeviceConfig after = bridge().storedConfig();
      EXPECT_EQ(FormatIp(after.ipAddress()), ip);
      EXPECT_EQ(after.bridgeName(), before.bridgeName());
      EXPECT_EQ(after.ssid(), before.ssid());
      EXPECT_EQ(after.password(), before.password());
      // Nothing of the first write's pieces 1 to 3 outside the address settings.
      for (std::size_t i = 0; i < 3 * 512; ++i) {
        namespace c = layout::config;
        // The address settings lie in two separate stretches, and both may change. The upper
        // bounds are exclusive: the flag that ends the first stretch is one byte long, and the
        // second ends with the last byte of the gateway.
        const bool address =
            (i >= c::kIpAddress2.offset && i < c::kIpSettings2Flag.offset + 1) ||
            (i >= c::kIpSettingsMark.offset && i < c::kGateway.offset + c::kGateway.width);
        if (!address && after.bytes()[i] != before.bytes()[i]) {
          ADD_FAILURE() << "byte " << i << " changed";
          // One differing byte is enough to fail; going on could report up to 1536 of them.
          break;
        }
      }
    }
  }
}

// Unsaved changes on the bridge (a garbled piece that could not be put back): every read says
// so, and a write or a backup built on them needs --include-unsaved.
TEST_F(ConfigCommandsTest, UnsavedChangesAreNotedAndNotBuiltOnUnlessAskedTo) {
  // The garbled piece cannot be restored, which leaves the working copy damaged while the stored
  // settings stay good. The fault is then removed, so everything below meets a bridge that works
  // normally but holds this leftover.
  bridge().faults().garbleConfigPiece = 2;
  ASSERT_EQ(Execute(Set([](Invocation& inv) { inv.set.name = "Garbled"; })).code, 10);
  bridge().faults() = {};
  ASSERT_FALSE(ConfigCrcMatches(bridge().workingConfig()));
  const DeviceConfig stored = bridge().storedConfig();

  for (const CommandKind kind : {CommandKind::kInfo, CommandKind::kConfig, CommandKind::kStatus}) {
    Invocation read;
    read.command = kind;
    read.bridge = "1";
    const Outcome run = Execute(read);
    // Reading is not refused: the command succeeds, and the warning goes to the error output,
    // apart from the data.
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("never saved"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("kx520ctl restart"), std::string::npos) << run.err;
  }
  const std::string file = dir_ + "/unsaved.kxb";
  Invocation backupCommand = FileCommand(CommandKind::kBackup, file);
  Outcome run = Execute(backupCommand);
  EXPECT_EQ(run.code, 9) << run.err;
  // The refusal comes before the file is created, so no backup of unsaved settings is left lying
  // about.
  EXPECT_FALSE(fs::exists(file));
  backupCommand.includeUnsaved = true;
  EXPECT_EQ(Execute(backupCommand).code, 0);
  EXPECT_TRUE(fs::exists(file));

  segment.ClearSent();
  Invocation set = Set([](Invocation& inv) { inv.set.ssid = "Kept"; });
  run = Execute(set);
  EXPECT_EQ(run.code, 9) << run.err;
  EXPECT_NE(run.err.find("--include-unsaved"), std::string::npos) << run.err;
  EXPECT_FALSE(Sent(CommandOpcode::kWriteMemory));
  EXPECT_EQ(bridge().storedConfig(), stored);
  // The same command with consent. It builds on the damaged working copy, and the check at the end
  // shows that it stamped a matching checksum on the result.
  set.includeUnsaved = true;
  run = Execute(set);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(bridge().storedConfig().ssid(), "Kept");
  EXPECT_TRUE(ConfigCrcMatches(bridge().workingConfig()));
}

// The exit code says what happened on the bridge: a commit whose answer never came may have been
// carried out (12); a committed change that the restarted bridge does not show is not "not
// saved" (11).
TEST_F(ConfigCommandsTest, ACommitThatWasCarriedOutIsNeverReportedAsNotSaved) {
  // The answer to the Commit is lost: the utility's cable is pulled as the Commit goes out.
  bool pulled = false;
  // This peer watches for the Commit and mutes the utility's station as it passes. The bridge
  // still receives that frame, but its answer no longer gets through. `pulled` makes it happen
  // once, so the second set in this test can commit undisturbed.
  segment.AddPeer(MacAddress{0x02, 0, 0, 0, 0, 0x78}, true, [&](Bytes frame) {
    MessageHeader header;
    Bytes body;
    if (pulled || frame.size() < kEthernetHeaderSize ||
        !ValidateMessage(frame.subspan(kEthernetHeaderSize), header, body) ||
        header.type != kTypeUtilityRequest || body.size() < 4 + command::kHeaderSize) {
      return;
    }
    // The command begins 4 bytes into the body, so its opcode is found at that distance plus the
    // opcode's own offset.
    if (body[4 + command::kOpcodeOffset] == static_cast<std::uint8_t>(CommandOpcode::kCommit)) {
      pulled = true;
      segment.SetMuted(station.id(), true);
    }
  });
  Outcome run = Execute(Set([](Invocation& inv) { inv.set.name = "Lost"; }));
  EXPECT_EQ(run.code, 12) << run.err;
  EXPECT_NE(run.err.find("may or may not have saved"), std::string::npos) << run.err;
  EXPECT_EQ(bridge().storedConfig().bridgeName(), "Lost");  // it did
  segment.SetMuted(station.id(), false);

  // Another tool renames the bridge before the command sees it again after its restart.
  const int start = interrupt.pauses;
  interrupt.onPause = [&](int pause) {
    if (pause == start + 1) {
      // The other tool gets a station, a wait host and a Core of its own but shares the clock and
      // the segment. Its whole set, restart included, runs inside one pause of the first command.
      VirtualAdapter& other = segment.AddAdapterStation("veth-b", MacAddress{0x02, 0, 0, 0, 1, 2});
      VirtualWaitHost otherHost(clock);
      Core otherCore(other, otherHost, quiet);
      VirtualInterrupt calm(segment);
      std::ostringstream out;
      std::ostringstream err;
      CommandIo io{.out = out, .err = err, .interrupt = calm, .environmentPassword = password};
      Invocation inv = Set([](Invocation& i) { i.set.name = "Meanwhile"; });
      inv.includeUnsaved = true;
      EXPECT_EQ(RunInvocation(inv, otherCore, io), 0) << err.str();
    }
    return true;
  };
  run = Execute(Set([](Invocation& inv) {
    inv.set.name = "Mine";
    inv.includeUnsaved = true;
  }));
  EXPECT_EQ(run.code, 11) << run.err;
  EXPECT_NE(run.err.find("Saved, but"), std::string::npos) << run.err;
  // The restarted bridge answers, but with the other tool's name. That is why the code is 11 and
  // not the one for a bridge that stays silent.
  EXPECT_EQ(bridge().storedConfig().bridgeName(), "Meanwhile");
}

TEST_F(ConfigCommandsTest, BackupAndRestoreRoundTrip) {
  bridges.Add([](sim::BridgeSettings& s) { s.name = "Other"; });
  const std::string file = dir_ + "/roof.kxb";
  ASSERT_EQ(Execute(Set([](Invocation& inv) {
              inv.set.name = "Roof";
              inv.set.ssid = "Copied";
            })).code,
            0);
  Outcome run = Execute(FileCommand(CommandKind::kBackup, file));
  ASSERT_EQ(run.code, 0) << run.err;
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The backup holds the complete configuration block, password included, so only its owner may
  // read it.
  EXPECT_EQ(st.st_mode & 0777, 0600U);
  const BackupReadResult read = ReadBackupFile(file);
  ASSERT_EQ(read.error, BackupReadError::kNone);
  EXPECT_EQ(read.backup.block, bridge().storedConfig());
  EXPECT_EQ(read.backup.mac, bridge().storedConfig().macAddress());

  // Moves the bridge away from the backup, so that the restore has a difference to show and to
  // write.
  ASSERT_EQ(Execute(Set([](Invocation& inv) { inv.set.name = "Changed"; })).code, 0);
  run = Execute(FileCommand(CommandKind::kRestore, file));
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("Changed"), std::string::npos) << run.out;  // the difference shown
  // On its own bridge the block is restored whole, name and address settings included.
  EXPECT_EQ(bridge().storedConfig(), read.backup.block);

  // Onto another bridge: only when agreed to, and it keeps its own MAC address, name and IP
  // settings unless asked otherwise.
  Invocation other = FileCommand(CommandKind::kRestore, file);
  other.bridge = "Other";
  // Noted before any restore, to tell what the other bridge kept from what it took over.
  const DeviceConfig own = bridge(1).storedConfig();
  segment.ClearSent();
  run = Execute(other);
  EXPECT_EQ(run.code, 9) << run.err;
  EXPECT_NE(run.err.find("taken from another bridge (" + FormatMac(read.backup.mac) + ")"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(Sent(CommandOpcode::kWriteMemory));
  other.yes = true;
  run = Execute(other);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(bridge(1).storedConfig().ssid(), "Copied");
  EXPECT_EQ(bridge(1).storedConfig().bridgeName(), own.bridgeName());
  EXPECT_EQ(bridge(1).storedConfig().ipAddress(), own.ipAddress());
  EXPECT_EQ(bridge(1).storedConfig().dhcpEnabled(), own.dhcpEnabled());
  EXPECT_EQ(bridge(1).storedConfig().macAddress(), own.macAddress());
  // Now the name comes along as well, but the MAC address still does not; that takes withMac.
  other.withIdentity = true;
  run = Execute(other);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(bridge(1).storedConfig().bridgeName(), "Roof");
  EXPECT_EQ(bridge(1).storedConfig().macAddress(), own.macAddress());
  other.bridge = FormatMac(bridges.mac(1));  // both are named Roof now
  other.withMac = true;
  // Only a dry run, so it is enough that the MAC address appears among the changes shown.
  other.dryRun = true;
  // The backup's address is taken only once its own bridge has left the segment.
  bridges.bridge(0).faults().mute = true;
  run = Execute(other);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("MAC Address"), std::string::npos) << run.out;
}

TEST_F(ConfigCommandsTest, ADamagedOrForeignBackupSendsNothingAtAll) {
  const std::string file = dir_ + "/good.kxb";
  ASSERT_EQ(Execute(FileCommand(CommandKind::kBackup, file)).code, 0);
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream whole;
    whole << in.rdbuf();
    bytes = whole.str();
  }
  std::string damaged = bytes;
  // A single flipped bit in the configuration block, past the header, has to be noticed.
  damaged[backup::kHeaderSize + 500] ^= 0x01;
  std::string foreign = bytes;
  // The very first byte marks the file as a backup. When it is wrong, the file is not called
  // damaged but something else altogether.
  foreign[0] = 'X';
  const struct {
    const char* what;
    std::string content;
    std::string says;
  } cases[] = {
      {"damaged", damaged, "is damaged"},
      {"cut short", bytes.substr(0, 1000), "is damaged"},
      {"foreign", foreign, "is not a configuration backup"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    segment.ClearSent();
    const Outcome run = Execute(FileCommand(CommandKind::kRestore, File("bad.kxb", c.content)));
    EXPECT_EQ(run.code, 6) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // The file is judged before the bridge is looked for, so not even a search frame goes out.
    EXPECT_TRUE(segment.sent().empty());
  }
  // Whole and well-formed files whose settings no set could have written.
  const BackupFile good = ReadBackupFile(file).backup;
  // These files pass the damage check, because WriteBackupFile writes them like any other. It is
  // the content that has to be refused: text that fills its field with no room for an end, a
  // password that ends but is too long for a login, and a region number that is not known.
  const struct {
    const char* what;
    std::function<void(DeviceConfig&)> spoil;
    std::string says;
  } settings[] = {
      {"password without an end",
       [](DeviceConfig& b) {
         const auto room =
             b.bytes().subspan(layout::config::kPassword.offset, layout::config::kPassword.width);
         // Fills the field to its last byte, leaving no zero to end the text. Reading such a
         // password must not run on into the settings behind it.
         std::fill(room.begin(), room.end(), std::uint8_t{'p'});
       },
       "its Password has no end"},
      {"name past its room",
       [](DeviceConfig& b) {
         const auto room = b.bytes().subspan(layout::config::kBridgeName.offset,
                                             layout::config::kBridgeName.width);
         std::fill(room.begin(), room.end(), std::uint8_t{'n'});
       },
       "its Bridge Name has no end"},
      {"password longer than a login sends",
       [](DeviceConfig& b) { b.set_password(std::string(40, 'p')); },
       "its Password is longer than a login"},
      {"unknown region", [](DeviceConfig& b) { b.set_region(200); }, "its Region"},
  };
  for (const auto& c : settings) {
    SCOPED_TRACE(c.what);
    // Starts from the good backup each time, so that exactly one setting is wrong and the message
    // can be tied to it.
    BackupFile spoilt = good;
    c.spoil(spoilt.block);
    // The same file name is used in every round, so an existing file has to be replaceable here;
    // the model file below is new and needs no such permission.
    ASSERT_EQ(WriteBackupFile(dir_ + "/spoilt.kxb", spoilt, ReplacePolicy::kAnything).error,
              BackupWriteError::kNone);
    segment.ClearSent();
    const Outcome run = Execute(FileCommand(CommandKind::kRestore, dir_ + "/spoilt.kxb"));
    EXPECT_EQ(run.code, 6) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_TRUE(segment.sent().empty());
  }

  BackupFile model = good;
  // The settings stay good and only the model name differs, so the refusal cannot come from
  // anything else.
  model.model = "KX999 Router";
  ASSERT_EQ(WriteBackupFile(dir_ + "/model.kxb", model, ReplacePolicy::kNothing).error,
            BackupWriteError::kNone);
  segment.ClearSent();
  const Outcome run = Execute(FileCommand(CommandKind::kRestore, dir_ + "/model.kxb"));
  EXPECT_EQ(run.code, 6) << run.err;
  EXPECT_NE(run.err.find("another model"), std::string::npos) << run.err;
  EXPECT_TRUE(segment.sent().empty());
}

}  // namespace
}  // namespace kx
