// kx520ctl diff, in-process: backup files, and simulated bridges on the virtual segment.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/invocation.h"
#include "cli_fixture.h"
#include "common/mac_text.h"
#include "protocol/product_identity.h"
#include "settings/backup_file.h"

namespace kx {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Secrets of the blocks below: none of them may show in any output.
constexpr const char* kPasswordA = "first-Secret";
constexpr const char* kPasswordB = "second-Secret";
// This is kKeyA written as hex text. ExpectNoSecret searches for the text and not the bytes, so
// the two must be changed together.
constexpr const char* kKeyHexA = "a1b2c3d4e5";
constexpr std::uint8_t kKeyA[] = {0xa1, 0xb2, 0xc3, 0xd4, 0xe5};
// Differs from kKeyA in the last byte only, so a comparison that stopped early would miss the
// difference.
constexpr std::uint8_t kKeyB[] = {0xa1, 0xb2, 0xc3, 0xd4, 0xe6};

// Gives each test a scratch folder for backup files and a Diff call that runs the command
// in-process. Tests with bridges add them to the virtual segment themselves, so one that adds none
// works from files alone.
class DiffCommandTest : public CliFixture {
 protected:
  void SetUp() override {
    // A writable array and not a string literal, because mkdtemp replaces the six X characters in
    // place with the name it created.
    char pattern[] = "/tmp/kx520ctl-diff-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A block as a bridge with WEP 64 and these secrets would hold.
  static DeviceConfig Block(const char* password, const std::uint8_t (&key)[5]) {
    // No MAC address is set, so two blocks made here agree on it and "mac" does not show up among
    // their differences. The key goes into slot 0, which the command reports as key1.
    DeviceConfig block;
    block.set_bridgeName("Roof");
    block.set_ssid("office");
    block.set_region(11);
    block.set_wepType(kWepType64);
    block.set_wepEnabled(1);
    block.set_password(password);
    WepKeyRecord slot;
    slot.set_key(key);
    block.set_wepKey(0, slot);
    return block;
  }

  // Takes the address of the file header from the block itself, so the two cannot contradict each
  // other. The path is returned even if the write failed, with the failure already recorded, which
  // allows calls such as Diff(fileA, Backup(...)).
  std::string Backup(const std::string& name, const DeviceConfig& block) {
    BackupFile backup;
    backup.mac = block.macAddress();
    backup.model = std::string(kModelName);
    backup.block = block;
    const std::string path = dir_ + "/" + name;
    EXPECT_EQ(WriteBackupFile(path, backup, ReplacePolicy::kAnything).error,
              BackupWriteError::kNone);
    return path;
  }

  // An empty password means that the environment supplies none, which is different from supplying
  // a wrong one. The default suits a bridge added without settings, and comparisons of two files
  // have no use for it.
  Outcome Diff(const std::string& a, const std::string& b, bool json = false,
               std::optional<std::string> password = "admin") {
    Invocation inv;
    inv.command = CommandKind::kDiff;
    inv.sideA = a;
    inv.sideB = b;
    inv.json = json;
    return Run(inv, [&](CommandIo& io) { io.environmentPassword = password; });
  }

  // Checks both streams, since an error message could leak a secret just as well as the result.
  // The last needle is kKeyB as hex text.
  static void ExpectNoSecret(const Outcome& run) {
    for (const std::string& secret : {std::string(kPasswordA), std::string(kPasswordB),
                                      std::string(kKeyHexA), std::string("a1b2c3d4e6")}) {
      EXPECT_EQ(run.out.find(secret), std::string::npos) << run.out;
      EXPECT_EQ(run.err.find(secret), std::string::npos) << run.err;
    }
  }

  std::string dir_;
};

TEST_F(DiffCommandTest, TwoBackupsAreComparedFieldByFieldWithoutTheLink) {
  const DeviceConfig a = Block(kPasswordA, kKeyA);
  // Three open fields and two secret ones differ from here on. The quotes in the bridge name are
  // there to show that text output escapes them.
  DeviceConfig b = Block(kPasswordB, kKeyB);
  b.set_ssid("home");
  b.set_bridgeName("Roof \"2\"");
  b.set_authType(kAuthSharedKey);
  const std::string fileA = Backup("a.kxb", a);
  const std::string fileB = Backup("b.kxb", b);

  // The same block in two files, so equality is judged by content and not by path. Equal sides
  // print nothing at all in text mode, and the exit code 0 is the answer.
  Outcome run = Diff(fileA, Backup("a-again.kxb", a));
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");

  run = Diff(fileA, fileB);
  EXPECT_EQ(run.code, 1) << run.err;
  // The exact text also fixes the order of the fields, which is the command's own and not the
  // order of the changes above. A secret field says that it differs but shows neither side.
  EXPECT_EQ(run.out,
            "name: \"Roof\" -> \"Roof \\\"2\\\"\"\n"
            "ssid: \"office\" -> \"home\"\n"
            "auth: \"open\" -> \"shared\"\n"
            "key1: differs\n"
            "password: differs\n");
  ExpectNoSecret(run);

  run = Diff(fileA, fileB, true);
  EXPECT_EQ(run.code, 1) << run.err;
  // Both sides are parsed before they are compared, so spacing and the order of keys inside an
  // object do not matter. The order of the differences does.
  EXPECT_EQ(Json::parse(run.out), Json::parse(R"({"same": false, "differences": [
                {"field": "name", "a": "Roof", "b": "Roof \"2\""},
                {"field": "ssid", "a": "office", "b": "home"},
                {"field": "auth", "a": "open", "b": "shared"},
                {"field": "key1", "secret": true},
                {"field": "password", "secret": true}]})"));
  ExpectNoSecret(run);

