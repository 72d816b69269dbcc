// The kx520.bridge Ansible collection run by ansible-playbook with a local connection in one
// network namespace, its modules driving the built kx520ctl against kx520-sim in the other.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/product_identity.h"
#include "sim/factory_defaults.h"
#include "sim_ctl_fixture.h"

namespace kx {
namespace {

using Json = nlohmann::json;

const std::string kRoofMac = "02:4b:58:35:32:01";
const std::string kKeys = R"(["a1b2c3d4e5", "0badc0ffee", "", ""])";

// The program `name` as found on PATH, or "".
// The count `what` (ok, changed, failed, ...) of `host` in the play recap, or -1.
int Recap(const std::string& out, const std::string& host, const std::string& what) {
  const std::regex line("(^|\n)" + host + "\\s+:[^\n]*\\b" + what + "=([0-9]+)");
  std::smatch m;
  return std::regex_search(out, m, line) ? std::stoi(m[2]) : -1;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

class AnsibleSystemTest : public SimCtlTest {
 protected:
  void SetUp() override {
    playbook_ = FindOnPath("ansible-playbook");
    if (playbook_.empty()) GTEST_SKIP() << "ansible-playbook is not installed (ansible-core)";
    ASSERT_NO_FATAL_FAILURE(SetUpWire("/tmp/kx520-ansible-XXXXXX"));
    if (IsSkipped()) return;
    Write("admin.pw", "admin\n");
    Write("wrong.pw", "Wrong-Pw-1\n");
    ASSERT_EQ(NetnsPair::Run({"mkdir", "-m", "700", Path("tmp")}), 0);
    StartSim({"--bridge", "name=roof,restart-ms=500,mac=" + kRoofMac, "--bridge",
              "name=cellar,mac=02:4b:58:35:32:02,password=Cellar-Pw-9", "--log", Path("sim.log")},
             Path("sim.out"), [](const std::string& out) { return Count(out, "\n") >= 2; });
  }

  void Write(const std::string& name, const std::string& text) {
    std::ofstream(Path(name)) << text;
  }

  // Runs ansible-playbook on the playbook `yaml` in namespace A against the inventory
  // `inventory` (a host list, or a file in the scratch folder), with `extra` arguments.
  Result Play(const std::string& yaml, const std::vector<std::string>& extra = {},
              const std::string& inventory = "localhost,") {
    const std::string tag = "play" + std::to_string(++plays_);
    Write(tag + ".yml", yaml);
    const Json vars = {{"ctl", kCtl},
                       {"iface", pair_->iface(NetnsPair::kA)},
                       {"dir", dir_},
                       {"pw", Path("admin.pw")}};
    Write(tag + ".vars.json", vars.dump());
    std::vector<std::string> argv = {
        "env",
        "ANSIBLE_COLLECTIONS_PATH=" + std::string(KX_SOURCE_DIR) + "/contrib/ansible",
        "ANSIBLE_CONFIG=" + Path("none.cfg"),
        "ANSIBLE_HOME=" + Path("tmp"),
        "ANSIBLE_LOCAL_TEMP=" + Path("tmp"),
        "ANSIBLE_REMOTE_TMP=" + Path("tmp"),
        "ANSIBLE_NOCOLOR=1",
        "ANSIBLE_PYTHON_INTERPRETER=auto_silent",
        playbook_,
        "-c",
        "local",
        "-i",
        inventory,
        "-e",
        "@" + Path(tag + ".vars.json"),
        Path(tag + ".yml")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    Result r = Finish(pair_->Start(NetnsPair::kA, argv, Path(tag + ".out"), Path(tag + ".err")),
                      tag, std::chrono::seconds(240));
    // The collection gives Ansible nothing to warn about.
    EXPECT_EQ(r.out.find("[WARNING]") + r.err.find("[WARNING]"), 2 * std::string::npos)
        << r.out << r.err;
    return r;
  }

  // The bridge's settings as kx520ctl reads them.
  Json Config(const std::string& bridge) {
    const std::string tag = "config" + std::to_string(++plays_);
    const Result r =
        Finish(StartCtl({"--json", "--password-file", Path("admin.pw"), "config", bridge}, tag),
               tag, std::chrono::seconds(60));
    EXPECT_EQ(r.exit, 0) << r.err;
    return r.exit == 0 ? Json::parse(r.out) : Json();
  }

  // The writes the simulator has received so far.
  std::size_t WritesHeard() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last lines are logged
    return Count(ReadFile(Path("sim.log")), "\"WriteMemory\"");
  }

  std::string playbook_;
  int plays_ = 0;
};

// A play that sets the roof bridge's SSID and, with `keys` (a YAML list), 64-bit WEP keys.
std::string ConfigPlay(const std::string& ssid, const std::string& keys = "") {
  std::string play =
      "- hosts: all\n"
      "  gather_facts: false\n"
      "  tasks:\n"
      "    - name: Configure\n"
      "      kx520.bridge.kx520_config:\n"
      "        kx520ctl: \"{{ ctl }}\"\n"
      "        interface: \"{{ iface }}\"\n"
      "        password_file: \"{{ pw }}\"\n"
      "        bridge: \"" +
      kRoofMac +
      "\"\n"
      "        ssid: " +
      ssid + "\n";
  if (!keys.empty()) play += "        wep: \"64\"\n        keys: " + keys + "\n";
  return play;
}

TEST_F(AnsibleSystemTest, FactsConfigAgainCheckAndDiff) {
  // Facts: every bridge listed, and the information of the roof bridge.
  Result r = Play(
      "- hosts: all\n"
      "  gather_facts: false\n"
      "  tasks:\n"
      "    - name: Read the bridges\n"
      "      kx520.bridge.kx520_facts:\n"
      "        kx520ctl: \"{{ ctl }}\"\n"
      "        interface: \"{{ iface }}\"\n"
      "        password_file: \"{{ pw }}\"\n"
      "        bridges: [roof]\n"
      "    - name: Keep them\n"
      "      ansible.builtin.copy:\n"
      "        content: \"{{ {'list': kx520_bridges, 'info': kx520_info} | to_json }}\"\n"
      "        dest: \"{{ dir }}/facts.json\"\n"
      "        mode: \"0600\"\n");
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  const Json facts = Json::parse(ReadFile(Path("facts.json")));
  ASSERT_EQ(facts["list"].size(), 2U) << facts;
  EXPECT_EQ(facts["list"][1]["name"], "cellar");
  EXPECT_EQ(facts["info"]["roof"]["name"], "roof") << facts;
  EXPECT_FALSE(facts["info"].contains("cellar"));

  // Applied: the bridge holds the new SSID and its keys.
  r = Play(ConfigPlay("Lab", kKeys));
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_EQ(Recap(r.out, "localhost", "changed"), 1) << r.out;
  Json config = Config("roof");
  EXPECT_EQ(config["ssid"], "Lab") << config;
  const std::size_t writes = WritesHeard();
  EXPECT_GT(writes, 0U);

  // The same play again: nothing changed and nothing written.
  r = Play(ConfigPlay("Lab", kKeys));
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_EQ(Recap(r.out, "localhost", "changed"), 0) << r.out;
  EXPECT_EQ(WritesHeard(), writes);

  // Check mode with diff: the change is shown, the keys only as "differs", nothing written.
  r = Play(ConfigPlay("Field", R"(["fedcba9876", "", "", ""])"), {"--check", "--diff"});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_EQ(Recap(r.out, "localhost", "changed"), 1) << r.out;
  // The settings by the names of kx520ctl set's options.
  EXPECT_NE(r.out.find("+    \"ssid\": \"Field\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"key1\": \"differs\""), std::string::npos) << r.out;
  for (const char* secret : {"fedcba9876", "a1b2c3d4e5", "0badc0ffee"}) {
    EXPECT_EQ(r.out.find(secret), std::string::npos) << secret << " shown in\n" << r.out;
  }
  EXPECT_EQ(Config("roof")["ssid"], "Lab");
  EXPECT_EQ(WritesHeard(), writes);

  // A backup, mode 0600; taken again while it holds the bridge's settings, it is kept.
  const std::string backup =
      "- hosts: all\n"
      "  gather_facts: false\n"
      "  tasks:\n"
      "    - name: Back up\n"
      "      kx520.bridge.kx520_backup:\n"
      "        kx520ctl: \"{{ ctl }}\"\n"
      "        interface: \"{{ iface }}\"\n"
      "        password_file: \"{{ pw }}\"\n"
      "        bridge: roof\n"
      "        dest: \"{{ dir }}/roof.kxb\"\n";
  r = Play(backup);
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_EQ(Recap(r.out, "localhost", "changed"), 1) << r.out;
  struct stat st {};
  ASSERT_EQ(stat(Path("roof.kxb").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);
  r = Play(backup);
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_EQ(Recap(r.out, "localhost", "changed"), 0) << r.out;

  // Only a regular file is replaced: a FIFO or a link at that name is refused and left as it is.
  ASSERT_EQ(mkfifo(Path("pipe.kxb").c_str(), 0600), 0);
  Write("kept.txt", "kept\n");
  ASSERT_EQ(symlink(Path("kept.txt").c_str(), Path("link.kxb").c_str()), 0);
  for (const char* name : {"pipe.kxb", "link.kxb"}) {
    SCOPED_TRACE(name);
    std::string play = backup;
    play.replace(play.find("roof.kxb"), 8, name);
    r = Play(play);
    EXPECT_NE(r.exit, 0) << r.out;
    EXPECT_NE(r.out.find("is never replaced"), std::string::npos) << r.out;
    struct stat after {};
    ASSERT_EQ(lstat(Path(name).c_str(), &after), 0);
    EXPECT_TRUE(std::string(name) == "pipe.kxb" ? S_ISFIFO(after.st_mode) : S_ISLNK(after.st_mode));
  }
  EXPECT_EQ(ReadFile(Path("kept.txt")), "kept\n");
}

// The bridge is flashed when it runs another version than the image's, and only then.
TEST_F(AnsibleSystemTest, UpgradeOnlyWhenTheVersionDiffers) {
  const std::vector<std::uint8_t> image =
      sim::BuildImage(20000, "9.9.9", "Dec 24 2007", "23:59:59", kBridgeVendor, kBridgeProduct);
  std::ofstream(Path("new.bin"), std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()),
             static_cast<std::streamsize>(image.size()));
  const std::string play =
      "- hosts: all\n"
      "  gather_facts: false\n"
      "  tasks:\n"
      "    - name: Upgrade\n"
      "      kx520.bridge.kx520_upgrade:\n"
      "        kx520ctl: \"{{ ctl }}\"\n"
      "        interface: \"{{ iface }}\"\n"
      "        password_file: \"{{ pw }}\"\n"
      "        bridge: roof\n"
      "        image: \"{{ dir }}/new.bin\"\n"
      "      register: upgraded\n"
      "    - name: Show the versions\n"
      "      ansible.builtin.debug:\n"
      "        msg: \"versions {{ upgraded.installed }} {{ upgraded.image }} {{ upgraded.running "
      "}}\"\n";

  Result r = Play(play, {"--check"});  // says it would flash, and sends no image
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_EQ(Recap(r.out, "localhost", "changed"), 1) << r.out;
  EXPECT_EQ(Count(ReadFile(Path("sim.log")), "\"ProgramImage\""), 0U);

  r = Play(play);
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_EQ(Recap(r.out, "localhost", "changed"), 1) << r.out;
  EXPECT_NE(r.out.find("versions 1.4.2 9.9.9 9.9.9"), std::string::npos) << r.out;
  const std::size_t chunks = Count(ReadFile(Path("sim.log")), "\"ProgramImage\"");
  EXPECT_GT(chunks, 0U);

  r = Play(play);  // already runs the image's version
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_EQ(Recap(r.out, "localhost", "changed"), 0) << r.out;
  EXPECT_NE(r.out.find("versions 9.9.9 9.9.9 9.9.9"), std::string::npos) << r.out;
  EXPECT_EQ(Count(ReadFile(Path("sim.log")), "\"ProgramImage\""), chunks);
}

// Of two hosts, the one with the wrong password fails with kx520ctl's sentence and exit code;
// the other goes on.
TEST_F(AnsibleSystemTest, WrongPasswordFailsThatHost) {
  Write("hosts.ini", "good bridge=roof pw_file=" + Path("admin.pw") +
                         "\nbad bridge=cellar pw_file=" + Path("wrong.pw") + "\n");
  const Result r = Play(
      "- hosts: all\n"
      "  gather_facts: false\n"
      "  tasks:\n"
      "    - name: Read the bridge\n"
      "      kx520.bridge.kx520_facts:\n"
      "        kx520ctl: \"{{ ctl }}\"\n"
      "        interface: \"{{ iface }}\"\n"
      "        password_file: \"{{ pw_file }}\"\n"
      "        bridges: [\"{{ bridge }}\"]\n",
      {}, Path("hosts.ini"));
  EXPECT_EQ(r.exit, 2) << r.out << r.err;  // some host failed
  EXPECT_EQ(Recap(r.out, "good", "failed"), 0) << r.out;
  EXPECT_EQ(Recap(r.out, "bad", "failed"), 1) << r.out;
  EXPECT_NE(r.out.find("fatal: [bad]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"rc\": 3"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("cellar"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Wrong-Pw-1"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kx
