// kx520ctl on several bridges at once from an inventory, against kx520-sim on a real wire: one
// JSON object per bridge, one backup file per bridge, an upgrade of all of them, and a bridge
// nobody answers for that fails alone.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/product_identity.h"
#include "sim/factory_defaults.h"
#include "sim_ctl_fixture.h"
#include "support/json_lines.h"

namespace kx {
namespace {

using Json = nlohmann::json;

// Runs kx520ctl with an inventory of four bridges against a simulator that plays three of them, so
// a command on the whole inventory meets both answers and silence. SetUp writes the password files
// and the inventory first and then starts the simulator; the tests call Ctl and check the exit
// code, the output and the error text of each run. The inventory holds paths to password files, so
// a test can rewrite such a file between two runs to make one bridge refuse the tool. The
// simulator's log shows a test how far a running command has got.
class CliFleetTest : public SimCtlTest {
 protected:
  void SetUp() override {
    // A fatal failure inside a helper only leaves that helper; the macro makes SetUp return too,
    // so nothing is started on a wire that was not set up.
    ASSERT_NO_FATAL_FAILURE(SetUpWire("/tmp/kx520ctl-fleet-XXXXXX"));
    // A skip inside SetUpWire likewise returns only from that call, so SetUp has to stop by
    // itself.
    if (IsSkipped()) return;
    Private("admin.pw", "admin\n");
    // This must equal the password= given to the simulated cellar below; the other bridges are
    // listed with admin.pw.
    Private("cellar.pw", "Cellar-Pw-9\n");
    // The inventory lists a fourth bridge that nobody answers for.
    Private("inv.toml",
            "[bridge.roof]\n"
            "mac = \"02-4b-58-35-32-01\"\n"
            "password_file = \"" +
                Path("admin.pw") +
                "\"\n"
                "tags = [\"site-a\"]\n"
                "[bridge.cellar]\n"
                "mac = \"02-4b-58-35-32-02\"\n"
                "password_file = \"" +
                Path("cellar.pw") +
                "\"\n"
                "tags = [\"site-a\"]\n"
                "[bridge.attic]\n"
                "mac = \"02-4b-58-35-32-03\"\n"
                "password_command = \"cat '" +
                Path("admin.pw") +
                "'\"\n"
                "[bridge.gone]\n"
                "mac = \"02-4b-58-35-32-09\"\n"
                "password_file = \"" +
                Path("admin.pw") + "\"\n");
    std::vector<std::string> args;
    // attic answers a little late, so that a write to all of them can be cut in its middle.
    for (const char* bridge : {"name=roof,mac=02:4b:58:35:32:01",
                               "name=cellar,mac=02:4b:58:35:32:02,password=Cellar-Pw-9",
                               "name=attic,mac=02:4b:58:35:32:03,delay-ms=30"}) {
      // Each bridge description needs its own --bridge flag in front of it.
      args.push_back("--bridge");
      args.push_back(bridge);
    }
    // AnInterruptedSetReportsWhatBecameOfEachBridge reads this log to see when a write has begun.
    args.push_back("--log");
    args.push_back(Path("sim.log"));
    // The start counts as complete at three output lines, one for each simulated bridge. A bridge
    // added to the list above needs this number raised with it.
    StartSim(args, Path("sim.out"),
             [](const std::string& out) { return std::count(out.begin(), out.end(), '\n') >= 3; });
  }
  // Writes a file in the test's folder that only its owner can read or write. An existing file is
  // emptied first, which is how tests swap cellar's password.
  void Private(const std::string& name, const std::string& text) {
    // The unnamed stream closes at the end of this statement, so the text is on file before the
    // mode changes and before a tool is started.
    std::ofstream(Path(name)) << text;
    ::chmod(Path(name).c_str(), 0600);
  }
  // Runs kx520ctl to its end, with a limit of 60 seconds, and returns what it printed and its exit
  // code. A test that must act while the tool runs calls StartCtl and Finish itself.
  Result Ctl(std::vector<std::string> args) {
    // A new tag for each run (ctl1, ctl2 and so on) keeps the outputs of several runs in one test
    // apart.
    const std::string tag = "ctl" + std::to_string(++runs_);
    // The inventory option goes in front of the subcommand and its arguments.
    args.insert(args.begin(), {"--inventory", Path("inv.toml")});
    return Finish(StartCtl(args, tag), tag, std::chrono::seconds(60));
  }
  // Counts the regular files directly in the folder, without looking into subfolders. The folder
  // must exist, or the directory iterator throws.
  std::size_t FilesIn(const std::string& folder) const {
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Path(folder)))
      files += entry.is_regular_file() ? 1U : 0U;
    return files;
  }

