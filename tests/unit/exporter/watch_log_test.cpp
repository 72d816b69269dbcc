// The exporter's log line for each finding of a search: one line that names the bridge, its
// addresses and what was done, never its password.
#include "exporter/watch_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kx {
namespace {

// The three addresses differ only in their last byte, so a line that mixes them up shows it in the
// final pair of digits.
constexpr MacAddress kRoof{0x02, 0x4b, 0x58, 0x35, 0x32, 0x01};
constexpr MacAddress kNew{0x02, 0x4b, 0x58, 0x35, 0x32, 0x66};
constexpr MacAddress kThird{0x02, 0x4b, 0x58, 0x35, 0x32, 0x77};

TEST(WatchLogTest, EachFindingSaysWhatWasDoneOnOneLine) {
  // Each entry of says is a fragment that must occur in the line. The verdict alone does not
  // settle the wording: kMoved appears twice, and followed decides between following the bridge
  // and reporting it down.
  const struct {
    FollowVerdict verdict;
    bool followed;
    std::vector<MacAddress> claimants;
    std::vector<std::string> says;
  } cases[] = {
      {FollowVerdict::kMoved,
       true,
       {kNew},
       {"roof?x (02-4b-58-35-32-01) no longer answers at 02-4b-58-35-32-01; following it to "
        "02-4b-58-35-32-66, which answers with its identity."}},
      {FollowVerdict::kMoved,
       false,
       {kNew},
       {"--no-follow keeps the exporter at", "reported down"}},
      {FollowVerdict::kContested,
       false,
       {kNew, kThird},
       {"(02-4b-58-35-32-66, 02-4b-58-35-32-77)", "none of them is taken for it", "reported down"}},
      {FollowVerdict::kListedApart,
       false,
       {kNew},
       {"02-4b-58-35-32-66 answers with its identity, but it did so beside the bridge",
        "reported down"}},
      {FollowVerdict::kIncomplete, false, {}, {"does not look for it elsewhere", "reported down"}},
      {FollowVerdict::kGone, false, {}, {"no other address answers", "reported down"}},
  };
  // A name from the inventory cannot start a line of its own.
  const WatchTarget roof{"roof\nx", kRoof, "Secret-Pw-1"};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.verdict));
    FollowReport report;
    report.from = kRoof;
    report.decision.verdict = c.verdict;
    report.decision.claimants = c.claimants;
    // Only a single claimant gives an address to move to. The contested case has two and the last
    // two cases have none, so there the default stays in place.
    if (c.claimants.size() == 1) report.decision.to = c.claimants[0];
    report.followed = c.followed;
    const std::string line = FollowLogLine(roof, report);
    for (const std::string& part : c.says)
      EXPECT_NE(line.find(part), std::string::npos) << line;
    // The name holds a newline, which must come out as '?', so "roof\nx" is logged as "roof?x".
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_EQ(line.find("Secret-Pw-1"), std::string::npos) << line;
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // the prefix.
    EXPECT_EQ(line.rfind("roof?x (02-4b-58-35-32-01) ", 0), 0u) << line;
  }
}

}  // namespace
}  // namespace kx
