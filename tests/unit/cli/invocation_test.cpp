// Command-line parsing of kx520ctl: what each accepted line means, and the lines refused.
#include "cli/invocation.h"
#include "parse_support.h"

#include "cli/exit_code.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace kx {
namespace {

// A usage error is one sentence on standard error, and under --json (wherever it stands, even
// after the error) also the error object on standard output, with the code the tool exits with.
TEST(InvocationTest, UsageErrorsUnderJsonAreAnErrorObjectToo) {
  // Each row must hold "--json" exactly once, because the end of the loop takes it out and parses
  // the rest again. The last row gives diff one side where it needs two.
  const struct {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"--json", "info"}, 1},                      // found after the parse
      {{"set", "roof", "--no-such", "--json"}, 1},  // found by the parser
      {{"--json", "diff", "a"}, kDiffUsage},        // diff's own usage code
  };
  for (const auto& c : cases) {
    const Parsed p = Parse(c.args);
    EXPECT_FALSE(p.outcome.run);
    EXPECT_EQ(p.outcome.exitCode, c.code);
    ASSERT_FALSE(p.err.empty());
    // parse throws on text that is not exactly one JSON value, and at throws when the key is
    // absent. Extra output before or after the object therefore fails the test as surely as a
    // missing object does.
    const nlohmann::json error = nlohmann::json::parse(p.out).at("error");
    EXPECT_EQ(error["kind"], "usage");
    EXPECT_EQ(error["exit_code"], c.code);
    // The message in the object has no line end, while standard error has one. Comparing the whole
    // of p.err also shows that nothing else was printed there.
    EXPECT_EQ(error["message"].get<std::string>() + "\n", p.err);
    std::vector<std::string> plain = c.args;
    // erase needs a real element: if a row had no "--json", find would return end() and erasing
    // that is undefined behaviour.
    plain.erase(std::find(plain.begin(), plain.end(), "--json"));
    EXPECT_TRUE(Parse(plain).out.empty());
  }
}

TEST(InvocationTest, GlobalOptionsMayStandBeforeOrAfterTheCommand) {
  // Both lines hold the same options in a different order and share one set of expectations, so an
  // option that works on one side of the command only fails here.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-i", "eth0", "-i", "eth1", "--json", "-v", "--password-file",
                                 "pw", "--no-follow", "info", "lab-1"},
        std::vector<std::string>{"info", "lab-1", "--json", "-i", "eth0", "-v", "--no-follow", "-i",
                                 "eth1", "--password-file", "pw"}}) {
    const Parsed p = Parse(args);
    // An ASSERT leaves the test at once, so the fields of an invocation that was refused are not
    // compared. The message shows why the line was refused.
    ASSERT_TRUE(p.outcome.run) << p.err;
    const Invocation& inv = p.outcome.invocation;
    EXPECT_EQ(inv.command, CommandKind::kInfo);
    EXPECT_EQ(inv.bridge, "lab-1");
    // A repeated -i adds to the list instead of replacing the earlier value, and the order of the
    // command line is kept.
    EXPECT_EQ(inv.interfaces, (std::vector<std::string>{"eth0", "eth1"}));
    EXPECT_TRUE(inv.json);
    EXPECT_TRUE(inv.verbose);
    EXPECT_EQ(inv.passwordFile, "pw");
    EXPECT_TRUE(inv.noFollow);
  }
  // Without the option the flag is false, which shows that the true seen above came from
  // --no-follow.
  EXPECT_FALSE(Parse({"info", "lab-1"}).outcome.invocation.noFollow);
}

TEST(InvocationTest, InterfaceOptionTakesOneValueSoTheCommandIsNotSwallowed) {
  const Parsed p = Parse({"-i", "eth0", "list"});
  ASSERT_TRUE(p.outcome.run) << p.err;
  EXPECT_EQ(p.outcome.invocation.command, CommandKind::kList);
  // Exactly one name is expected. If -i went on taking words, "list" would be a second interface
  // here and no command would be left.
  EXPECT_EQ(p.outcome.invocation.interfaces, std::vector<std::string>{"eth0"});
}

