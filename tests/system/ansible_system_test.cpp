// The kx520.bridge Ansible collection run by ansible-playbook with a local connection in one
// network namespace, its modules driving the built kx520ctl against kx520-sim in the other.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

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

#include "protocol/codec.h"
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
    sim_ = StartSim(
        {"--bridge", "name=roof,restart-ms=500,mac=" + kRoofMac, "--bridge",
         "name=cellar,mac=02:4b:58:35:32:02,password=Cellar-Pw-9", "--log", Path("sim.log")},
        Path("sim.out"), [](const std::string& out) { return Count(out, "\n") >= 2; });
  }

  // Replaces the simulator with one that runs the bridges `items` (each a --bridge text), logging
  // to sim.log afresh.
  void RestartSim(const std::vector<std::string>& items) {
    pair_->Stop(sim_);
    std::vector<std::string> args = {"--log", Path("sim.log")};
    for (const std::string& item : items) {
      args.push_back("--bridge");
      args.push_back(item);
    }
    sim_ = StartSim(args, Path("sim.out"),
                    [&items](const std::string& out) { return Count(out, "\n") >= items.size(); });
  }

  void Write(const std::string& name, const std::string& text) {
    std::ofstream(Path(name)) << text;
  }

  struct RunningPlay {
    pid_t pid = -1;
    std::string tag;
  };

  // Starts ansible-playbook on the playbook `yaml` in namespace A against the inventory
  // `inventory` (a host list, or a file in the scratch folder), with `extra` arguments and the
  // environment `env` added. It runs in the scratch folder, with SIGINT at its default action
  // (Ctrl-C ends it), and its temporary files (TMPDIR, Ansible's local and remote ones) go into
  // the folder `tmp` of the scratch folder.
  RunningPlay StartPlay(const std::string& yaml, const std::vector<std::string>& extra = {},
                        const std::string& inventory = "localhost,",
                        const std::vector<std::string>& env = {}, const std::string& tmp = "tmp") {
    RunningPlay play;
    play.tag = "play" + std::to_string(++plays_);
    Write(play.tag + ".yml", yaml);
    const Json vars = {{"ctl", kCtl},
                       {"iface", pair_->iface(NetnsPair::kA)},
                       {"dir", dir_},
                       {"pw", Path("admin.pw")}};
    Write(play.tag + ".vars.json", vars.dump());
    std::vector<std::string> argv = {
        "env",
        "--default-signal=INT",
        "-C",
        dir_,
        "ANSIBLE_COLLECTIONS_PATH=" + std::string(KX_SOURCE_DIR) + "/contrib/ansible",
        "ANSIBLE_CONFIG=" + Path("none.cfg"),
        "ANSIBLE_HOME=" + Path("tmp"),
        "ANSIBLE_LOCAL_TEMP=" + Path(tmp),
        "ANSIBLE_REMOTE_TMP=" + Path(tmp),
        "TMPDIR=" + Path(tmp),
        "ANSIBLE_NOCOLOR=1",
        "ANSIBLE_PYTHON_INTERPRETER=auto_silent"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.insert(argv.end(), {playbook_, "-c", "local", "-i", inventory, "-e",
                             "@" + Path(play.tag + ".vars.json"), Path(play.tag + ".yml")});
    argv.insert(argv.end(), extra.begin(), extra.end());
    play.pid = pair_->Start(NetnsPair::kA, argv, Path(play.tag + ".out"), Path(play.tag + ".err"));
    return play;
  }
  Result FinishPlay(const RunningPlay& play) {
    return Finish(play.pid, play.tag, std::chrono::seconds(240));
  }

  // Runs ansible-playbook as StartPlay does and waits for it to end.
  Result Play(const std::string& yaml, const std::vector<std::string>& extra = {},
              const std::string& inventory = "localhost,") {
    Result r = FinishPlay(StartPlay(yaml, extra, inventory));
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

  // The lines of the simulator's log, each a JSON object.
  std::vector<Json> SimLog() {
    std::vector<Json> lines;
    std::istringstream log(ReadFile(Path("sim.log")));
    for (std::string line; std::getline(log, line);) {
      Json parsed = Json::parse(line, nullptr, false);
      if (parsed.is_object()) lines.push_back(std::move(parsed));
    }
    return lines;
  }

  // The logins (connect requests, which carry the password) that the simulated `bridge` heard.
  std::size_t LoginsHeard(const std::string& bridge) {
    std::size_t n = 0;
    for (const Json& line : SimLog()) {
      if (line.value("bridge", "") == bridge && line.value("dir", "") == "rx" &&
          line.value("type", -1) == kTypeConnection &&
          line.value("subtype", -1) == kSubTypeConnectRequest) {
        ++n;
      }
    }
    return n;
  }

  // Whether the simulated `bridge` has been told to restart.
  bool RestartHeard(const std::string& bridge) {
    for (const Json& line : SimLog()) {
      if (line.value("bridge", "") == bridge && line.value("dir", "") == "rx" &&
          line.contains("command") && line["command"].value("name", "") == "Restart") {
        return true;
      }
    }
    return false;
  }

  // The kx520ctl processes (of this build) running in namespace A, or only those with the
  // argument `bridge` when it is given.
  std::vector<pid_t> CtlsRunning(const std::string& bridge = "") {
    std::string pids;
    NetnsPair::Run({"ip", "netns", "pids", pair_->netns(NetnsPair::kA)}, &pids);
    std::vector<pid_t> found;
    std::istringstream list(pids);
    for (pid_t pid = 0; list >> pid;) {
      const std::string proc = "/proc/" + std::to_string(pid);
      char exe[4096] = {};
      const ssize_t n = readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
      if (n <= 0 || std::string(exe, static_cast<std::size_t>(n)) != kCtl) continue;
      // Each argument ends in a NUL.
      const std::string args = ReadFile(proc + "/cmdline");
      if (bridge.empty() || args.find('\0' + bridge + '\0') != std::string::npos) {
        found.push_back(pid);
      }
    }
    return found;
  }

  std::string playbook_;
  int plays_ = 0;
  pid_t sim_ = -1;
};

// The parent of process `pid`, or -1.
pid_t ParentOf(pid_t pid) {
  std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("PPid:", 0) == 0) return std::stoi(line.substr(5));
  }
  return -1;
}

