// Command-line parsing of kx520ctl set, backup and restore.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "cli/invocation.h"
#include "parse_support.h"

namespace kx {
namespace {

// Every parse is checked with ASSERT_TRUE before its fields are read. A refused command line ends
// the test there and prints the parser's error text, so the later backup and restore cases don't
// run.
TEST(ConfigInvocationTest, SetBackupAndRestore) {
  Parsed p = Parse({"set",
                    "roof",
                    "--name",
                    "Lab",
                    "--ssid",
                    "ANY",
                    "--region",
                    "south america",
                    "--ip",
                    "10.0.0.2",
                    "--netmask",
                    "255.0.0.0",
                    "--gateway",
                    "10.0.0.1",
                    "--new-password-file",
                    "new.pw",
                    "--wep",
                    "128",
                    "--auth",
                    "shared",
                    "--key3",
                    "00112233445566778899aabbcc",
                    "--default-key",
                    "3",
                    "--dry-run",
                    "--yes"});
  ASSERT_TRUE(p.outcome.run) << p.err;
  // This reference points into p, so it describes the set command only until p is assigned again
  // below. The later cases therefore read p.outcome.invocation directly.
  const Invocation& inv = p.outcome.invocation;
  EXPECT_EQ(inv.command, CommandKind::kSet);
  EXPECT_EQ(inv.bridge, "roof");
  EXPECT_EQ(inv.set.name, "Lab");
  EXPECT_EQ(inv.set.ssid, "ANY");
  EXPECT_EQ(inv.set.region, "South America");  // as the region list spells it
  EXPECT_EQ(inv.set.ip, "10.0.0.2");
  EXPECT_EQ(inv.set.netmask, "255.0.0.0");
  EXPECT_EQ(inv.set.gateway, "10.0.0.1");
  EXPECT_EQ(inv.set.newPasswordFile, "new.pw");
  EXPECT_EQ(inv.set.wep, "128");
  EXPECT_EQ(inv.set.auth, "shared");
  // Options count keys from 1 and the array from 0, so --key3 lands in keys[2]. Its 26 hex digits
  // make 13 bytes, the 104 secret bits of a 128-bit WEP key.
  EXPECT_EQ(inv.set.keys[2], "00112233445566778899aabbcc");
  // A key that was not given stays without a value, which keeps it distinct from one given as
  // text.
  EXPECT_FALSE(inv.set.keys[0].has_value());
  // Unlike the array index, the default key keeps the number as typed: 3 here means keys[2].
  EXPECT_EQ(inv.set.defaultKey, 3);
  EXPECT_TRUE(inv.dryRun && inv.yes);

  p = Parse({"backup", "2", "roof.kxb"});
  ASSERT_TRUE(p.outcome.run) << p.err;
  EXPECT_EQ(p.outcome.invocation.command, CommandKind::kBackup);
  EXPECT_EQ(p.outcome.invocation.file, "roof.kxb");
  EXPECT_FALSE(p.outcome.invocation.force);
  p = Parse({"backup", "2", "roof.kxb", "--force"});
  ASSERT_TRUE(p.outcome.run) << p.err;
  EXPECT_TRUE(p.outcome.invocation.force);

  p = Parse({"restore", "2", "roof.kxb", "--with-mac", "--yes"});
  ASSERT_TRUE(p.outcome.run) << p.err;
  EXPECT_EQ(p.outcome.invocation.command, CommandKind::kRestore);
  EXPECT_TRUE(p.outcome.invocation.withMac && p.outcome.invocation.yes);
}

TEST(ConfigInvocationTest, ContradictoryOrUnknownValuesAreUsageErrors) {
  // Rows should end in different words, because the last argument is the label that identifies a
  // failing row.
  const std::vector<std::vector<std::string>> refused = {
      {"set", "b", "--dhcp", "--ip", "10.0.0.2"},
      {"set", "b", "--passphrase-file", "p", "--key1", "0011223344"},
      {"set", "b", "--wep", "256"},
      {"set", "b", "--auth", "psk"},
      {"set", "b", "--region", "Atlantis"},
      {"set", "b", "--default-key", "5"},
      {"set", "b", "--password-file"},
      {"backup", "b"},                       // FILE missing
      {"restore", "b", "f", "--name", "x"},  // not an option of restore
  };
  for (const auto& args : refused) {
    const Parsed p = Parse(args);
    EXPECT_FALSE(p.outcome.run) << args.back();
    EXPECT_EQ(p.outcome.exitCode, 1) << args.back();
    // Exactly one newline means a one-line message: silence fails, and so does a full usage text.
    EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 1) << p.err;
  }
}

TEST(ConfigInvocationTest, HelpListsTheNewExitCodes) {
  // The count passed below must match the number of entries here.
  std::vector<const char*> argv = {"kx520ctl", "--help"};
  std::ostringstream out, err;
  ParseCommandLine(2, argv.data(), out, err);
  // The leading newline ties the match to the start of a line. Spacing counts too: five spaces
  // after 9 and four after 10 put both descriptions in the same column.
  EXPECT_NE(out.str().find("\n  9     set, restore: a check refused the change"), std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("\n  10    set, restore: not saved"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace kx