TEST(InvocationTest, WaitSetsHowLongTheDiscoveryListens) {
  EXPECT_EQ(Parse({"list"}).outcome.invocation.waitMs, kDefaultDiscoveryWaitMs);
  const Parsed p = Parse({"list", "--wait", "250"});
  ASSERT_TRUE(p.outcome.run) << p.err;
  EXPECT_EQ(p.outcome.invocation.waitMs, 250);
}

TEST(InvocationTest, CommandsAndTheirOptions) {
  // --count is valid here because --watch stands beside it; the same option without --watch is
  // among the lines refused further down.
  Parsed p = Parse({"status", "2", "--watch", "--count", "3"});
  ASSERT_TRUE(p.outcome.run) << p.err;
  EXPECT_EQ(p.outcome.invocation.command, CommandKind::kStatus);
  EXPECT_TRUE(p.outcome.invocation.watch);
  EXPECT_EQ(p.outcome.invocation.count, 3);

  p = Parse({"keygen", "--bits", "128", "--passphrase-file", "phrase.txt"});
  ASSERT_TRUE(p.outcome.run) << p.err;
  EXPECT_EQ(p.outcome.invocation.command, CommandKind::kKeygen);
  EXPECT_EQ(p.outcome.invocation.bits, 128);
  EXPECT_EQ(p.outcome.invocation.passphraseFile, "phrase.txt");

  for (const char* name : {"config", "survey"}) {
    p = Parse({name, "02-4b-58-35-32-01"});
    ASSERT_TRUE(p.outcome.run) << name << ": " << p.err;
    // A MAC address is passed on as it was typed. The parser puts it in the same field as a name,
    // so telling the two apart is left to the code that uses the field.
    EXPECT_EQ(p.outcome.invocation.bridge, "02-4b-58-35-32-01");
  }
}

TEST(InvocationTest, ReadCommandsTakeSeveralBridgesAllOrTagsAndBackupItsFolderLast) {
  // For backup the last word is the file and the words before it are bridges: "roof cellar saved"
  // gives two bridges and "saved". With --all the single word left is the file and the bridge list
  // stays empty.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> bridges;
    bool all;
    std::vector<std::string> tags;
    std::string file;
  } cases[] = {
      {{"info", "roof", "02-4b-58-35-32-02"}, {"roof", "02-4b-58-35-32-02"}, false, {}, ""},
      {{"--inventory", "inv.toml", "status", "--all"}, {}, true, {}, ""},
      {{"survey", "--tag", "a", "--tag", "b", "roof"}, {"roof"}, false, {"a", "b"}, ""},
      {{"backup", "roof", "cellar", "saved"}, {"roof", "cellar"}, false, {}, "saved"},
      {{"backup", "--all", "saved"}, {}, true, {}, "saved"},
      {{"backup", "roof", "roof.kxb"}, {"roof"}, false, {}, "roof.kxb"},
      {{"set", "--tag", "a", "--ssid", "x", "roof"}, {"roof"}, false, {"a"}, ""},
      {{"set", "roof", "cellar", "--ssid", "x"}, {"roof", "cellar"}, false, {}, ""},
      {{"restart", "--all"}, {}, true, {}, ""},
      {{"diff", "--against", "ref.kxb", "roof", "cellar"}, {"roof", "cellar"}, false, {}, ""},
  };
  for (const auto& c : cases) {
    const Parsed p = Parse(c.args);
    ASSERT_TRUE(p.outcome.run) << c.args[0] << ": " << p.err;
    const Invocation& inv = p.outcome.invocation;
    EXPECT_EQ(inv.bridges, c.bridges) << c.args[0];
    EXPECT_EQ(inv.all, c.all) << c.args[0];
    EXPECT_EQ(inv.tags, c.tags) << c.args[0];
    // The diff row expects an empty file too: the backup named by --against is not stored in this
    // field.
    EXPECT_EQ(inv.file, c.file) << c.args[0];
    // The single field is filled only when exactly one bridge was named, and then repeats the one
    // entry of the list. With none or several it is empty, so code that reads it must not take
    // empty to mean that no bridge was given.
    EXPECT_EQ(inv.bridge, c.bridges.size() == 1 ? c.bridges[0] : "") << c.args[0];
  }
  EXPECT_EQ(Parse({"--inventory", "inv.toml", "info", "roof"}).outcome.invocation.inventory,
            "inv.toml");
}

