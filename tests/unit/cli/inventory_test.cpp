// The inventory: what an entry holds, every reason to refuse a file (with its line and what to
// write), private files, and passwords from a file or a command.
#include "cli/inventory.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cli/password_command.h"
#include "common/mac_text.h"

namespace kx {
namespace {

// Files in a private temporary folder, removed with the fixture.
class InventoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/kx520ctl-inventory-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string File(const std::string& name, const std::string& content, mode_t mode = 0600) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of this statement, so the content is written before
    // the mode changes. Setting the mode afterwards gives exactly the bits asked for, whatever the
    // umask, and also works on a file that exists already.
    std::ofstream(path, std::ios::binary) << content;
    ::chmod(path.c_str(), mode);
    return path;
  }

  // The process id a script wrote into `name`, once it is there.
  pid_t PidIn(const std::string& name) {
    // Stays 0 when the file is missing or holds no number. The file is read once, without waiting,
    // and callers must treat 0 as no process.
    pid_t pid = 0;
    std::ifstream(dir_ + "/" + name) >> pid;
    return pid;
  }

  std::string dir_;
};

// True while `pid` runs (a process that has ended but that nobody has collected yet does not).
bool Alive(pid_t pid) {
  // Signal 0 delivers nothing and only tests whether the process exists. Zero and negative ids are
  // turned away first because kill would take them for process groups. An uncollected process
  // still passes this test, hence the look at its state below.
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  std::string stat;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
  // In a line such as "1234 (deaf.sh) S 1" the state letter stands two characters after the
  // closing bracket. The search runs from the end because the program name may itself contain a
  // bracket and a blank. An unreadable file leaves the text empty and counts as not running.
  const std::size_t state = stat.rfind(") ");
  return state != std::string::npos && state + 2 < stat.size() && stat[state + 2] != 'Z' &&
         stat[state + 2] != 'X';
}

constexpr const char* kTwoBridges = R"(# two bridges
[bridge.roof]
mac = "02-4b-58-35-32-01"
password_file = "/etc/kx520/roof.pw"
adapter = "eth0"
tags = ["site-a", "outdoor"]

[bridge.cellar]
mac = "02:4B:58:35:32:02"
password_command = "pass show kx520/cellar"
)";

TEST_F(InventoryTest, EntriesKeepTheirOrderAndEveryField) {
  Inventory inventory;
  CliError error;
  ASSERT_TRUE(ParseInventory(kTwoBridges, "inv.toml", inventory, error)) << error.message;
  // Must stop on a mismatch, since the references below index into the vector.
  ASSERT_EQ(inventory.entries.size(), 2U);
  const InventoryEntry& roof = inventory.entries[0];
  EXPECT_EQ(roof.name, "roof");
  EXPECT_EQ(roof.mac, *ParseMac("02-4b-58-35-32-01"));
  EXPECT_EQ(roof.passwordFile, "/etc/kx520/roof.pw");
  EXPECT_EQ(roof.passwordCommand, std::nullopt);
  EXPECT_EQ(roof.adapter, "eth0");
  EXPECT_EQ(roof.tags, (std::vector<std::string>{"site-a", "outdoor"}));
  EXPECT_EQ(roof.line, 2);
  const InventoryEntry& cellar = inventory.entries[1];
  // The file has colons here and the expected value dashes: both spellings must give the same
  // address.
  EXPECT_EQ(cellar.mac, *ParseMac("02-4b-58-35-32-02"));
  EXPECT_EQ(cellar.passwordCommand, "pass show kx520/cellar");
  EXPECT_EQ(cellar.adapter, std::nullopt);
  EXPECT_TRUE(cellar.tags.empty());
  // Find returns a pointer to the entry inside the inventory, not to a copy, and null for a name
  // it does not hold.
  EXPECT_EQ(inventory.Find("cellar"), &cellar);
  EXPECT_EQ(inventory.Find("attic"), nullptr);
}

