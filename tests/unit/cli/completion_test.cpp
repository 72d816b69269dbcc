// What the shells' completion asks kx520ctl: the commands, a command's options, and the
// candidates for a BRIDGE (the inventory's names and the MAC addresses that list remembered).
#include "cli/completion.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/invocation.h"
#include "cli_fixture.h"
#include "support/json_lines.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

// Runs the parser in this process with `words` placed after the completion command, as a shell's
// call would. Just the standard output comes back; error text is dropped and the exit code is
// given only on request. argv points into the strings of `words`, so those must stay alive until
// ParseCommandLine returns.
std::string Complete(const std::vector<std::string>& words, int* code = nullptr) {
  std::vector<const char*> argv = {"kx520ctl", kCompleteCommand};
  for (const std::string& w : words)
    argv.push_back(w.c_str());
  std::ostringstream out;
  std::ostringstream err;
  const ParseOutcome parsed =
      ParseCommandLine(static_cast<int>(argv.size()), argv.data(), out, err);
  if (code != nullptr) *code = parsed.exitCode;
  return out.str();
}

TEST(CompletionTest, CommandsAndOptionsComeFromTheCommandLineItself) {
  const std::vector<std::string> commands = Lines(Complete({"commands"}));
  // The count is pinned, so a command added to or removed from the tool has to be reflected here
  // as well.
  EXPECT_EQ(commands.size(), 13u);
  for (const char* command : {"list", "status", "set", "diff", "align"}) {
    EXPECT_NE(std::find(commands.begin(), commands.end(), command), commands.end()) << command;
  }
  EXPECT_EQ(std::find(commands.begin(), commands.end(), kCompleteCommand), commands.end());

  // The command's options, then the tool's own; each name once, with a placeholder when it
  // takes a value.
  const std::vector<std::string> status = Lines(Complete({"options", "status"}));
  // Whole lines are compared: "--interval MS" counts, a bare "--interval" would not. A count of
  // exactly 1 also catches an option offered twice because it stands both in the command's list
  // and in the tool's own.
  for (const char* option :
       {"--watch", "--interval MS", "--tag TAG", "--json", "-i IFACE", "--wait MS", "--help"}) {
    EXPECT_EQ(std::count(status.begin(), status.end(), option), 1) << option;
  }
  EXPECT_EQ(std::count(status.begin(), status.end(), "--dry-run"), 0);
  const std::vector<std::string> own = Lines(Complete({"options"}));
  EXPECT_EQ(std::count(own.begin(), own.end(), "--watch"), 0);
  EXPECT_EQ(std::count(own.begin(), own.end(), "--inventory FILE"), 1);

  int code = 0;
  // An unknown topic prints no candidate at all, so the shell never offers error text as a
  // completion; only the usage exit code tells.
  EXPECT_TRUE(Complete({"frobs"}, &code).empty());
  EXPECT_EQ(code, ToInt(ExitCode::kUsage));
}

TEST(CompletionTest, BridgeCandidatesAreTheInventorysNamesThenTheListedAddresses) {
  // One bridge per line, address, tab, name. The last line starts with no MAC address and has to
  // be skipped in every case below.
  const std::string list = "02-4b-58-35-32-07\tlab\n02-4b-58-35-32-01\troof\nnot a mac\tx\n";
  const struct {
    const char* what;
    const char* inventory;
    std::vector<std::string> candidates;
  } cases[] = {
      {"names and addresses",
       "[bridge.roof]\nmac = \"02-4b-58-35-32-01\"\n[bridge.\"east wing\"]\nmac = \"x\"\n",
       {"east wing", "roof", "02-4b-58-35-32-07", "02-4b-58-35-32-01"}},
      {"no inventory", "", {"02-4b-58-35-32-07", "02-4b-58-35-32-01"}},
      {"an inventory that is no TOML",
       "[bridge.roof\n",
       {"02-4b-58-35-32-07", "02-4b-58-35-32-01"}},
      {"a bridge key that is no table", "bridge = 3\n", {"02-4b-58-35-32-07", "02-4b-58-35-32-01"}},
  };
  // Names come out sorted ("east wing" before "roof", though the inventory has them the other way
  // round), addresses in the order of the list (07 before 01). An inventory that gives no names
  // costs just the names: the addresses are still offered.
  for (const auto& c : cases) {
    EXPECT_EQ(BridgeCandidates(c.inventory, list), c.candidates) << c.what;
  }
}

TEST(CompletionTest, TheRememberedListIsOneLinePerBridge) {
  // Tab and newline separate fields and lines, so inside a name each becomes a space:
  // "lab\tone\nx" is kept as "lab one x". An empty name still leaves its tab.
  EXPECT_EQ(ListCacheText({{{0x02, 0x4b, 0x58, 0x35, 0x32, 0x07}, "lab\tone\nx"},
                           {{0x02, 0, 0, 0, 0, 0x10}, ""}}),
            "02-4b-58-35-32-07\tlab one x\n02-00-00-00-00-10\t\n");
}

class ListMemoryTest : public CliFixture {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kx520ctl-list-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ListMemoryTest, ListRemembersWhatItFoundAndCompletionOffersIt) {
  bridges.Add([](sim::BridgeSettings& s) { s.mac = {0x02, 0, 0, 0, 0, 0x20}; });
  // Neither cache/ nor kx520/ exists yet in the fresh folder, so list has to create them on the
  // way to its file.
  const fs::path cache = dir_ / "cache" / "kx520" / std::string(kListCacheFileName);
  const fs::path inventory = dir_ / "inventory.toml";
  std::ofstream(inventory) << "[bridge.roof]\nmac = \"02-4b-58-35-32-01\"\n";
  // Both runs get the same two paths; the file is the only thing that carries the first run's
  // result into the second.
  const auto surroundings = [&](CommandIo& io) {
    io.listCache = cache.string();
    io.defaultInventory = inventory.string();
  };

  Invocation list;
  list.command = CommandKind::kList;
  list.json = true;
  const Outcome listed = Run(list, surroundings);
  ASSERT_EQ(listed.code, 0) << listed.err;
  std::ifstream remembered(cache);
  std::stringstream text;
  text << remembered.rdbuf();
  EXPECT_EQ(text.str(), "02-00-00-00-00-20\tKX520-1\n");
  struct stat info {};
  ASSERT_EQ(::stat(cache.c_str(), &info), 0);
  // The mask drops the file type bits; what is left must be read and write for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  Invocation complete;
  complete.command = CommandKind::kCompleteBridges;
  const Outcome offered = Run(complete, surroundings);
  EXPECT_EQ(offered.code, 0);
  // The name comes from the inventory and the address from the remembered list. The inventory's
  // own address for roof is not offered, since list did not find it.
  EXPECT_EQ(offered.out, "roof\n02-00-00-00-00-20\n");
  EXPECT_TRUE(offered.err.empty());
}

}  // namespace
}  // namespace kx