// Where a word of upgrade stands says whether it is a bridge or the image, never whether a file
// of that name exists.
TEST(InvocationTest, UpgradeTellsTheImageFromTheBridgesByWhereItStands) {
  // Without --image the last word is the image: "roof new.bin" is one bridge and one image, and
  // after --all or --tag a lone word is the image. With --image, before or after the words, the
  // remaining words are all bridges, so "--tag a roof --image new.bin" adds roof to the tagged
  // ones.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> bridges;
    std::string image;
  } cases[] = {
      {{"upgrade", "roof", "new.bin"}, {"roof"}, "new.bin"},
      {{"upgrade", "roof", "cellar", "--image", "new.bin"}, {"roof", "cellar"}, "new.bin"},
      {{"upgrade", "--image", "new.bin", "roof"}, {"roof"}, "new.bin"},
      {{"upgrade", "--all", "new.bin"}, {}, "new.bin"},
      {{"upgrade", "--tag", "a", "new.bin", "--yes"}, {}, "new.bin"},
      {{"upgrade", "--tag", "a", "roof", "--image", "new.bin"}, {"roof"}, "new.bin"},
  };
  for (const auto& c : cases) {
    const Parsed p = Parse(c.args);
    ASSERT_TRUE(p.outcome.run) << c.args[1] << ": " << p.err;
    const Invocation& inv = p.outcome.invocation;
    EXPECT_EQ(inv.command, CommandKind::kUpgrade);
    EXPECT_EQ(inv.bridges, c.bridges) << c.args[1];
    EXPECT_EQ(inv.image, c.image) << c.args[1];
    EXPECT_EQ(inv.bridge, c.bridges.size() == 1 ? c.bridges[0] : "") << c.args[1];
  }
  const struct {
    std::vector<std::string> args;
    const char* says;
  } refused[] = {
      // Three words: is the last a bridge or the image? It must be named.
      {{"upgrade", "roof", "cellar", "new.bin"}, "--image IMAGE"},
      {{"upgrade", "roof"}, "Name the image"},
      {{"upgrade", "--all"}, "Name the image"},
      {{"upgrade", "--all", "roof", "--image", "new.bin"}, "name no BRIDGE"},
      {{"upgrade", "--image", "new.bin"}, "Name a BRIDGE"},
  };
  for (const auto& r : refused) {
    const Parsed p = Parse(r.args);
    EXPECT_FALSE(p.outcome.run) << r.args.back();
    EXPECT_EQ(p.outcome.exitCode, ToInt(ExitCode::kUsage));
    // Only a telling fragment of the sentence is compared, so the words around it may change while
    // each refusal must still give its own reason.
    EXPECT_NE(p.err.find(r.says), std::string::npos) << p.err;
  }
}