TEST_F(InventoryTest, EachReasonToRefuseNamesTheLineAndWhatToWrite) {
  const std::string head = "[bridge.roof]\nmac = \"02-4b-58-35-32-01\"\n";
  const struct {
    const char* what;
    std::string text;
    int line;
    const char* says;
  } cases[] = {
      {"a password", head + "password = \"admin\"\n", 3, "never a password in the inventory"},
      {"an unknown key", head + "password_file = \"p\"\npasword_file = \"p\"\n", 4,
       "unknown key \"pasword_file\""},
      {"a bad MAC address", "[bridge.roof]\nmac = \"02-4b-58\"\npassword_file = \"p\"\n", 2,
       "\"02-4b-58\" in [bridge.roof] cannot be read"},
      {"a MAC address that is no text", "[bridge.roof]\nmac = 7\npassword_file = \"p\"\n", 2,
       "must be a text in quotes"},
      {"no MAC address", "[bridge.roof]\npassword_file = \"p\"\n", 1, "has no mac"},
      {"both password sources", head + "password_file = \"p\"\npassword_command = \"pass x\"\n", 1,
       "has both password_file and password_command"},
      {"no password source", head, 1, "add password_file or password_command"},
      {"tags that are no list", head + "password_file = \"p\"\ntags = \"a\"\n", 4,
       "must be a list"},
      {"a table outside bridge", "[bridges.roof]\nmac = \"02-4b-58-35-32-01\"\n", 1,
       "unknown table \"bridges\""},
      {"a bridge that is no table", "bridge.roof = 1\n", 1, "must be a table"},
      {"the same MAC twice",
       head + "password_file = \"p\"\n[bridge.attic]\nmac = \"02-4B-58-35-32-01\"\n"
              "password_file = \"q\"\n",
       4, "has the MAC address of [bridge.roof] (line 1)"},
      {"broken TOML", head + "password_file = \"p\n", 3, "correct the TOML syntax there"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Inventory inventory;
    CliError error;
    ASSERT_FALSE(ParseInventory(c.text, "/home/ann/inv.toml", inventory, error));
    EXPECT_EQ(error.code, ExitCode::kBadInput);
    // Searching from position 0 only makes this a prefix test: the message has to begin with path,
    // line and colon.
    EXPECT_EQ(error.message.rfind("/home/ann/inv.toml:" + std::to_string(c.line) + ": ", 0), 0U)
        << error.message;
    EXPECT_NE(error.message.find(c.says), std::string::npos) << error.message;
    // Matters for the first row, whose text contains the password: the refusal may name the key
    // but must not repeat its value.
    EXPECT_EQ(error.message.find("admin"), std::string::npos) << error.message;
  }
}

TEST_F(InventoryTest, FilesOthersMayReadOrWriteAreRefusedWithTheChmodThatFixesThem) {
  // Each mode gives group or others at least one permission: 0602 lets others only write, 0640
  // lets the group only read. The trace prints the mode in decimal, so 0644 shows as 420.
  for (const mode_t mode : {0644U, 0660U, 0602U, 0640U}) {
    SCOPED_TRACE(mode);
    // The same path is written again each round, which works because every mode here leaves the
    // owner write permission.
    const std::string path = File("inv.toml", kTwoBridges, mode);
    Inventory inventory;
    CliError error;
    EXPECT_FALSE(ReadInventory(path, inventory, error));
    EXPECT_EQ(error.code, ExitCode::kBadInput);
    EXPECT_NE(error.message.find("chmod 600 " + path), std::string::npos) << error.message;
  }
  Inventory inventory;
  CliError error;
  // The same text with mode 0600 is accepted, so the refusals above come from the permissions and
  // not from the content.
  EXPECT_TRUE(ReadInventory(File("inv.toml", kTwoBridges, 0600), inventory, error))
      << error.message;
  EXPECT_EQ(inventory.entries.size(), 2U);

  // The password file of an entry too.
  InventoryEntry entry;
  entry.name = "roof";
  entry.passwordFile = File("roof.pw", "Roof-Pw-1\n", 0644);
  std::string password;
  EXPECT_FALSE(ObtainEntryPassword(entry, "inv.toml", -1, password, error));
  EXPECT_NE(error.message.find("chmod 600 " + *entry.passwordFile), std::string::npos)
      << error.message;
  // A refusal for the mode must not show what the file holds.
  EXPECT_EQ(error.message.find("Roof-Pw-1"), std::string::npos);
  ::chmod(entry.passwordFile->c_str(), 0600);
  ASSERT_TRUE(ObtainEntryPassword(entry, "inv.toml", -1, password, error)) << error.message;
  // The newline that ends the file is not part of the password.
  EXPECT_EQ(password, "Roof-Pw-1");

  // A relative name is looked for beside the inventory, not in the current folder.
  entry.passwordFile = "roof.pw";
  // Emptied so that the value from the previous call cannot satisfy the comparison below.
  password.clear();
  // The path of the inventory supplies the folder: "roof.pw" has to resolve to the file of that
  // name in dir_.
  ASSERT_TRUE(ObtainEntryPassword(entry, dir_ + "/inv.toml", -1, password, error)) << error.message;
  EXPECT_EQ(password, "Roof-Pw-1");
}

TEST(PasswordCommand, WordsSplitAtBlanksWithQuotesAndBackslashes) {
  // With the C++ escapes removed, the third text ends in "a \"b\" \\", where backslashes inside
  // double quotes keep a quote and a backslash. In the fourth, adjacent quoted pieces join into
  // one word and an empty pair of quotes still makes a word. In the last, $HOME and * stay as
  // written, since no shell expands them.
  const struct {
    const char* text;
    std::vector<std::string> words;
  } cases[] = {
      {"pass show kx520/roof", {"pass", "show", "kx520/roof"}},
      {"  secret-tool\tlookup  bridge roof ", {"secret-tool", "lookup", "bridge", "roof"}},
      {"cat '/srv/my pw' \"a \\\"b\\\" \\\\\"", {"cat", "/srv/my pw", "a \"b\" \\"}},
      {"echo a\\ b 'it''s' \"\"", {"echo", "a b", "its", ""}},
      {"echo $HOME *", {"echo", "$HOME", "*"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words;
    std::string why;
    ASSERT_TRUE(SplitCommandWords(c.text, words, why)) << c.text << ": " << why;
    EXPECT_EQ(words, c.words) << c.text;
  }
  // Two texts without any word, two with a quote left open, and one whose final backslash has
  // nothing to escape. Each must also give a reason.
  for (const char* bad : {"", "   ", "cat 'open", "cat \"open", "cat end\\"}) {
    std::vector<std::string> words;
    std::string why;
    EXPECT_FALSE(SplitCommandWords(bad, words, why)) << bad;
    EXPECT_FALSE(why.empty()) << bad;
  }
}

TEST_F(InventoryTest, APasswordCommandGivesItsFirstLineAndItsFailuresNeverShowItsOutput) {
  // The argument selects the behaviour: "good" prints two lines, "fail" prints a password before
  // it exits with 3, and "quiet" succeeds without printing.
  const std::string script = File("pw.sh",
                                  "#!/bin/sh\n"
                                  "case \"$1\" in\n"
                                  "  good) printf 'Cmd-Pw-3\\nsecond line\\n' ;;\n"
                                  "  fail) echo Leaked-Pw-4; exit 3 ;;\n"
                                  "  quiet) ;;\n"
                                  "esac\n",
                                  0700);
  InventoryEntry entry;
  entry.name = "roof";
  std::string password;
  CliError error;
  // The quotes keep the script's path one word even if the temporary folder had a blank in its
  // name.
  entry.passwordCommand = "'" + script + "' good";
  ASSERT_TRUE(ObtainEntryPassword(entry, "inv.toml", -1, password, error)) << error.message;
  EXPECT_EQ(password, "Cmd-Pw-3");

  // A non-zero exit status is a failure even when a password was printed, and so is an empty
  // output with status 0. The last two fail without a program of the entry ever running.
  const struct {
    std::string command;
    const char* says;
  } failures[] = {
      {script + " fail", "failed (exit status 3)"},
      {script + " quiet", "printed no password"},
      {dir_ + "/no-such-program", "could not be started"},
      {"'unclosed", "single quote is left open"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.command);
    entry.passwordCommand = f.command;
    EXPECT_FALSE(ObtainEntryPassword(entry, "inv.toml", -1, password, error));
    EXPECT_EQ(error.code, ExitCode::kBadInput);
    // With several bridges in one inventory, the message has to say which entry and which file the
    // failure belongs to.
    EXPECT_NE(error.message.find("[bridge.roof] in inv.toml"), std::string::npos) << error.message;
    EXPECT_NE(error.message.find(f.says), std::string::npos) << error.message;
    // The "fail" row did print this text, so it could slip into the message if the command's
    // output were quoted there.
    EXPECT_EQ(error.message.find("Leaked-Pw-4"), std::string::npos) << error.message;
  }
}

TEST_F(InventoryTest, APasswordCommandIsNotWaitedForPastItsOwnEnd) {
  // It leaves a child running in the background that keeps its output open.
  const std::string script = File("pw.sh",
                                  "#!/bin/sh\n"
                                  "printf 'Cmd-Pw-5\\n'\n"
                                  "sleep 60 &\n"
                                  "echo $! > \"$1\"\n",
                                  0700);
  InventoryEntry entry;
  entry.name = "roof";
  // The second word is the file into which the script writes the id of its background sleep.
  entry.passwordCommand = "'" + script + "' '" + dir_ + "/child.pid'";
  std::string password;
  CliError error;
  // The sleep inherits the script's output, so that output reaches its end only after 60 seconds.
  // Reading to the end of the output instead of stopping with the script would hold this call that
  // long or run into its time limit.
  ASSERT_TRUE(ObtainEntryPassword(entry, "inv.toml", -1, password, error)) << error.message;
  EXPECT_EQ(password, "Cmd-Pw-5");
  // The child still runs: the password came without waiting for it.
  const pid_t child = PidIn("child.pid");
  EXPECT_TRUE(Alive(child));
  // The check above does not stop the test, so the id may be 0 here, and kill would then send the
  // signal to the test's own process group. Without this line the sleep would outlive the test.
  if (child > 0) ::kill(child, SIGKILL);
}

TEST_F(InventoryTest, APasswordSourceThatGivesNothingInTimeIsGivenUpAndStopped) {
  const std::string fifo = dir_ + "/roof.fifo";
  // Mode 0600 keeps the permission check from refusing the FIFO before the wait for a writer can
  // be tested.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Each row sets exactly one source, and the scripts are created while the table is filled. In
  // the first, exec lets sleep take over the shell's process, so the id written is that of the
  // sleeper. The second ignores SIGTERM and loops, so only a signal that cannot be ignored ends
  // it.
  const struct {
    const char* what;
    std::optional<std::string> file;
    std::optional<std::string> command;
    const char* says;
  } cases[] = {
      {"a command that waits", std::nullopt,
       "'" + File("wait.sh", "#!/bin/sh\necho $$ > \"$1\"\nexec sleep 60\n", 0700) + "' '" + dir_ +
           "/wait.pid'",
       "printed no password within 200 ms and was stopped"},
      {"a command deaf to SIGTERM", std::nullopt,
       "'" +
           File("deaf.sh", "#!/bin/sh\ntrap '' TERM\necho $$ > \"$1\"\nwhile :; do sleep 1; done\n",
                0700) +
           "' '" + dir_ + "/deaf.pid'",
       "printed no password within 200 ms and was stopped"},
      {"a FIFO nothing writes to", fifo, std::nullopt, "gave no password within 200 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InventoryEntry entry;
    entry.name = "roof";
    entry.passwordFile = c.file;
    entry.passwordCommand = c.command;
    std::string password;
    CliError error;
    // The last argument is the time limit, and the "200 ms" in the expected messages repeats it;
    // change them together.
    EXPECT_FALSE(ObtainEntryPassword(entry, "inv.toml", -1, password, error, Millis(200)));
    EXPECT_EQ(error.code, ExitCode::kBadInput);
    EXPECT_NE(error.message.find("[bridge.roof] in inv.toml"), std::string::npos) << error.message;
    EXPECT_NE(error.message.find(c.says), std::string::npos) << error.message;
  }
  // Both commands were ended, not left behind.
  for (const char* pid : {"wait.pid", "deaf.pid"}) {
    SCOPED_TRACE(pid);
    // A missing file gives 0, which Alive reports as not running, so without this check the next
    // line would pass for a script that never started. Each script writes its id first and has to
    // manage that within the 200 ms.
    ASSERT_GT(PidIn(pid), 0);
    // A process that has ended but is not collected yet also counts as ended here.
    EXPECT_FALSE(Alive(PidIn(pid)));
  }
}

TEST_F(InventoryTest, ARelativePasswordCommandRunsBesideTheInventory) {
  File("roof.secret", "Rel-Pw-6\n");
  File("get-pw", "#!/bin/sh\nhead -n 1 \"$1\"\n", 0700);
  InventoryEntry entry;
  entry.name = "roof";
  // Both words are relative. Finding the program beside the inventory is not enough: head opens
  // "roof.secret" from the current folder of the command, so the command itself must run in dir_.
  entry.passwordCommand = "./get-pw roof.secret";
  std::string password;
  CliError error;
  // This test creates no inv.toml; the path only tells where the inventory would lie.
  ASSERT_TRUE(ObtainEntryPassword(entry, dir_ + "/inv.toml", -1, password, error)) << error.message;
  EXPECT_EQ(password, "Rel-Pw-6");
}

}  // namespace
}  // namespace kx