// The files under `folder` (at any depth) whose bytes hold `text`.
std::vector<std::string> FilesHolding(const std::string& folder, const std::string& text) {
  std::vector<std::string> found;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return found;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      const std::vector<std::string> below = FilesHolding(path, text);
      found.insert(found.end(), below.begin(), below.end());
    } else if (S_ISREG(st.st_mode) && ReadFile(path).find(text) != std::string::npos) {
      found.push_back(path);
    }
  }
  closedir(dir);
  return found;
}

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

// Any station can answer discovery under any name: the password goes only to the bridges a task
// names. Here the cellar bridge stands for a stranger on the segment.
TEST_F(AnsibleSystemTest, FactsLogInOnlyToTheBridgesNamed) {
  const auto facts = [](const std::string& bridges) {
    return "- hosts: all\n"
           "  gather_facts: false\n"
           "  tasks:\n"
           "    - name: Read the bridges\n"
           "      kx520.bridge.kx520_facts:\n"
           "        kx520ctl: \"{{ ctl }}\"\n"
           "        interface: \"{{ iface }}\"\n"
           "        password_file: \"{{ pw }}\"\n" +
           bridges +
           "    - name: Keep them\n"
           "      ansible.builtin.copy:\n"
           "        content: \"{{ {'list': kx520_bridges, 'info': kx520_info} | to_json }}\"\n"
           "        dest: \"{{ dir }}/facts.json\"\n"
           "        mode: \"0600\"\n";
  };
  // Without bridges: what answered, and no login at all.
  Result r = Play(facts(""));
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  Json kept = Json::parse(ReadFile(Path("facts.json")));
  EXPECT_EQ(kept["list"].size(), 2U) << kept;
  EXPECT_TRUE(kept["info"].empty()) << kept;
  EXPECT_EQ(LoginsHeard("roof") + LoginsHeard("cellar"), 0U) << ReadFile(Path("sim.log"));

  // With bridges: those only.
  r = Play(facts("        bridges: [roof]\n"));
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  kept = Json::parse(ReadFile(Path("facts.json")));
  EXPECT_EQ(kept["info"]["roof"]["name"], "roof") << kept;
  EXPECT_GT(LoginsHeard("roof"), 0U);
  EXPECT_EQ(LoginsHeard("cellar"), 0U);
}