  // Numbers the runs within one test; GoogleTest builds a new fixture object for each test, so it
  // starts from 0 again.
  int runs_ = 0;
};

TEST_F(CliFleetTest, StatusOfAllGivesOneObjectPerBridgeAndTheDeadOneFailsAlone) {
  const Result r = Ctl({"--json", "status", "--all"});
  // 13 is the code of the whole run when some bridges failed; the reason for a single bridge
  // stands in its own error object, such as 4 for gone.
  EXPECT_EQ(r.exit, 13) << r.err;
  const std::vector<Json> lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 4U) << r.out;
  // The order of the inventory, which the output keeps even though attic answers late.
  const std::vector<std::string> names = {"roof", "cellar", "attic", "gone"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i]["bridge"], names[i]);
    EXPECT_EQ(lines[i]["ok"], i < 3) << lines[i];
    if (i < 3) {
      EXPECT_EQ(lines[i]["status"]["state"], "linked") << lines[i];
    }
  }
  EXPECT_EQ(lines[3]["error"]["exit_code"], 4);
  EXPECT_EQ(lines[3]["error"]["kind"], "no_answer");
  EXPECT_NE(r.err.find("gone (02-4b-58-35-32-09)"), std::string::npos) << r.err;
  // The error text must not reveal a password.
  EXPECT_EQ(r.err.find("Cellar-Pw-9"), std::string::npos) << r.err;
}

TEST_F(CliFleetTest, BackupWritesOneFilePerBridgeIntoTheFolder) {
  ASSERT_TRUE(std::filesystem::create_directory(Path("site-a")));
  // Only roof and cellar carry the tag site-a, so two files are expected and the silent bridge is
  // not asked.
  Result r = Ctl({"backup", "--tag", "site-a", Path("site-a")});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(FilesIn("site-a"), 2U);
  EXPECT_NE(r.out.find("roof"), std::string::npos) << r.out;

  ASSERT_TRUE(std::filesystem::create_directory(Path("all")));
  r = Ctl({"backup", "--all", Path("all")});
  EXPECT_EQ(r.exit, 13) << r.err;
  // The three live bridges are saved although gone fails, and gone leaves no file behind.
  EXPECT_EQ(FilesIn("all"), 3U);
  for (const auto& entry : std::filesystem::directory_iterator(Path("all"))) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(entry.path().extension(), ".kxb") << name;
    struct stat info {};
    ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
    // The mask keeps the bits for group and others: 0600 gives 0, while 0640 would give 040 and
    // fail.
    EXPECT_EQ(info.st_mode & 077, 0U) << name;  // it holds the password
  }
}