// After "--" every word is a value of the command, however it looks: scripts put names and
// files they did not choose there (a bridge named "--capture=x" is a bridge, never the option),
// and an option's value joined to it by "=" is that value even when it starts with a dash.
TEST(InvocationTest, WordsAfterDoubleDashAreValuesNeverOptions) {
  const struct {
    std::vector<std::string> args;
    CommandKind command;
    std::vector<std::string> values;  // bridge, then file, image or the two sides
  } cases[] = {
      {{"--json", "info", "--", "--capture=x.pcap"}, CommandKind::kInfo, {"--capture=x.pcap"}},
      {{"info", "--", "--all", "-i"}, CommandKind::kInfo, {}},
      {{"config", "--", "--help"}, CommandKind::kConfig, {"--help"}},
      {{"set", "--ssid=--json", "--name=-v", "--yes", "--", "--inventory=x"},
       CommandKind::kSet,
       {"--inventory=x"}},
      {{"backup", "--force", "--", "--version", "--tag"},
       CommandKind::kBackup,
       {"--version", "--tag"}},
      {{"upgrade", "--dry-run", "--", "--password-file=pw", "-x.bin"},
       CommandKind::kUpgrade,
       {"--password-file=pw", "-x.bin"}},
      {{"diff", "--", "--wait=1", "--no-follow"}, CommandKind::kDiff, {"--wait=1", "--no-follow"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Parsed p = Parse(c.args);
    ASSERT_TRUE(p.outcome.run) << p.err;
    const Invocation& inv = p.outcome.invocation;
    EXPECT_EQ(inv.command, c.command);
    // None of the words after "--" was taken as an option.
    EXPECT_FALSE(inv.capture || inv.passwordFile || inv.inventory || inv.all || inv.noFollow ||
                 inv.verbose || !inv.interfaces.empty() || !inv.tags.empty());
    // The diff row has "--wait=1" after the double dash; had it been read as an option, the wait
    // would no longer be the default.
    EXPECT_EQ(inv.waitMs, kDefaultDiscoveryWaitMs);
    // The single-value fields are gathered in one fixed order and the empty ones skipped, so one
    // list serves each command: backup yields bridge and file, upgrade yields bridge and image,
    // diff yields its two sides. The values in the table must follow this order.
    std::vector<std::string> values;
    for (const std::string* v : {&inv.bridge, &inv.file, &inv.image, &inv.sideA, &inv.sideB}) {
      if (!v->empty()) values.push_back(*v);
    }
    // Two bridges leave the single field empty, so the gathered list would be empty as well. The
    // row with no expected values is therefore checked against the bridge list, where both words
    // must arrive in order.
    if (c.command == CommandKind::kInfo && c.values.empty()) {
      EXPECT_EQ(inv.bridges, (std::vector<std::string>{"--all", "-i"}));
    } else {
      EXPECT_EQ(values, c.values);
    }
  }
  // The loop above compares only the bridge of its set row, and it leaves json out because its
  // first row really sets it. This line checks where the joined values end up and that "--json" as
  // a network name does not switch the output format.
  const Invocation set =
      Parse({"set", "--ssid=--json", "--name=-v", "--", "roof"}).outcome.invocation;
  EXPECT_EQ(set.set.ssid, "--json");
  EXPECT_EQ(set.set.name, "-v");
  EXPECT_FALSE(set.json);
}

TEST(InvocationTest, UsageErrorsEndWithOneSentenceAndCodeOne) {
  // No row uses diff, whose usage errors exit with a code of its own, and no row has --json, which
  // would put an error object on standard output. A row of either sort would break the shared
  // checks below.
  const std::vector<std::vector<std::string>> refused = {
      {},                               // no command
      {"info"},                         // BRIDGE missing
      {"frobnicate"},                   // no such command
      {"keygen"},                       // --bits missing
      {"keygen", "--bits", "40"},       // not 64 or 128
      {"status", "b", "--count", "2"},  // --count without --watch
      {"status", "b", "--watch", "--count", "0"},
      {"info", "b", "--password", "secret"},  // no password argument exists
      {"list", "extra"},
      {"list", "--wait", "0"},  // nothing could answer
      {"list", "--wait", "soon"},
      {"status", "--all", "roof"},      // --all with a BRIDGE
      {"backup", "--all"},              // no folder
      {"status", "a", "b", "--watch"},  // a watch follows one bridge
      {"status", "--tag", "x", "--watch"},
      {"set", "--all", "roof", "--ssid", "x"},
      {"restart"},
  };
  for (const auto& args : refused) {
    const Parsed p = Parse(args);
    // The words are joined for the failure messages because the first row has no words at all, so
    // taking its first or last element would be undefined.
    std::string line;
    for (const auto& a : args)
      line += a + " ";
    EXPECT_FALSE(p.outcome.run) << line;
    EXPECT_EQ(p.outcome.exitCode, 1) << line;
    EXPECT_TRUE(p.out.empty()) << line;
    // One line, ending with what to do.
    EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 1) << line << p.err;
    EXPECT_NE(p.err.find("kx520ctl --help"), std::string::npos) << line << p.err;
  }
}

TEST(InvocationTest, RestoreRefusesSeveralBridgesAndSaysWhy) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"restore", "roof", "cellar", "roof.kxb"},
        std::vector<std::string>{"restore", "--all", "roof.kxb"},
        std::vector<std::string>{"restore", "--tag", "a", "roof.kxb"}}) {
    const Parsed p = Parse(args);
    // The second word differs in the three lines (roof, --all, --tag), so it is enough to tell
    // which of them failed.
    EXPECT_FALSE(p.outcome.run) << args[1];
    EXPECT_EQ(p.outcome.exitCode, 1) << args[1];
    EXPECT_NE(p.err.find("one name and one IP address"), std::string::npos) << p.err;
    // The refusal must also name the command that does work on many bridges, not just give the
    // reason.
    EXPECT_NE(p.err.find("set --all or --tag"), std::string::npos) << p.err;
  }
  EXPECT_EQ(Parse({"restore", "roof"}).outcome.exitCode, 1);  // no FILE
  const Parsed one = Parse({"restore", "roof", "roof.kxb", "--with-mac"});
  ASSERT_TRUE(one.outcome.run) << one.err;
  EXPECT_EQ(one.outcome.invocation.bridge, "roof");
  // restore leaves the list empty even for its one bridge, unlike info or backup, where a single
  // bridge is in both fields. Code that handles restore has to read the single field.
  EXPECT_TRUE(one.outcome.invocation.bridges.empty());
  EXPECT_EQ(one.outcome.invocation.file, "roof.kxb");
}