// A name from the wire that looks like an option of kx520ctl reaches it as a name, and a setting
// that looks like one as that setting.
TEST_F(AnsibleSystemTest, NamesAndSettingsThatLookLikeOptionsStayValues) {
  const std::string odd = "--capture=heard.pcap";
  RestartSim({"name=" + odd + ",mac=02:4b:58:35:32:21"});
  const Result r = Play(
      "- hosts: all\n"
      "  gather_facts: false\n"
      "  tasks:\n"
      "    - name: List\n"
      "      kx520.bridge.kx520_facts:\n"
      "        kx520ctl: \"{{ ctl }}\"\n"
      "        interface: \"{{ iface }}\"\n"
      "    - name: Read the bridges whose names start with a dash\n"
      "      kx520.bridge.kx520_facts:\n"
      "        kx520ctl: \"{{ ctl }}\"\n"
      "        interface: \"{{ iface }}\"\n"
      "        password_file: \"{{ pw }}\"\n"
      "        bridges: \"{{ kx520_bridges | map(attribute='name') | select('match', '-') | list "
      "}}\"\n"
      "    - name: Give it an odd network name, in check mode\n"
      "      kx520.bridge.kx520_config:\n"
      "        kx520ctl: \"{{ ctl }}\"\n"
      "        interface: \"{{ iface }}\"\n"
      "        password_file: \"{{ pw }}\"\n"
      "        bridge: \"{{ kx520_bridges[0].name }}\"\n"
      "        ssid: \"--json\"\n"
      "      check_mode: true\n"
      "      register: odd\n"
      "    - name: Keep what was read\n"
      "      ansible.builtin.copy:\n"
      "        content: \"{{ {'info': kx520_info, 'changes': odd.changes} | to_json }}\"\n"
      "        dest: \"{{ dir }}/odd.json\"\n"
      "        mode: \"0600\"\n");
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  const Json kept = Json::parse(ReadFile(Path("odd.json")));
  EXPECT_EQ(kept["info"][odd]["name"], odd) << kept;
  ASSERT_EQ(kept["changes"].size(), 1U) << kept;
  EXPECT_EQ(kept["changes"][0]["field"], "ssid");
  EXPECT_EQ(kept["changes"][0]["new"], "--json");
  EXPECT_NE(access(Path("heard.pcap").c_str(), F_OK), 0) << "the name was taken for --capture";
}

// However a task is cut short while kx520ctl works on a bridge (it waits for the bridge to come
// back from its restart here), no file holds the password or a key afterwards, and kx520ctl ends.
TEST_F(AnsibleSystemTest, ATaskCutShortLeavesNoSecretAndNoKx520ctl) {
  const std::string password = "Cut-Secret-4711";
  const std::vector<std::string> keys = {"5ec2e7a1b2", "c0debabe42"};
  enum class Cut { kTimeout, kInterrupt, kKillModule };
  const struct {
    Cut cut;
    const char* name;
  } cases[] = {
      {Cut::kTimeout, "timeout"}, {Cut::kInterrupt, "interrupt"}, {Cut::kKillModule, "kill"}};
  std::vector<std::string> bridges;
  for (const auto& c : cases) {
    bridges.push_back(std::string("name=") + c.name + ",restart-ms=600000,password=" + password +
                      ",mac=02:4b:58:35:32:" + std::to_string(31 + bridges.size()));
  }
  RestartSim(bridges);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tmp = std::string("tmp-") + c.name;
    ASSERT_EQ(NetnsPair::Run({"mkdir", "-m", "700", Path(tmp)}), 0);
    const RunningPlay play = StartPlay(
        "- hosts: all\n"
        "  gather_facts: false\n"
        "  tasks:\n"
        "    - name: Start the interpreter\n"
        "      ansible.builtin.ping:\n"
        "    - name: Configure\n"
        "      kx520.bridge.kx520_config:\n"
        "        kx520ctl: \"{{ ctl }}\"\n"
        "        interface: \"{{ iface }}\"\n"
        "        password: " +
            password +
            "\n"
            "        bridge: " +
            c.name +
            "\n"
            "        ssid: Cut\n"
            "        wep: \"64\"\n"
            "        keys: [\"" +
            keys[0] + "\", \"" + keys[1] + "\", \"\", \"\"]\n" +
            (c.cut == Cut::kTimeout ? "      timeout: 20\n" : ""),
        {}, "localhost,", {"ANSIBLE_PIPELINING=1"}, tmp);
    if (c.cut != Cut::kTimeout) {
      // Once the bridge restarts, kx520ctl waits for it to come back (it never does here).
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (!RestartHeard(c.name) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      ASSERT_TRUE(RestartHeard(c.name)) << ReadFile(Path(play.tag + ".out"));
      const std::vector<pid_t> ctls = CtlsRunning(c.name);
      ASSERT_EQ(ctls.size(), 1U);
      if (c.cut == Cut::kInterrupt) {
        kill(play.pid, SIGINT);
      } else {
        kill(ParentOf(ctls[0]), SIGKILL);  // the module
      }
    }
    const Result r = FinishPlay(play);
    EXPECT_NE(r.exit, 0) << r.out << r.err;
    if (c.cut == Cut::kTimeout) {
      EXPECT_NE(r.out.find("expected time frame"), std::string::npos) << r.out;
      // The cut came while kx520ctl waited for the bridge, not before it began.
      EXPECT_TRUE(RestartHeard(c.name));
    }
    // kx520ctl has been told to stop: it ends at once, as nothing of the write is left to do.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!CtlsRunning(c.name).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(CtlsRunning(c.name).empty());
    for (const std::string& secret : {password, keys[0], keys[1]}) {
      EXPECT_TRUE(FilesHolding(Path(tmp), secret).empty())
          << secret << " left in " << FilesHolding(Path(tmp), secret)[0];
    }
  }
}

}  // namespace
}  // namespace kx