TEST_F(CliFleetTest, SetAllWritesTheLiveBridgesAndNamesTheFailures) {
  // Now cellar answers but refuses the password, which gives exit code 3, as opposed to 4 for
  // gone, where nobody answers.
  Private("cellar.pw", "Wrong-Pw-1\n");
  // Standard input is no terminal here: without --yes nothing is sent.
  Result r = Ctl({"set", "--all", "--ssid", "Plant-2"});
  EXPECT_EQ(r.exit, 1) << r.err;
  EXPECT_NE(r.err.find("add --yes"), std::string::npos) << r.err;

  r = Ctl({"--json", "set", "--all", "--ssid", "Plant-2", "--yes"});
  EXPECT_EQ(r.exit, 13) << r.err;
  const std::vector<Json> lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 4U) << r.out;
  EXPECT_EQ(lines[0]["set"]["state"], "written") << lines[0];
  EXPECT_EQ(lines[1]["error"]["exit_code"], 3) << lines[1];
  EXPECT_EQ(lines[2]["set"]["state"], "written") << lines[2];
  EXPECT_EQ(lines[3]["error"]["exit_code"], 4) << lines[3];
  EXPECT_NE(r.err.find("cellar (02-4b-58-35-32-02)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("gone (02-4b-58-35-32-09)"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Wrong-Pw-1"), std::string::npos) << r.err;

  // The right password has to be back before the next command, which reads cellar's configuration
  // and expects full success.
  Private("cellar.pw", "Cellar-Pw-9\n");
  r = Ctl({"--json", "config", "roof", "cellar", "attic"});
  ASSERT_EQ(r.exit, 0) << r.err;
  const std::vector<Json> configs = JsonLines(r.out);
  ASSERT_EQ(configs.size(), 3U) << r.out;
  EXPECT_EQ(configs[0]["config"]["ssid"], "Plant-2");
  // The refused bridge still has its earlier SSID.
  EXPECT_EQ(configs[1]["config"]["ssid"], "Workshop");
  EXPECT_EQ(configs[2]["config"]["ssid"], "Plant-2");
}