  run = Diff(fileB, fileB, true);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(Json::parse(run.out), Json::parse(R"({"same": true, "differences": []})"));
  // Covers every run of this test: comparing two files must not put a single frame on the segment.
  EXPECT_TRUE(segment.sent().empty());
}

TEST_F(DiffCommandTest, ABridgeIsComparedWithABackupOnEitherSide) {
  bridges.Add();
  const DeviceConfig own = bridges.bridge(0).storedConfig();
  const std::string same = Backup("own.kxb", own);
  // "1" is the bridge's position in the discovery and the other side is a path. The backup was
  // made from the stored configuration, so a login and a read must end in no difference.
  Outcome run = Diff("1", same);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "");

  DeviceConfig changed = own;
  changed.set_ssid("home");
  changed.set_password(kPasswordB);
  const std::string other = Backup("changed.kxb", changed);
  // The sides are swapped and the bridge is now named by its address. The arrow follows the order
  // on the command line, hence "home" from the file on the left and "Workshop" from the bridge on
  // the right.
  run = Diff(other, FormatMac(bridges.mac(0)));
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_EQ(run.out, "ssid: \"home\" -> \"Workshop\"\npassword: differs\n");
  ExpectNoSecret(run);
  // "admin" is the bridge's own password, which ExpectNoSecret does not look for.
  EXPECT_EQ(run.out.find("admin"), std::string::npos);
  // The login was released.
  EXPECT_TRUE(bridges.bridge(0).Connections().empty());
}

TEST_F(DiffCommandTest, TwoBridgesAreReadOneAfterTheOther) {
  bridges.Add();
  bridges.Add([](sim::BridgeSettings& s) { s.ssid = "Yard"; });
  // One bridge is named by its name and the other by its position, so both kinds of lookup run
  // within one command.
  const Outcome run = Diff("KX520-1", "2", true);
  EXPECT_EQ(run.code, 1) << run.err;
  const Json shown = Json::parse(run.out);
  std::vector<std::string> fields;
  for (const Json& d : shown["differences"])
    fields.push_back(d["field"]);
  // The name is among the differences although the test set none, because each added bridge gets
  // its own default name. The password is not, since both bridges share the default.
  EXPECT_EQ(fields, (std::vector<std::string>{"name", "ssid", "mac"}));
  EXPECT_EQ(shown["differences"][2]["b"], FormatMac(bridges.mac(1)));
  EXPECT_TRUE(bridges.bridge(0).Connections().empty());
  EXPECT_TRUE(bridges.bridge(1).Connections().empty());
}