TEST(InvocationTest, DiffAgainstABackupTakesBridgesAllOrTagsAndTwoSidesOtherwise) {
  // In this table a refused diff exits with 2, where the other commands' usage errors exit with 1.
  // The last row has the form of the second, which runs, so what is refused there is the field
  // name "colour".
  const struct {
    std::vector<std::string> args;
    int code;  // 0: runs
  } cases[] = {
      {{"diff", "a.kxb", "b.kxb"}, 0},
      {{"diff", "--all", "--against", "ref.kxb", "--field", "ssid"}, 0},
      {{"diff", "--tag", "a", "--against", "ref.kxb"}, 0},
      {{"diff", "--against", "ref.kxb"}, 2},       // no bridge
      {{"diff", "--all", "a.kxb"}, 2},             // --all without --against
      {{"diff", "a", "b", "--field", "ssid"}, 2},  // --field without --against
      {{"diff", "--all", "--against", "r", "--field", "colour"}, 2},
  };
  for (const auto& c : cases) {
    const Parsed p = Parse(c.args);
    // Comparing the two booleans checks both directions: a line that should run but is refused
    // fails, and so does one that should be refused but runs.
    EXPECT_EQ(p.outcome.run, c.code == 0) << c.args[1] << p.err;
    if (c.code != 0) {
      EXPECT_EQ(p.outcome.exitCode, c.code) << c.args[1];
    }
  }
  const Invocation two = Parse({"diff", "a.kxb", "b.kxb"}).outcome.invocation;
  EXPECT_EQ(two.sideA, "a.kxb");
  EXPECT_EQ(two.sideB, "b.kxb");
  // Without --against the two words are the sides to compare, even when both look like backup
  // files.
  EXPECT_FALSE(two.against);
}

TEST(InvocationTest, HelpAndVersionPrintToStandardOutputAndSucceed) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"status", "--help"},
        std::vector<std::string>{"keygen", "--help"}}) {
    const Parsed p = Parse(args);
    // Help gives run false together with code 0, so a caller must return the exit code and not
    // take run false for an error. "keygen --help" also passes without --bits, and "status --help"
    // without a bridge, so help comes before the check for required arguments.
    EXPECT_FALSE(p.outcome.run);
    EXPECT_EQ(p.outcome.exitCode, 0);
    EXPECT_NE(p.out.find("Usage"), std::string::npos) << p.out;
    EXPECT_TRUE(p.err.empty());
  }
  // The help of a command lists that command's own options.
  EXPECT_NE(Parse({"status", "--help"}).out.find("--watch"), std::string::npos);

  const Parsed v = Parse({"--version"});
  EXPECT_FALSE(v.outcome.run);
  EXPECT_EQ(v.outcome.exitCode, 0);
  EXPECT_EQ(v.out, VersionText() + "\n");
}

}  // namespace
}  // namespace kx