TEST_F(CliFleetTest, UpgradeAllUpgradesTheLiveBridgesVerifiesEachAndNamesTheFailures) {
  // A 40960-byte image with version 9.9.9, made for this bridge's vendor and product; the same
  // version is expected back after the upgrade.
  const std::vector<std::uint8_t> image =
      sim::BuildImage(40960, "9.9.9", "Dec 24 2007", "23:59:59", kBridgeVendor, kBridgeProduct);
  // Binary mode and an explicit length write the image byte for byte, zero bytes included.
  std::ofstream(Path("new.bin"), std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()),
             static_cast<std::streamsize>(image.size()));
  Private("cellar.pw", "Wrong-Pw-1\n");
  // Standard input is no terminal here: without --yes nothing is sent.
  Result r = Ctl({"upgrade", "--all", Path("new.bin")});
  EXPECT_EQ(r.exit, 1) << r.err;
  EXPECT_NE(r.err.find("add --yes"), std::string::npos) << r.err;

  r = Ctl({"--json", "upgrade", "--all", Path("new.bin"), "--yes"});
  EXPECT_EQ(r.exit, 13) << r.err;
  const std::vector<Json> lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 4U) << r.out;
  // Places 0 and 2 are roof and attic; 1 is cellar with the wrong password and 3 is gone.
  for (const std::size_t i : {0U, 2U}) {
    EXPECT_EQ(lines[i]["upgrade"]["state"], "upgraded") << lines[i];
    // The old version here also shows that the run without --yes upgraded nothing.
    EXPECT_EQ(lines[i]["upgrade"]["version_before"], "1.4.2") << lines[i];
    EXPECT_EQ(lines[i]["upgrade"]["version_after"], "9.9.9") << lines[i];
    EXPECT_EQ(lines[i]["upgrade"]["verified"], true) << lines[i];
  }
  EXPECT_EQ(lines[1]["error"]["exit_code"], 3) << lines[1];
  EXPECT_EQ(lines[3]["error"]["exit_code"], 4) << lines[3];
  EXPECT_NE(r.err.find("cellar (02-4b-58-35-32-02)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("gone (02-4b-58-35-32-09)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("2 of 4 bridges failed"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Wrong-Pw-1"), std::string::npos) << r.err;
}

TEST_F(CliFleetTest, DiffAgainstABackupNamesTheDriftedBridgeAndField) {
  // Roof's backup is the yardstick for all bridges below, so it is taken before anything changes.
  ASSERT_EQ(Ctl({"backup", "roof", Path("roof.kxb")}).exit, 0);
  ASSERT_EQ(Ctl({"set", "attic", "--ssid", "Drifted", "--yes"}).exit, 0);
  Result r = Ctl({"diff", "roof", "cellar", "attic", "--against", Path("roof.kxb")});
  EXPECT_EQ(r.exit, 1) << r.err;
  // The table has a header and then one row per bridge in the order they were named, so the rows
  // are read by position.
  std::istringstream table(r.out);
  std::string header, roof, cellar, attic;
  std::getline(table, header);
  std::getline(table, roof);
  std::getline(table, cellar);
  std::getline(table, attic);
  EXPECT_NE(header.find("DIFFERS"), std::string::npos) << r.out;
  // A dash at the end of the row means no field differs.
  EXPECT_EQ(roof.substr(roof.size() - 1), "-") << r.out;
  EXPECT_NE(cellar.find("password"), std::string::npos) << r.out;  // its own password
  EXPECT_NE(attic.find("ssid"), std::string::npos) << r.out;
  // Attic uses the same password as roof, so its SSID is the only drift to report.
  EXPECT_EQ(attic.find("password"), std::string::npos) << r.out;

  // Limited to the SSID, cellar now counts as the same, although its password still differs.
  r = Ctl({"--json", "diff", "--all", "--against", Path("roof.kxb"), "--field", "ssid"});
  // A failed bridge outweighs a difference: attic differs, which alone would give 1, but gone does
  // not answer.
  EXPECT_EQ(r.exit, 13) << r.err;
  const std::vector<Json> lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 4U) << r.out;
  EXPECT_EQ(lines[1]["diff"]["same"], true) << lines[1];
  // Side a is the bridge's value and side b the backup's.
  EXPECT_EQ(lines[2]["diff"]["differences"][0]["a"], "Drifted") << lines[2];
  EXPECT_EQ(lines[2]["diff"]["differences"][0]["b"], "Workshop") << lines[2];
  EXPECT_EQ(lines[3]["error"]["exit_code"], 4) << lines[3];
}

TEST_F(CliFleetTest, AnInterruptedSetReportsWhatBecameOfEachBridge) {
  const std::string tag = "cut";
  // Started without waiting, because the signal has to arrive while the tool is still writing;
  // Finish below needs the same tag to collect the output.
  const pid_t ctl = StartCtl({"--inventory", Path("inv.toml"), "--json", "set", "roof", "cellar",
                              "attic", "--ssid", "Plant-2", "--yes"},
                             tag);
  // Ctrl-C once a bridge has heard the first piece of its new configuration.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool writing = false;
  // Reads the whole log again about every 2 ms until a write shows up, for at most 30 seconds.
  while (!writing && std::chrono::steady_clock::now() < deadline) {
    std::istringstream log(ReadFile(Path("sim.log")));
    std::string line;
    while (std::getline(log, line)) {
      // Once true it stays true, whatever the later lines hold. A line counts only if it has both
      // the received mark and WriteMemory.
      writing = writing || (line.find("\"rx\"") != std::string::npos &&
                            line.find("WriteMemory") != std::string::npos);
    }
    if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Without a write under way the signal would test something else, so the test stops here.
  ASSERT_TRUE(writing);
  ASSERT_EQ(kill(ctl, SIGINT), 0);
  const Result r = Finish(ctl, tag, std::chrono::seconds(60));
  // 130 is the usual shell code for an end by SIGINT: 128 + 2.
  EXPECT_EQ(r.exit, 130) << r.err;
  const std::vector<Json> lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 3U) << r.out << r.err;
  // Every write had begun: each finished, none was left half-written.
  for (const Json& line : lines) {
    const std::string state = line["set"]["state"];
    // Both states mean the new configuration was written; they differ in whether it was also
    // checked.
    EXPECT_TRUE(state == "written" || state == "written, not verified") << line;
  }
  EXPECT_NE(r.err.find("Interrupted"), std::string::npos) << r.err;
  // Asks the bridges themselves, so the result does not rest on the interrupted tool's own report.
  const Result config = Ctl({"--json", "config", "roof", "cellar", "attic"});
  ASSERT_EQ(config.exit, 0) << config.err;
  for (const Json& line : JsonLines(config.out))
    EXPECT_EQ(line["config"]["ssid"], "Plant-2") << line;
}

}  // namespace
}  // namespace kx