TEST_F(DiffCommandTest, NamesOfTheInventoryAreReachedWithTheirOwnPasswords) {
  bridges.Add();
  bridges.Add([](sim::BridgeSettings& s) {
    s.ssid = "Yard";
    s.password = "Yard-Pw-2";
  });
  // The temporary stream is destroyed at the end of its statement, so the text is on disk before
  // the mode is narrowed to the owner.
  const auto write = [this](const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name) << text;
    ::chmod((dir_ + "/" + name).c_str(), 0600);
  };
  write("admin.pw", "admin\n");
  write("yard.pw", "Yard-Pw-2\n");
  // The password files are given without a folder although they lie in the scratch folder, next to
  // the inventory itself.
  write("inv.toml", "[bridge.roof]\nmac = \"" + FormatMac(bridges.mac(0)) +
                        "\"\npassword_file = \"admin.pw\"\n[bridge.yard]\nmac = \"" +
                        FormatMac(bridges.mac(1)) + "\"\npassword_file = \"yard.pw\"\n");
  Invocation inv;
  inv.command = CommandKind::kDiff;
  inv.sideA = "roof";
  inv.sideB = "yard";
  inv.json = true;
  inv.inventory = dir_ + "/inv.toml";
  // No password from anywhere else: each bridge's comes from its entry.
  const Outcome run = Run(inv, [](CommandIo& io) { io.environmentPassword = std::nullopt; });
  ASSERT_EQ(run.code, 1) << run.err;
  const Json shown = Json::parse(run.out);
  std::vector<std::string> fields;
  for (const Json& d : shown["differences"])
    fields.push_back(d["field"]);
  // Unlike in the test before, the two bridges hold different passwords, so the field is reported,
  // and the check after it makes sure its value is not.
  EXPECT_EQ(fields, (std::vector<std::string>{"name", "ssid", "mac", "password"}));
  EXPECT_EQ(run.out.find("Yard-Pw-2"), std::string::npos);
}

TEST_F(DiffCommandTest, FailuresExitWithTwoOrMoreAndNeverOne) {
  bridges.Add();
  const std::string good = Backup("good.kxb", Block(kPasswordA, kKeyA));
  const std::string damaged = dir_ + "/damaged.kxb";
  {
    std::ifstream in(good, std::ios::binary);
    // Only the first 1000 bytes of a good file are written back, so the file starts correctly and
    // is cut short. The block closes the streams before the file is used.
    std::string bytes(backup::kFileSize, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::ofstream(damaged, std::ios::binary) << bytes.substr(0, 1000);
  }
  // Exit code 1 is taken by "the sides differ", so a failure has to use another code or a script
  // would mistake it for a result. The last column tells whether frames may go out: files are
  // checked first, so a damaged file on the right stops the run before the bridge on the left is
  // searched.
  const struct {
    const char* what;
    std::string a;
    std::string b;
    std::optional<std::string> password;
    int code;
    const char* says;
    bool sends;
  } cases[] = {
      {"damaged file, before any search", "1", damaged, "admin", 6, "is damaged", false},
      {"unreadable file", dir_, good, "admin", 6, "cannot be read", false},
      {"no such bridge", good, "Nowhere", "admin", 2, "Nowhere", true},
      {"wrong password", good, "1", "wrong", 3, "", true},
      {"no way to obtain a password", "1", good, std::nullopt, 2, "password", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The record of sent frames outlives a run, so without this a case that sends nothing would
    // fail because of the one before it.
    segment.ClearSent();
    const Outcome run = Diff(c.a, c.b, false, c.password);
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_EQ(run.out, "");
    // An empty text is found at position 0 of any string, so the case with the wrong password
    // checks its exit code and not its wording.
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(!segment.sent().empty(), c.sends);
  }
}

TEST(DiffInvocationTest, UsageErrorsOfDiffExitTwoAndOtherCommandsOne) {
  // The last row is the contrast: a usage error of another command exits with 1, which for diff
  // would read as a difference.
  const struct {
    std::vector<const char*> args;
    int code;
  } cases[] = {
      {{"kx520ctl", "diff", "a.kxb"}, 2},
      {{"kx520ctl", "diff", "a", "b", "c"}, 2},
      {{"kx520ctl", "diff", "a", "b", "--bogus"}, 2},
      {{"kx520ctl", "set"}, 1},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    std::ostringstream err;
    const ParseOutcome parsed =
        ParseCommandLine(static_cast<int>(c.args.size()), c.args.data(), out, err);
    EXPECT_FALSE(parsed.run) << c.args[1];
    EXPECT_EQ(parsed.exitCode, c.code) << c.args.back();
  }
  // The option stands before the command name and must still reach it. The two sides come through
  // as typed: the parser does not decide which one is a file.
  const char* args[] = {"kx520ctl", "--json", "diff", "roof", "roof.kxb"};
  std::ostringstream out;
  std::ostringstream err;
  const ParseOutcome parsed = ParseCommandLine(5, args, out, err);
  ASSERT_TRUE(parsed.run) << err.str();
  EXPECT_EQ(parsed.invocation.command, CommandKind::kDiff);
  EXPECT_EQ(parsed.invocation.sideA, "roof");
  EXPECT_EQ(parsed.invocation.sideB, "roof.kxb");
  EXPECT_TRUE(parsed.invocation.json);
}

}  // namespace
}  // namespace kx
