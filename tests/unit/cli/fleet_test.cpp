// Fleet runs: which bridges a command line names, and info, status and backup on several
// simulated bridges at once, with one that nobody answers for and one with a wrong password.
#include "cli/fleet.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "common/mac_text.h"
#include "protocol/product_identity.h"
#include "settings/backup_file.h"
#include "sim/factory_defaults.h"
#include "sim/memory_map.h"
#include "support/json_lines.h"

namespace kx {
namespace {

using Json = nlohmann::json;

constexpr MacAddress kRoof{0x02, 0x4b, 0x58, 0x35, 0x32, 0x01};
constexpr MacAddress kCellar{0x02, 0x4b, 0x58, 0x35, 0x32, 0x02};
constexpr MacAddress kAttic{0x02, 0x4b, 0x58, 0x35, 0x32, 0x03};
constexpr MacAddress kPorch{0x02, 0x4b, 0x58, 0x35, 0x32, 0x04};
// No simulated bridge is created with this address, so requests to it run through their retries
// and fail.
constexpr MacAddress kNobody{0x02, 0x4b, 0x58, 0x35, 0x32, 0x09};

// Serves the tests that choose targets and build file names, and no password file of these names
// is created for it. The entry order matters, since --all and --tag follow it, and attic carries
// two tags so that one entry can match in two ways.
Inventory ThreeBridges() {
  Inventory inventory;
  inventory.path = "inv.toml";
  inventory.entries = {{"roof", kRoof, "roof.pw", {}, {}, {"site-a"}, 1},
                       {"cellar", kCellar, "cellar.pw", {}, {}, {"site-b"}, 5},
                       {"attic", kAttic, "attic.pw", {}, {}, {"site-a", "dry"}, 9}};
  return inventory;
}

// Status is just a starting value: helpers that need another command overwrite it. With `all`
// false and no tags, the named bridges are the whole choice.
Invocation Targets(std::vector<std::string> bridges, bool all = false,
                   std::vector<std::string> tags = {}) {
  Invocation inv;
  inv.command = CommandKind::kStatus;
  inv.bridges = std::move(bridges);
  inv.all = all;
  inv.tags = std::move(tags);
  return inv;
}

std::vector<std::string> Names(const std::vector<FleetTarget>& targets) {
  std::vector<std::string> names;
  for (const FleetTarget& t : targets)
    names.push_back(t.name);
  return names;
}

TEST(FleetTargets, NamesMacAddressesAllAndTagsEachOnceInTheirOrder) {
  const Inventory inventory = ThreeBridges();
  // Each row states the order and the names expected. An address with colons and capitals is
  // recognised as cellar's, so naming cellar as well adds nothing. An address outside the
  // inventory gets its lower-case form with dashes as its name. With a tag and a name together,
  // the tagged bridges come first, hence attic before roof.
  const struct {
    const char* what;
    Invocation inv;
    std::vector<std::string> names;
  } cases[] = {
      {"names in the order given", Targets({"attic", "roof"}), {"attic", "roof"}},
      {"a MAC address of the inventory is its entry",
       Targets({"02:4B:58:35:32:02", "cellar"}),
       {"cellar"}},
      {"a MAC address outside it",
       Targets({"roof", "02-4b-58-35-32-09"}),
       {"roof", "02-4b-58-35-32-09"}},
      {"--all in the inventory's order", Targets({}, true), {"roof", "cellar", "attic"}},
      {"--tag: any of the tags", Targets({}, false, {"dry", "site-b"}), {"cellar", "attic"}},
      {"--tag and more bridges", Targets({"roof"}, false, {"dry"}), {"attic", "roof"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<FleetTarget> targets;
    CliError error;
    // On failure this leaves the whole test and not just the case, as the names below would mean
    // nothing then.
    ASSERT_TRUE(ChooseTargets(c.inv, &inventory, "inv.toml", targets, error)) << error.message;
    EXPECT_EQ(Names(targets), c.names);
  }

  // A choice that cannot be met in full is refused as a whole: with "roof" and "garage", roof
  // alone would be a silent surprise. The inventory is a pointer here because the last row has
  // none.
  const struct {
    const char* what;
    Invocation inv;
    const Inventory* inventory;
    ExitCode code;
    const char* says;
  } refused[] = {
      {"a bridge name outside the inventory", Targets({"roof", "garage"}), &inventory,
       ExitCode::kNoSuchBridge, "\"garage\" is neither a bridge of the inventory inv.toml"},
      {"a tag nobody carries", Targets({}, false, {"site-z"}), &inventory, ExitCode::kNoSuchBridge,
       "carries the tag site-z"},
      {"--all without an inventory", Targets({}, true), nullptr, ExitCode::kUsage,
       "--inventory FILE"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    std::vector<FleetTarget> targets;
    CliError error;
    EXPECT_FALSE(ChooseTargets(r.inv, r.inventory, "inv.toml", targets, error));
    EXPECT_EQ(error.code, r.code);
    EXPECT_NE(error.message.find(r.says), std::string::npos) << error.message;
  }

  // One bridge named the old way stays with the one-bridge commands.
  EXPECT_FALSE(WantsFleet(Targets({"02-4b-58-35-32-01"}), nullptr));
  // The name is not in the inventory, so having an inventory does not by itself turn a command
  // into a fleet run.
  EXPECT_FALSE(WantsFleet(Targets({"KX520-1"}), &inventory));
  // A single bridge is enough once its name is an inventory entry. The next line shows the other
  // way in: two addresses, with no inventory at all.
  EXPECT_TRUE(WantsFleet(Targets({"roof"}), &inventory));
  EXPECT_TRUE(WantsFleet(Targets({"02-4b-58-35-32-01", "02-4b-58-35-32-02"}), nullptr));
}

TEST(FleetTargets, BackupNamesCarryNameMacAndUtcTime) {
  // The targets below point into this inventory's entries, so it has to live as long as they are
  // used.
  const Inventory inventory = ThreeBridges();
  // 2026-12-16 06:15:00 UTC
  EXPECT_EQ(FleetBackupName({"roof", kRoof, &inventory.entries[0]}, 1797401700),
            "roof_02-4b-58-35-32-01_20261216T061500Z.kxb");
  // The slash and the space become underscores, so a name from the inventory cannot lead out of
  // the backup folder. The dots may stay, as without a slash they are ordinary characters.
  EXPECT_EQ(FleetBackupName({"../a b", kRoof, &inventory.entries[0]}, 1797401700),
            ".._a_b_02-4b-58-35-32-01_20261216T061500Z.kxb");
  // Without an inventory entry the address is already the name, and it appears once and not twice.
  EXPECT_EQ(FleetBackupName({"02-4b-58-35-32-09", kNobody, nullptr}, 1797401700),
            "02-4b-58-35-32-09_20261216T061500Z.kxb");
  // A further backup of the same bridge in the same second.
  EXPECT_EQ(FleetBackupName({"roof", kRoof, &inventory.entries[0]}, 1797401700, 2),
            "roof_02-4b-58-35-32-01_20261216T061500Z-2.kxb");
}

// Three simulated bridges (cellar with its own password) and an inventory that also lists a
// bridge nobody answers for, with private password files in a scratch folder.
class FleetRunTest : public CliFixture {
 protected:
  // The order of the calls fixes the indices that the tests use: 0 is roof, 1 is cellar and 2 is
  // attic. Tests that need another set of bridges or passwords write inv.toml again, while the
  // simulated bridges stay.
  void SetUp() override {
    char pattern[] = "/tmp/kx520ctl-fleet-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    bridges.Add([](sim::BridgeSettings& s) {
      s.mac = s.identity = kRoof;
      s.name = "Roof";
    });
    // cellar's own password makes a run fail if it uses one password for all bridges. It keeps its
    // default name, as attic does.
    bridges.Add([](sim::BridgeSettings& s) {
      s.mac = s.identity = kCellar;
      s.password = "Cellar-Pw-9";
    });
    bridges.Add([](sim::BridgeSettings& s) { s.mac = s.identity = kAttic; });
    Private("admin.pw", "admin\n");
    Private("cellar.pw", "Cellar-Pw-9\n");
    // Not used by the inventory written here. Tests that want a refused login point cellar's entry
    // at it.
    Private("wrong.pw", "Wrong-Pw-1\n");
    // Four entries for three bridges, with tag a on roof and cellar and tag b on attic and the
    // silent one.
    Private("inv.toml",
            Entry("roof", kRoof, "admin.pw", "a") + Entry("cellar", kCellar, "cellar.pw", "a") +
                Entry("attic", kAttic, "admin.pw", "b") + Entry("gone", kNobody, "admin.pw", "b"));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes one inventory section. The password file is given with its full path and the bridge has
  // a single tag.
  std::string Entry(const std::string& name, const MacAddress& mac, const std::string& pw,
                    const std::string& tag) {
    return "[bridge." + name + "]\nmac = \"" + FormatMac(mac) + "\"\npassword_file = \"" +
           Path(pw) + "\"\ntags = [\"" + tag + "\"]\n";
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Replaces a file of the same name, which is how a test swaps the inventory. The mode is set
  // after the temporary stream has closed, and leaves the file to its owner.
  void Private(const std::string& name, const std::string& text) {
    std::ofstream(Path(name)) << text;
    ::chmod(Path(name).c_str(), 0600);
  }

  // Runs one command over the chosen bridges on simulated time. The path "out" is set for each
  // command but matters to backup alone, and it is not created here.
  Outcome Fleet(CommandKind kind, std::vector<std::string> named, bool all = false,
                std::vector<std::string> tags = {}, bool json = true) {
    Invocation inv = Targets(std::move(named), all, std::move(tags));
    inv.command = kind;
    inv.json = json;
    inv.inventory = Path("inv.toml");
    inv.file = Path("out");
    return Run(inv, [this](CommandIo& io) {
      io.clock = &clock;
      io.host = &host;
      // All bridges of a run share this one station, so their exchanges are interleaved on it.
      io.newDriver = [this]() -> PacketDriver& { return station; };
    });
  }

  std::string dir_;
};

TEST_F(FleetRunTest, StatusOfAllOneObjectPerBridgeAndTheSilentOneFailsAlone) {
  // This is the simulated clock, so the limit checked further down is about the protocol's waiting
  // and not about the speed of the machine.
  const TimePoint start = clock.Now();
  const Outcome run = Fleet(CommandKind::kStatus, {}, true);
  EXPECT_EQ(run.code, ToInt(ExitCode::kSomeFailed)) << run.err;
  const std::vector<Json> lines = JsonLines(run.out);
  // One line for each entry in the inventory's order, whichever bridge answered first. The silent
  // one is last because it is listed last, and the loop below therefore covers the first three.
  ASSERT_EQ(lines.size(), 4U) << run.out;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i]["ok"], true) << lines[i];
    EXPECT_EQ(lines[i]["status"]["state"], "linked") << lines[i];
  }
  EXPECT_EQ(lines[0]["bridge"], "roof");
  EXPECT_EQ(lines[1]["mac"], FormatMac(kCellar));
  EXPECT_EQ(lines[3]["bridge"], "gone");
  // A failed bridge has the same name and address keys as the others but an error object in place
  // of the status, with the code that a run on it alone would have given.
  EXPECT_EQ(lines[3]["ok"], false);
  EXPECT_EQ(lines[3]["error"]["exit_code"], ToInt(ExitCode::kNoAnswer));
  EXPECT_EQ(lines[3]["error"]["kind"], "no_answer");
  EXPECT_NE(run.err.find("gone (" + FormatMac(kNobody) + ") stopped answering"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("1 of 4 bridges failed"), std::string::npos) << run.err;
  // All at once: the silent bridge's retries, not one bridge after another, set the time.
  EXPECT_LT(clock.Now() - start, Millis(4 * 1000 + 500));
  // Every connection was released.
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_TRUE(bridges.bridge(i).Connections().empty()) << i;
}

TEST_F(FleetRunTest, CtrlCEndsTheRunAndReleasesEveryConnection) {
  // While the silent bridge is still being asked, the others are logged in.
  host.Post(Millis(500), [this] { interrupt.requested = true; });
  // Wraps the ordinary host so that a wait ends when the flag is set. Without it the run would sit
  // through the silent bridge's retries before noticing.
  InterruptibleWaitHost interruptible(host, interrupt);
  Invocation inv = Targets({}, true);
  inv.inventory = Path("inv.toml");
  const TimePoint start = clock.Now();
  // Calls Run directly because the Fleet helper has no way to pass in another host.
  const Outcome run = Run(inv, [&](CommandIo& io) {
    io.clock = &clock;
    io.host = &interruptible;
    io.newDriver = [this]() -> PacketDriver& { return station; };
  });
  EXPECT_EQ(run.code, ToInt(ExitCode::kInterrupted)) << run.err;
  EXPECT_NE(run.err.find("Interrupted"), std::string::npos) << run.err;
  // Three bridges had time to answer, but an interrupted status run prints none of them.
  EXPECT_TRUE(run.out.empty()) << run.out;
  // The flag is set at 500 ms. Ending before 1000 ms means that the wait was cut short, since the
  // silent bridge alone would take longer.
  EXPECT_LT(clock.Now() - start, Millis(1000));
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_TRUE(bridges.bridge(i).Connections().empty()) << i;
}

TEST_F(FleetRunTest, AWrongPasswordFailsOnlyItsBridgeAndTheTableNamesEach) {
  // Overwrites the inventory of SetUp: two bridges, and cellar with a password it does not accept.
  Private("inv.toml",
          Entry("roof", kRoof, "admin.pw", "a") + Entry("cellar", kCellar, "wrong.pw", "a"));
  const Outcome run = Fleet(CommandKind::kInfo, {"roof", "cellar"}, false, {}, false);
  EXPECT_EQ(run.code, ToInt(ExitCode::kSomeFailed)) << run.err;
  std::istringstream lines(run.out);
  std::string header, roof, cellar;
  std::getline(lines, header);
  std::getline(lines, roof);
  std::getline(lines, cellar);
  // Checks two things at once: the header starts with BRIDGE and it contains RESULT. If RESULT
  // were missing, npos + 6 would wrap round to 5, the cut header would be five characters long,
  // and the six letters of BRIDGE could not be found in it.
  EXPECT_EQ(header.substr(0, header.find("RESULT") + 6).find("BRIDGE"), 0U) << header;
  EXPECT_NE(header.find("FIRMWARE"), std::string::npos) << header;
  EXPECT_NE(roof.find("ok"), std::string::npos) << roof;
  EXPECT_NE(roof.find("Roof"), std::string::npos) << roof;
  EXPECT_NE(cellar.find("login refused"), std::string::npos) << cellar;
  EXPECT_NE(run.err.find("cellar (" + FormatMac(kCellar) + ")"), std::string::npos) << run.err;
  // The refused password must not be repeated in the error, nor in the table on the next line.
  EXPECT_EQ(run.err.find("Wrong-Pw-1"), std::string::npos);
  EXPECT_EQ(run.out.find("Wrong-Pw-1"), std::string::npos);
}

TEST_F(FleetRunTest, BackupWritesOneNewFileEachIntoTheFolder) {
  // The folder has to exist beforehand for a backup of several bridges. The end of this test shows
  // what happens when it does not.
  std::filesystem::create_directory(Path("out"));
  Outcome run = Fleet(CommandKind::kBackup, {}, false, {"a"});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::vector<Json> lines = JsonLines(run.out);
  ASSERT_EQ(lines.size(), 2U);
  for (const Json& line : lines) {
    const std::string file = line["backup"]["file"];
    const std::string base = std::filesystem::path(file).filename().string();
    // Searching backwards from position 0 can match there and nowhere else, so this is a test for
    // the beginning of the name. The time that follows comes from the wall clock and is left
    // unchecked.
    EXPECT_EQ(
        base.rfind(line["bridge"].get<std::string>() + "_" + line["mac"].get<std::string>() + "_",
                   0),
        0U)
        << base;
    EXPECT_EQ(std::filesystem::path(file).extension(), ".kxb");
    EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
  }
  // Counts everything in the folder, so a temporary file left behind would show up as a third.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(Path("out")))
    ++files;
  EXPECT_EQ(files, 2U);

  // Into something that is not a folder, several bridges write nothing.
  std::filesystem::remove_all(Path("out"));
  // The folder is gone now, and with two bridges the path cannot be taken as the name of a single
  // file.
  run = Fleet(CommandKind::kBackup, {"roof", "attic"});
  EXPECT_EQ(run.code, ToInt(ExitCode::kBadInput)) << run.err;
  EXPECT_NE(run.err.find("not an existing folder"), std::string::npos) << run.err;
  // A failure of the whole run is one error object, not one per bridge.
  EXPECT_EQ(JsonLines(run.out).size(), 1U) << run.out;
  EXPECT_EQ(Json::parse(run.out)["error"]["kind"], "bad_input") << run.out;
}

// Backups of the same bridges into one folder within one second each get a file of their own:
// a name already taken (by an earlier backup, or by anything else) is never replaced, and the
// next free one is used.
TEST_F(FleetRunTest, BackupsInTheSameSecondTakeTheNextFreeNameAndReplaceNothing) {
  const std::filesystem::path out = Path("out");
  std::filesystem::create_directory(out);
  // Every name these backups could take without a suffix for some seconds around now is taken
  // already, so the runs below fall within one of them whatever the wall clock does meanwhile.
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  // Used for names and addresses only. They equal those of roof and cellar in inv.toml, so the
  // file names made from them are the ones the runs would choose.
  const Inventory listed = ThreeBridges();
  std::vector<std::filesystem::path> taken;
  // 32 seconds, from one before now to 30 after, for two bridges: 64 names. Starting a second
  // early costs nothing, and the margin after covers a slow machine.
  for (std::int64_t t = now - 1; t <= now + 30; ++t) {
    // The loop runs over copies of the two entries, so the pointer to one holds for this pass
    // only. That is enough, as the name is returned as a string.
    for (const InventoryEntry& entry : {listed.entries[0], listed.entries[1]}) {
      taken.push_back(out / FleetBackupName({entry.name, entry.mac, &entry}, t));
      std::ofstream(taken.back()) << "someone else's\n";
    }
  }
  std::vector<std::string> written;
  // Two runs of two bridges give four files. The second run meets the names taken by the first as
  // well as the ones placed above, if it falls within the same second.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const Outcome backup = Fleet(CommandKind::kBackup, {}, false, {"a"});
    ASSERT_EQ(backup.code, 0) << backup.err;
    for (const Json& line : JsonLines(backup.out)) {
      const std::string file = line["backup"]["file"];
      // A name of its own is not enough: each file must also read back as a complete backup.
      EXPECT_EQ(ReadBackupFile(file).error, BackupReadError::kNone) << file;
      written.push_back(file);
    }
  }
  ASSERT_EQ(written.size(), 4U);
  // std::unique finds equal neighbours only, so the paths are sorted first. It returns the end
  // when there was nothing to drop, which here means four different files.
  std::sort(written.begin(), written.end());
  EXPECT_EQ(std::unique(written.begin(), written.end()), written.end());
  for (const std::filesystem::path& file : taken) {
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    // Opening an existing file for writing would have emptied it, so the old line still being
    // there shows that the placeholder was not touched.
    EXPECT_EQ(text, "someone else's") << file;
  }
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(out))
    ++files;
  // 64 placeholders and 4 backups make 68 files. One more would be a leftover, one less a replaced
  // file.
  EXPECT_EQ(files, taken.size() + 4);
}

TEST_F(FleetRunTest, DiffAgainstABackupNamesEachDriftedBridgeAndField) {
  // The reference is attic's configuration; cellar has another password, roof another name.
  BackupFile reference;
  // The reference is built straight from the stored configuration, which keeps this test
  // independent of the backup command.
  reference.mac = kAttic;
  reference.model = std::string(kModelName);
  reference.block = bridges.bridge(2).storedConfig();
  ASSERT_EQ(WriteBackupFile(Path("attic.kxb"), reference, ReplacePolicy::kNothing).error,
            BackupWriteError::kNone);
  const auto diff = [&](std::vector<std::string> named, std::vector<std::string> fields,
                        bool json = true) {
    // Read before the next line moves the list away. An empty list stands for --all, so one helper
    // serves both kinds of run.
    const bool all = named.empty();
    Invocation inv = Targets(std::move(named), all);
    inv.command = CommandKind::kDiff;
    inv.against = Path("attic.kxb");
    inv.fields = std::move(fields);
    inv.json = json;
    inv.inventory = Path("inv.toml");
    return Run(inv, [this](CommandIo& io) {
      io.clock = &clock;
      io.host = &host;
      io.newDriver = [this]() -> PacketDriver& { return station; };
    });
  };
  // Every bridge: the name each has for itself is left out; the silent one fails.
  Outcome run = diff({}, {});
  // Cellar differs and the silent bridge fails in the same run. The failure decides the exit code,
  // or a script would take an incomplete comparison for a finished one.
  EXPECT_EQ(run.code, ToInt(ExitCode::kSomeFailed)) << run.err;
  std::vector<Json> lines = JsonLines(run.out);
  ASSERT_EQ(lines.size(), 4U) << run.out;
  // Roof has another name than the reference and still counts as the same, because without --field
  // the values that identify a single bridge are not compared.
  EXPECT_EQ(lines[0]["diff"]["same"], true) << lines[0];
  // The password is reported as a secret field without either value, just as when two files are
  // compared.
  EXPECT_EQ(
      lines[1]["diff"],
      Json::parse(R"({"same": false, "differences": [{"field": "password", "secret": true}]})"));
  EXPECT_EQ(lines[2]["diff"]["same"], true) << lines[2];
  EXPECT_EQ(lines[3]["error"]["exit_code"], ToInt(ExitCode::kNoAnswer));
  EXPECT_EQ(run.out.find("Cellar-Pw-9"), std::string::npos);

  // All read, one differs: 1, and the table names the field.
  run = diff({"roof", "cellar", "attic"}, {}, false);
  EXPECT_EQ(run.code, kDiffDiffers) << run.err;
  // The table has one row for each bridge under a header. The third row, attic's, is not read.
  std::istringstream table(run.out);
  std::string header, roof, cellar;
  std::getline(table, header);
  std::getline(table, roof);
  std::getline(table, cellar);
  EXPECT_NE(header.find("DIFFERS"), std::string::npos) << header;
  EXPECT_NE(cellar.find("password"), std::string::npos) << cellar;
  EXPECT_EQ(roof.find("password"), std::string::npos) << roof;

  // --field picks the fields: the name now counts, the password not.
  run = diff({"roof", "attic"}, {"name"});
  EXPECT_EQ(run.code, kDiffDiffers) << run.err;
  lines = JsonLines(run.out);
  ASSERT_EQ(lines.size(), 2U) << run.out;
  // Side a is the bridge and side b the reference file. "KX520-3" is the default name of the third
  // simulated bridge, attic.
  EXPECT_EQ(lines[0]["diff"]["differences"],
            Json::parse(R"([{"field": "name", "a": "Roof", "b": "KX520-3"}])"));
  EXPECT_EQ(lines[1]["diff"]["same"], true) << lines[1];
  // The same two bridges without --field: the differing name drops out again and the run ends with
  // 0.
  EXPECT_EQ(diff({"roof", "attic"}, {}).code, 0);
}

TEST_F(FleetRunTest, RestartTellsEveryBridgeAtOnceAndWaitsUntilEachAnswers) {
  // The four entries cover three outcomes: two restarts, a refused login and no answer.
  Private("inv.toml",
          Entry("roof", kRoof, "admin.pw", "a") + Entry("cellar", kCellar, "wrong.pw", "a") +
              Entry("attic", kAttic, "admin.pw", "b") + Entry("gone", kNobody, "admin.pw", "b"));
  const Outcome run = Fleet(CommandKind::kRestart, {}, true);
  EXPECT_EQ(run.code, ToInt(ExitCode::kSomeFailed)) << run.err;
  const std::vector<Json> lines = JsonLines(run.out);
  ASSERT_EQ(lines.size(), 4U) << run.out;
  // "restarted" is reported after the bridge has answered again, so it says more than that the
  // command was accepted.
  EXPECT_EQ(lines[0]["restart"]["state"], "restarted") << lines[0];
  EXPECT_EQ(lines[1]["error"]["exit_code"], ToInt(ExitCode::kLoginRefused)) << lines[1];
  EXPECT_EQ(lines[2]["restart"]["state"], "restarted") << lines[2];
  EXPECT_EQ(lines[3]["error"]["exit_code"], ToInt(ExitCode::kNoAnswer)) << lines[3];
  EXPECT_EQ(bridges.bridge(0).restarts(), 1);
  // The refused login must keep the restart from being sent. The counter belongs to the simulated
  // bridge, so it does not depend on what the tool reports.
  EXPECT_EQ(bridges.bridge(1).restarts(), 0);
  EXPECT_EQ(bridges.bridge(2).restarts(), 1);
}

// set on several bridges, which start with the SSID "Workshop".
class FleetSetTest : public FleetRunTest {
 protected:
  // The default is a run that needs no question. With `yes` false the outcome depends on whether
  // RunSet is given a way to confirm.
  Invocation SetSsid(bool yes = true) {
    Invocation inv = Targets({}, true);
    inv.command = CommandKind::kSet;
    inv.json = true;
    inv.inventory = Path("inv.toml");
    inv.set.ssid = "Plant-2";
    inv.yes = yes;
    return inv;
  }
  // Leaving `confirm` empty stands for a run without a terminal. `through` replaces the plain
  // host, which the Ctrl-C tests use to pass in one that can be interrupted.
  Outcome RunSet(const Invocation& inv, std::function<bool(const std::string&)> confirm = {},
                 WaitHost* through = nullptr) {
    return Run(inv, [&](CommandIo& io) {
      io.clock = &clock;
      io.host = through != nullptr ? through : &host;
      io.newDriver = [this]() -> PacketDriver& { return station; };
      // The callback is moved from the parameter, so this setup can hand it over once per call of
      // RunSet.
      io.confirm = std::move(confirm);
    });
  }
  // Reads the simulated bridge itself, so a claim in the output is checked against what was really
  // stored.
  std::string StoredSsid(std::size_t i) { return bridges.bridge(i).storedConfig().ssid(); }
  // A dash marks a line without a "set" object, that is, a bridge that failed before a write was
  // possible. The position in the list is kept, which lets one comparison cover a whole run.
  static std::vector<std::string> States(const std::vector<Json>& lines) {
    std::vector<std::string> states;
    for (const Json& line : lines)
      states.push_back(line.contains("set") ? line["set"]["state"].get<std::string>() : "-");
    return states;
  }
};

TEST_F(FleetSetTest, WritesTheLiveBridgesAtOnceAndNamesTheFailures) {
  Private("inv.toml",
          Entry("roof", kRoof, "admin.pw", "a") + Entry("cellar", kCellar, "wrong.pw", "a") +
              Entry("attic", kAttic, "admin.pw", "b") + Entry("gone", kNobody, "admin.pw", "b"));
  // The whole block is kept and compared later, since a partial write could leave the SSID alone
  // and still change something else.
  const DeviceConfig cellarBefore = bridges.bridge(1).storedConfig();
  const Outcome run = RunSet(SetSsid());
  EXPECT_EQ(run.code, ToInt(ExitCode::kSomeFailed)) << run.err;
  const std::vector<Json> lines = JsonLines(run.out);
  ASSERT_EQ(lines.size(), 4U) << run.out;
  // Results follow the order of the inventory. The two failures stay between the successes, where
  // a script looks for them.
  EXPECT_EQ(States(lines), (std::vector<std::string>{"written", "-", "written", "-"})) << run.out;
  EXPECT_EQ(lines[0]["set"]["changes"][0]["field"], "ssid");
  EXPECT_EQ(lines[0]["set"]["changes"][0]["new"], "Plant-2");
  EXPECT_EQ(lines[1]["error"]["exit_code"], ToInt(ExitCode::kLoginRefused));
  EXPECT_EQ(lines[3]["error"]["exit_code"], ToInt(ExitCode::kNoAnswer));
  EXPECT_EQ(StoredSsid(0), "Plant-2");
  EXPECT_EQ(StoredSsid(2), "Plant-2");
  EXPECT_EQ(bridges.bridge(1).storedConfig(), cellarBefore);
  EXPECT_NE(run.err.find("cellar (" + FormatMac(kCellar) + ")"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("gone (" + FormatMac(kNobody) + ")"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("2 of 4 bridges failed"), std::string::npos) << run.err;
  // Cellar is included, so a refused login must leave no connection behind either.
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_TRUE(bridges.bridge(i).Connections().empty()) << i;

  // Run again, all already hold the SSID: nothing is written, and each says so.
  Private("inv.toml",
          Entry("roof", kRoof, "admin.pw", "a") + Entry("attic", kAttic, "admin.pw", "b"));
  Invocation again = SetSsid();
  again.json = false;
  const Outcome second = RunSet(again);
  EXPECT_EQ(second.code, 0) << second.err;
  // The two failing entries were removed first, so the code 0 above depends on nothing but the
  // bridges that already hold the value.
  EXPECT_NE(second.out.find("roof (" + FormatMac(kRoof) + "): nothing to change"),
            std::string::npos)
      << second.out;
  EXPECT_NE(second.out.find("unchanged"), std::string::npos) << second.out;
  // The table must not claim a write: its word for such a bridge is "unchanged".
  EXPECT_EQ(second.out.find("written"), std::string::npos) << second.out;
}

TEST_F(FleetSetTest, AsksOnceOnATerminalAndElsewhereNeedsYes) {
  Private("inv.toml",
          Entry("roof", kRoof, "admin.pw", "a") + Entry("cellar", kCellar, "cellar.pw", "a"));
  Invocation inv = SetSsid(false);
  inv.json = false;
  // No terminal: a usage error before anything is sent.
  Outcome run = RunSet(inv);
  // Refusing is the careful choice when nobody can be asked. Nothing is printed on the output, so
  // the changes were not even looked up.
  EXPECT_EQ(run.code, ToInt(ExitCode::kUsage)) << run.err;
  EXPECT_NE(run.err.find("add --yes"), std::string::npos) << run.err;
  EXPECT_TRUE(run.out.empty()) << run.out;

  // On a terminal, declined: the changes of both were shown, nothing written.
  std::vector<std::string> asked;
  // Records the question and declines. Counting the records shows that one question covers both
  // bridges.
  run = RunSet(inv, [&](const std::string& question) {
    asked.push_back(question);
    return false;
  });
  EXPECT_EQ(run.code, ToInt(ExitCode::kUsage)) << run.err;
  ASSERT_EQ(asked.size(), 1U);
  EXPECT_NE(asked[0].find("2 bridge(s)"), std::string::npos) << asked[0];
  // The changes appear under each bridge before the question is put, so the answer is an informed
  // one.
  EXPECT_NE(run.out.find("cellar (" + FormatMac(kCellar) + "):"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Plant-2"), std::string::npos) << run.out;
  EXPECT_EQ(StoredSsid(0), "Workshop");
  EXPECT_EQ(StoredSsid(1), "Workshop");

  // One name or IP address for several bridges is refused before anything is sent.
  Invocation named = inv;
  // Two bridges with one address would disturb each other on the network, so this is refused
  // however the question would be answered.
  named.set.ip = "10.0.0.9";
  // This callback agrees to everything. The usage error therefore comes from the address and not
  // from a declined question.
  run = RunSet(named, [](const std::string&) { return true; });
  EXPECT_EQ(run.code, ToInt(ExitCode::kUsage)) << run.err;
  EXPECT_NE(run.err.find("one bridge at a time"), std::string::npos) << run.err;
  EXPECT_TRUE(run.out.empty()) << run.out;

  // --dry-run asks nothing and writes nothing.
  inv.dryRun = true;
  inv.json = true;
  // Neither --yes nor a terminal is present, the combination that was refused at the start. A dry
  // run needs no consent because it writes nothing.
  run = RunSet(inv);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(States(JsonLines(run.out)), (std::vector<std::string>{"would change", "would change"}));
  EXPECT_EQ(StoredSsid(0), "Workshop");
}

TEST_F(FleetSetTest, CtrlCFinishesTheWritesThatBeganAndStartsNoOther) {
  Private("inv.toml", Entry("roof", kRoof, "admin.pw", "a") +
                          Entry("cellar", kCellar, "cellar.pw", "a") +
                          Entry("attic", kAttic, "admin.pw", "b"));
  auto interruptible = std::make_unique<InterruptibleWaitHost>(host, interrupt);
  // Ctrl-C as soon as roof's working copy holds the first piece: every write has begun. The
  // answers take a while, so a wait cut short would cut the writes short.
  for (std::size_t i = 0; i < 3; ++i)
    bridges.bridge(i).faults().delay = Millis(5);
  // The working copy changes during a write, before the stored configuration does. Comparing it
  // with this state shows the moment at which writing has begun.
  const DeviceConfig before = bridges.bridge(0).workingConfig();
  // Looks once per simulated millisecond and posts itself again until the working copy changes. It
  // refers to itself and to `before`, so both must outlive the run, which they do as locals of the
  // test.
  std::function<void()> watch = [&] {
    if (bridges.bridge(0).workingConfig() != before) {
      interrupt.requested = true;
    } else {
      host.Post(Millis(1), watch);
    }
  };
  // The consent is asked for so that there is a hook: the watch starts when the question is
  // answered, after the reading phase is over.
  Outcome run = RunSet(
      SetSsid(false),
      [&](const std::string&) {
        host.Post(Millis(1), watch);
        return true;
      },
      interruptible.get());
  EXPECT_EQ(run.code, ToInt(ExitCode::kInterrupted)) << run.err;
  std::vector<Json> lines = JsonLines(run.out);
  // The writes were carried through to the commit, but the check after the restart was given up.
  // The state says that much and does not claim plain "written".
  EXPECT_EQ(States(lines), std::vector<std::string>(3, "written, not verified")) << run.out;
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(StoredSsid(i), "Plant-2") << i;
  EXPECT_NE(run.err.find("Interrupted: each bridge above"), std::string::npos) << run.err;

  // Ctrl-C while the bridges are logged in to for the write (attic answers slowly): none is
  // written, and each says so.
  interrupt.requested = false;
  interruptible = std::make_unique<InterruptibleWaitHost>(host, interrupt);
  segment.RunFor(Millis(5000));                   // the restarted bridges answer again
  bridges.bridge(2).faults().delay = Millis(50);  // the others answer after 5 ms
  Invocation inv = SetSsid(false);
  // A third value tells the two runs apart: a bridge still holding "Plant-2" afterwards was not
  // written by this one.
  inv.set.ssid = "Plant-3";
  run = RunSet(
      inv,
      [&](const std::string&) {
        // The flag is set 1 ms after the answer. The quickest bridge replies after 5 ms, so no
        // login can have finished and no write can have begun.
        host.Post(Millis(1), [&] { interrupt.requested = true; });
        return true;
      },
      interruptible.get());
  EXPECT_EQ(run.code, ToInt(ExitCode::kInterrupted)) << run.err;
  lines = JsonLines(run.out);
  // Unlike in the first half, giving up is possible without harm here, so the bridges are dropped
  // at once and reported as such.
  EXPECT_EQ(States(lines), std::vector<std::string>(3, "untouched")) << run.out;
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(StoredSsid(i), "Plant-2") << i;
  EXPECT_NE(run.err.find("attic (" + FormatMac(kAttic) + ") was left untouched"), std::string::npos)
      << run.err;
}

// A bridge that confirms the commit and restarts, but is not seen back within the wait, holds the
// change: it stays "written, not verified" and fails with its own saved_not_verified (14), as
// one bridge does; a run on it alone ends with 14.
TEST_F(FleetSetTest, ABridgeNotSeenBackAfterItsRestartIsSavedNotVerified) {
  // An address of its own, next to those of the shared fixture. SetUp has already added three
  // bridges, so the index returned by Add is 3.
  constexpr MacAddress kSleeper{0x02, 0x4b, 0x58, 0x35, 0x32, 0x05};
  const std::size_t sleeper = bridges.Add([&](sim::BridgeSettings& s) {
    s.mac = s.identity = kSleeper;
    // 10 * 60 * 1000 ms are ten minutes, far longer than the command waits for a bridge to return.
    // The restart itself is normal.
    s.restartTime = Millis(10 * 60 * 1000);
  });
  Private("inv.toml",
          Entry("roof", kRoof, "admin.pw", "a") + Entry("sleeper", kSleeper, "admin.pw", "a"));
  Outcome run = RunSet(SetSsid());
  EXPECT_EQ(run.code, ToInt(ExitCode::kSomeFailed)) << run.err;
  const std::vector<Json> lines = JsonLines(run.out);
  ASSERT_EQ(lines.size(), 2U) << run.out;
  // Both bridges took the change. The difference between the two states is whether it could be
  // read back.
  EXPECT_EQ(States(lines), (std::vector<std::string>{"written", "written, not verified"}));
  EXPECT_EQ(lines[0]["ok"], true) << lines[0];
  EXPECT_EQ(lines[1]["ok"], false) << lines[1];
  // The line is marked as failed even though the value is stored. A script that looks at "ok" then
  // knows that this bridge needs another look.
  EXPECT_EQ(lines[1]["error"]["kind"], "saved_not_verified") << lines[1];
  EXPECT_EQ(lines[1]["error"]["exit_code"], ToInt(ExitCode::kSavedNotVerified)) << lines[1];
  EXPECT_EQ(StoredSsid(0), "Plant-2");
  // Confirms from the simulated bridge that "saved" is true although the tool could not see it.
  EXPECT_EQ(StoredSsid(sleeper), "Plant-2");
  EXPECT_NE(run.err.find("run kx520ctl config " + FormatMac(kSleeper)), std::string::npos)
      << run.err;

  // Alone, once it is back: the run ends with its own code, and the table says it.
  segment.RunFor(Millis(10 * 60 * 1000));
  Invocation alone = SetSsid();
  // SetSsid asks for all bridges, so this has to be turned off before one is named. The one name
  // still makes a fleet run because it is in the inventory.
  alone.all = false;
  alone.bridges = {"sleeper"};
  alone.json = false;
  alone.set.ssid = "Plant-3";
  run = RunSet(alone);
  // With a single bridge there is no mixture to sum up, so its own code is returned in place of
  // the general one for partial failure.
  EXPECT_EQ(run.code, ToInt(ExitCode::kSavedNotVerified)) << run.err;
  EXPECT_NE(run.out.find("not verified"), std::string::npos) << run.out;
  EXPECT_EQ(StoredSsid(sleeper), "Plant-3");
}

// upgrade on several bridges; porch asks for an upgrade restart before it takes an image.
class FleetUpgradeTest : public FleetRunTest {
 protected:
  void SetUp() override {
    // The base goes first: it creates the scratch folder that WriteImage needs and adds the three
    // bridges, which makes porch bridge 3.
    FleetRunTest::SetUp();
    bridges.Add([](sim::BridgeSettings& s) {
      s.mac = s.identity = kPorch;
      s.upgradeRestart = sim::UpgradeRestartNeed::kOnce;
    });
    // The version is unlike the 1.4.2 that the bridges start with, so a changed version proves
    // that the new image runs.
    image_ = NewImage(40960, "9.9.9");
    WriteImage("new.bin", image_);
  }
  // Vendor and product are those of this bridge, and date and time are fixed. Tests vary the size
  // and the version.
  static std::vector<std::uint8_t> NewImage(std::uint32_t size, const std::string& version) {
    return sim::BuildImage(size, version, "Dec 24 2007", "23:59:59", kBridgeVendor, kBridgeProduct);
  }
  void WriteImage(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(Path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  // "All" means the inventory and not the simulated bridges: porch is left out unless a test
  // writes an entry for it.
  Invocation UpgradeAll(bool yes = true, const std::string& image = "new.bin") {
    Invocation inv = Targets({}, true);
    inv.command = CommandKind::kUpgrade;
    inv.json = true;
    inv.inventory = Path("inv.toml");
    inv.image = Path(image);
    inv.yes = yes;
    return inv;
  }
  Outcome RunUpgrade(const Invocation& inv, std::function<bool(const std::string&)> confirm = {},
                     WaitHost* through = nullptr) {
    return Run(inv, [&](CommandIo& io) {
      io.clock = &clock;
      io.host = through != nullptr ? through : &host;
      io.newDriver = [this]() -> PacketDriver& { return station; };
      // Moved from the parameter as in the set tests, so it is passed on once per run.
      io.confirm = std::move(confirm);
    });
  }
  // The flash may be larger than the image, so its beginning is compared and the rest ignored. The
  // size is checked first because std::equal would otherwise read past the end of a shorter flash.
  bool FlashHolds(std::size_t i) {
    const Bytes flash = bridges.bridge(i).flashImage();
    return flash.size() >= image_.size() && std::equal(image_.begin(), image_.end(), flash.begin());
  }
  // Works like its counterpart for set, with a dash where a bridge did not get as far as an
  // upgrade result.
  static std::vector<std::string> States(const std::vector<Json>& lines) {
    std::vector<std::string> states;
    for (const Json& line : lines)
      states.push_back(line.contains("upgrade") ? line["upgrade"]["state"].get<std::string>()
                                                : "-");
    return states;
  }
  std::vector<std::uint8_t> image_;
};

TEST_F(FleetUpgradeTest, UpgradesTheLiveBridgesAtOnceVerifiesEachAndNamesTheFailures) {
  // The inventory order and the bridge indices part here: porch is the third entry, lines[2], but
  // bridge(3). Attic is not listed at all.
  Private("inv.toml",
          Entry("roof", kRoof, "admin.pw", "a") + Entry("cellar", kCellar, "wrong.pw", "a") +
              Entry("porch", kPorch, "admin.pw", "b") + Entry("gone", kNobody, "admin.pw", "b"));
  const Outcome run = RunUpgrade(UpgradeAll());
  EXPECT_EQ(run.code, ToInt(ExitCode::kSomeFailed)) << run.err;
  const std::vector<Json> lines = JsonLines(run.out);
  ASSERT_EQ(lines.size(), 4U) << run.out;
  EXPECT_EQ(States(lines), (std::vector<std::string>{"upgraded", "-", "upgraded", "-"})) << run.out;
  // Positions 0 and 2 are roof and porch. "version_after" is read from the bridge after the
  // upgrade, which is what "verified" stands for.
  for (const std::size_t k : {0U, 2U}) {
    EXPECT_EQ(lines[k]["ok"], true) << lines[k];
    EXPECT_EQ(lines[k]["upgrade"]["version_before"], "1.4.2") << lines[k];
    EXPECT_EQ(lines[k]["upgrade"]["version_after"], "9.9.9") << lines[k];
    EXPECT_EQ(lines[k]["upgrade"]["verified"], true) << lines[k];
  }
  EXPECT_EQ(lines[1]["error"]["exit_code"], ToInt(ExitCode::kLoginRefused));
  EXPECT_EQ(lines[3]["error"]["exit_code"], ToInt(ExitCode::kNoAnswer));
  EXPECT_TRUE(FlashHolds(0));
  // A refused login must keep every byte of the image away from the flash.
  EXPECT_FALSE(FlashHolds(1));
  EXPECT_TRUE(FlashHolds(3));  // after its upgrade restart
  EXPECT_NE(run.err.find("cellar (" + FormatMac(kCellar) + ")"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("2 of 4 bridges failed"), std::string::npos) << run.err;
  // Runs over all four simulated bridges, including porch, which had an extra restart, and attic,
  // which was not asked.
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_TRUE(bridges.bridge(i).Connections().empty()) << i;
}

TEST_F(FleetUpgradeTest, ListsEachVersionAsksOnceAndChecksTheImageBeforeSending) {
  Private("inv.toml",
          Entry("roof", kRoof, "admin.pw", "a") + Entry("cellar", kCellar, "cellar.pw", "a"));
  Invocation inv = UpgradeAll(false);
  inv.json = false;
  // No terminal: a usage error before anything is sent.
  Outcome run = RunUpgrade(inv);
  EXPECT_EQ(run.code, ToInt(ExitCode::kUsage)) << run.err;
  EXPECT_NE(run.err.find("add --yes"), std::string::npos) << run.err;
  EXPECT_TRUE(run.out.empty()) << run.out;

  // On a terminal, declined: each bridge's version now and after was shown, nothing sent.
  std::vector<std::string> asked;
  // Keeps the question and says no, so the rest of this step can check what was shown before it.
  run = RunUpgrade(inv, [&](const std::string& question) {
    asked.push_back(question);
    return false;
  });
  EXPECT_EQ(run.code, ToInt(ExitCode::kUsage)) << run.err;
  ASSERT_EQ(asked.size(), 1U);
  // The question names the number of bridges and the version in the file, once for the whole run.
  EXPECT_NE(asked[0].find("2 bridge(s) to 9.9.9"), std::string::npos) << asked[0];
  EXPECT_NE(run.out.find("cellar (" + FormatMac(kCellar) + "): 1.4.2 -> 9.9.9"), std::string::npos)
      << run.out;
  EXPECT_FALSE(FlashHolds(0));

  // --dry-run asks nothing and sends nothing; a bridge that already runs the image says so.
  WriteImage("same.bin", NewImage(4096, "1.4.2"));
  inv = UpgradeAll(false, "same.bin");
  // Neither --yes nor a terminal is given, as in the refused run at the start, but a dry run has
  // nothing to confirm.
  inv.dryRun = true;
  inv.json = false;
  run = RunUpgrade(inv);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("roof (" + FormatMac(kRoof) + "): already runs 1.4.2"), std::string::npos)
      << run.out;
  // A bridge that already runs the version is pointed out but not left out, so the table still
  // says what a real run would do.
  EXPECT_NE(run.out.find("would upgrade"), std::string::npos) << run.out;
  EXPECT_EQ(bridges.bridge(0).restarts(), 0);

  // An image larger than the bridges take fails each before anything is sent to it.
  WriteImage("huge.bin", NewImage(sim::kImageMaxSize + 1, "9.9.9"));
  // The file is one byte over the limit, sim::kImageMaxSize + 1. It is a valid image, so it passes
  // the check of the file and is refused for each bridge, which gives two error lines.
  run = RunUpgrade(UpgradeAll(true, "huge.bin"));
  EXPECT_EQ(run.code, ToInt(ExitCode::kSomeFailed)) << run.err;
  const std::vector<Json> lines = JsonLines(run.out);
  ASSERT_EQ(lines.size(), 2U) << run.out;
  for (const Json& line : lines)
    EXPECT_EQ(line["error"]["kind"], "bad_input") << line;
  EXPECT_EQ(bridges.bridge(0).restarts(), 0);

  // A file that is no image ends the run before any bridge is asked.
  WriteImage("text.bin", {'h', 'i'});
  // Two bytes of text fail the check of the file itself. No bridge is involved, so there is one
  // error object for the run and the general input code.
  run = RunUpgrade(UpgradeAll(true, "text.bin"));
  EXPECT_EQ(run.code, ToInt(ExitCode::kBadInput)) << run.err;
  EXPECT_EQ(JsonLines(run.out).size(), 1U) << run.out;
}

TEST_F(FleetUpgradeTest, OnATerminalOneProgressLinePerBridgeIsRedrawnInPlace) {
  Private("inv.toml",
          Entry("roof", kRoof, "admin.pw", "a") + Entry("attic", kAttic, "admin.pw", "a"));
  Invocation inv = UpgradeAll();
  inv.json = false;
  const Outcome run = Run(inv, [this](CommandIo& io) {
    io.clock = &clock;
    io.host = &host;
    io.newDriver = [this]() -> PacketDriver& { return station; };
    // Progress is redrawn with cursor commands, which make sense on a terminal only, so the run
    // has to be told that it writes to one.
    io.outTerminal = true;
  });
  EXPECT_EQ(run.code, 0) << run.err;
  // The sequence moves the cursor up two lines, one per bridge, returns to the first column and
  // clears the line before roof's progress is written over it. With three bridges it would have to
  // go up three.
  EXPECT_NE(run.out.find("\x1b[2A\r\x1b[2Kroof  "), std::string::npos) << run.out;
  // The last drawing: both lines reach 40960 of 40960 bytes, the full image, and attic's line
  // follows roof's after a line break.
  EXPECT_NE(run.out.find("roof  100% 40960/40960 bytes\n\r\x1b[2Kattic  100% 40960/40960 bytes"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("upgraded"), std::string::npos) << run.out;
}

TEST_F(FleetUpgradeTest, CtrlCFinishesTheTransfersThatBeganAndStartsNoOther) {
  Private("inv.toml", Entry("roof", kRoof, "admin.pw", "a") +
                          Entry("attic", kAttic, "admin.pw", "a") +
                          Entry("porch", kPorch, "admin.pw", "b"));
  // Ctrl-C once attic's flash holds its first chunk: roof's transfer has begun too, porch is in
  // the pause after its upgrade restart. The answers take a while, so a wait cut short would cut
  // the transfers short.
  for (std::size_t i = 0; i < 4; ++i)
    bridges.bridge(i).faults().delay = Millis(2);
  // A copy of the flash, taken before the run. A view of it would change together with the flash,
  // and the comparison in the watch could not find a difference.
  const std::vector<std::uint8_t> before(bridges.bridge(2).flashImage().begin(),
                                         bridges.bridge(2).flashImage().end());
  // Posts itself again every millisecond until attic's flash differs from the copy. Comparing
  // contents catches the first chunk wherever in the flash it lands.
  std::function<void()> watch = [&] {
    const Bytes flash = bridges.bridge(2).flashImage();
    if (!std::equal(flash.begin(), flash.end(), before.begin(), before.end())) {
      interrupt.requested = true;
    } else {
      host.Post(Millis(1), watch);
    }
  };
  auto interruptible = std::make_unique<InterruptibleWaitHost>(host, interrupt);
  // The run asks for consent so that the watch begins with the answer, as in the set test.
  const Outcome run = RunUpgrade(
      UpgradeAll(false),
      [&](const std::string&) {
        host.Post(Millis(1), watch);
        return true;
      },
      interruptible.get());
  EXPECT_EQ(run.code, ToInt(ExitCode::kInterrupted)) << run.err;
  const std::vector<Json> lines = JsonLines(run.out);
  // Lines in inventory order: roof, attic, porch. A transfer that has begun is carried to its end,
  // because half an image in the flash would leave the bridge without working firmware. The check
  // of the version is skipped.
  EXPECT_EQ(States(lines), (std::vector<std::string>{"upgraded, not verified",
                                                     "upgraded, not verified", "not started"}))
      << run.out;
  EXPECT_TRUE(FlashHolds(0));
  EXPECT_TRUE(FlashHolds(2));
  // Porch had restarted for the upgrade but had not received any of the image, so stopping there
  // leaves its old firmware whole.
  EXPECT_FALSE(FlashHolds(3));
  EXPECT_NE(run.err.find("porch (" + FormatMac(kPorch) + ") was not upgraded"), std::string::npos)
      << run.err;
  // This closing message is separate from the one on porch: together they tell the user which
  // bridges need a check and which need another run.
  EXPECT_NE(run.err.find("Interrupted: the transfers that had begun were finished"),
            std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace kx
