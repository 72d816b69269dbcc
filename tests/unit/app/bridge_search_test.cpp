// The command-line tool's discovery (SearchBridges: every adapter at once, early stop, one shared
// wait) and the bridge list it builds, against simulated bridges on the virtual clock.
#include "protocol/bridge_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "addresses.h"
#include "app/core.h"
#include "link/virtual_segment.h"
#include "settings/tables.h"
#include "support/fake_packet_driver.h"
#include "support/lossy_driver.h"
#include "support/sim/simulated_bridges.h"
#include "support/virtual_wait_host.h"

namespace kx {
namespace {

using app_test::kUtilityMac;
using app_test::Mac;

// Discovery requests the station `station` put on `segment`.
int RequestsFrom(const VirtualSegment& segment, int station) {
  return static_cast<int>(std::count_if(
      segment.sent().begin(), segment.sent().end(), [station](const VirtualSegment::SentFrame& f) {
        MessageHeader header;
        return f.from == station && f.bytes.size() > kEthernetHeaderSize &&
               ParseHeader(Bytes(f.bytes).subspan(kEthernetHeaderSize), header) &&
               header.type == kTypeDiscoveryRequest;
      }));
}

class BridgeSearchTest : public ::testing::Test {
 protected:
  SearchResult Search(const SearchPlan& plan) {
    const std::vector<SearchPort> ports = {{&station, "veth-a", 0}};
    return SearchBridges(ports, DiscoveryFilters(), clock, plan);
  }
  static SearchPlan LookFor(MacAddress mac) {
    SearchPlan plan;
    plan.enough = [mac](const BridgeInfo& info) {
      return info.address.Mac() == mac || info.identity == mac;
    };
    return plan;
  }

  VirtualClock clock;
  VirtualSegment segment{clock};
  SimulatedBridges bridges{segment};
  VirtualAdapter& station = segment.AddAdapterStation("veth-a", kUtilityMac);
};

TEST_F(BridgeSearchTest, WithoutAnEarlyStopItListensTheWholeWaitAndAsksTwice) {
  bridges.Add([](sim::BridgeSettings& s) { s.mac = s.identity = Mac(1, 2); });
  bridges.Add([](sim::BridgeSettings& s) { s.mac = s.identity = Mac(1, 1); });
  SearchPlan plan;
  plan.wait = Millis(800);
  const TimePoint start = clock.Now();
  const SearchResult found = Search(plan);

  EXPECT_EQ(clock.Now() - start, Millis(800));
  EXPECT_FALSE(found.stoppedEarly);
  // Each bridge answered both requests, and is kept once.
  ASSERT_EQ(found.answers.size(), 2U);
  EXPECT_EQ(RequestsFrom(segment, station.id()), 2);
  EXPECT_EQ(found.answers[0].slot, 0);
  EXPECT_FALSE(station.open());
}

TEST_F(BridgeSearchTest, AMacLookupEndsAsSoonAsThatBridgeAnswers) {
  // Answers from a bridge, its address or its identity; a lookup for anything else waits it out.
  bridges.Add([](sim::BridgeSettings& s) {
    s.mac = Mac(1, 1);
    s.identity = Mac(9, 1);
  });
  bridges.Add([](sim::BridgeSettings& s) { s.mac = s.identity = Mac(1, 2); });
  const struct {
    MacAddress lookFor;
    bool early;
  } cases[] = {{Mac(1, 2), true}, {Mac(9, 1), true}, {Mac(1, 1), true}, {Mac(7, 7), false}};
  for (const auto& c : cases) {
    const TimePoint start = clock.Now();
    const SearchResult found = Search(LookFor(c.lookFor));
    EXPECT_EQ(found.stoppedEarly, c.early) << FormatMac(c.lookFor);
    if (c.early) {
      EXPECT_LT(clock.Now() - start, Millis(10));
    } else {
      EXPECT_EQ(clock.Now() - start, Millis(1000));
      EXPECT_EQ(found.answers.size(), 2U);
    }
    segment.RunFor(Millis(10));
  }
}

TEST_F(BridgeSearchTest, ABridgeHeardOnlyInTheSecondRequestsWindowIsStillFound) {
  bridges.Add([](sim::BridgeSettings& s) { s.mac = s.identity = Mac(1, 1); });
  // Off when the first request goes out; on again before the second.
  bridges.bridge(0).faults().mute = true;
  segment.ScheduleAfter(Millis(200), [this] { bridges.bridge(0).faults().mute = false; });
  const TimePoint start = clock.Now();
  const SearchResult found = Search(LookFor(Mac(1, 1)));
  ASSERT_EQ(found.answers.size(), 1U);
  EXPECT_TRUE(found.stoppedEarly);
  // The second request leaves halfway through the wait and is answered at once.
  EXPECT_GE(clock.Now() - start, Millis(500));
  EXPECT_LT(clock.Now() - start, Millis(510));
}

TEST_F(BridgeSearchTest, TwoAdaptersShareOneWait) {
  // A second adapter on a segment of its own, with a bridge of its own, on the same clock.
  VirtualSegment other{clock};
  SimulatedBridges otherBridges{other};
  VirtualAdapter& second = other.AddAdapterStation("veth-b", kUtilityMac);
  bridges.Add([](sim::BridgeSettings& s) { s.mac = s.identity = Mac(1, 1); });
  otherBridges.Add([](sim::BridgeSettings& s) { s.mac = s.identity = Mac(2, 1); });

  const std::vector<SearchPort> ports = {{&station, "veth-a", 0}, {&second, "veth-b", 3}};
  const TimePoint start = clock.Now();
  const SearchResult found = SearchBridges(ports, DiscoveryFilters(), clock, SearchPlan{});
  EXPECT_EQ(clock.Now() - start, Millis(1000));  // one wait for both, not one each
  ASSERT_EQ(found.answers.size(), 2U);
  std::vector<std::pair<int, MacAddress>> heard;
  for (const SearchAnswer& a : found.answers)
    heard.emplace_back(a.slot, a.info.address.Mac());
  std::sort(heard.begin(), heard.end());
  EXPECT_EQ(heard[0], std::make_pair(0, Mac(1, 1)));
  EXPECT_EQ(heard[1], std::make_pair(3, Mac(2, 1)));
  EXPECT_EQ(RequestsFrom(segment, station.id()), 2);
  EXPECT_EQ(RequestsFrom(other, second.id()), 2);
}

TEST_F(BridgeSearchTest, AnAdapterThatCannotBeOpenedIsLeftOut) {
  FakePacketDriver broken(clock);
  FakeAdapterEntry entry;
  entry.name = "eth9";
  entry.alwaysFailWith = OpenError::kOther;
  broken.AddAdapter(entry);
  bridges.Add();
  const std::vector<SearchPort> ports = {{&broken, "eth9", 0}, {&station, "veth-a", 1}};
  const SearchResult found = SearchBridges(ports, DiscoveryFilters(), clock, SearchPlan{});
  EXPECT_EQ(found.unopened, std::vector<int>{0});
  EXPECT_EQ(broken.adapter(0).openAttempts, 2);
  ASSERT_EQ(found.answers.size(), 1U);
  EXPECT_EQ(found.answers[0].slot, 1);
}

TEST_F(BridgeSearchTest, AHundredBridgesAreAllListedInOrder) {
  // Powered on in descending order of their addresses, so that the list has to sort them.
  for (int i = kMaxBridges - 1; i >= 0; --i) {
    bridges.Add([i](sim::BridgeSettings& s) {
      s.mac = s.identity = Mac(3, static_cast<std::uint8_t>(i));
      s.name = "b" + std::to_string(i);
    });
  }
  std::ostream quiet{nullptr};
  VirtualWaitHost host{clock};
  Core core{station, host, quiet};
  core.StartUp(kStartupFrameSize, kStartupRetries, kStartupWaitMs);
  const auto expectAll = [&core](const char* how) {
    ASSERT_EQ(core.bridges.BridgeCount(), kMaxBridges) << how;
    for (int i = 0; i < kMaxBridges; ++i) {
      EXPECT_EQ(core.bridges.Entry(i).info.address.Mac(), Mac(3, static_cast<std::uint8_t>(i)))
          << how;
      EXPECT_EQ(core.bridges.Entry(i).info.Name(), "b" + std::to_string(i)) << how;
    }
    EXPECT_EQ(core.login.SelectedBridge(), -1) << how;
  };

  core.AdoptBridges(Search(SearchPlan{}).answers);
  expectAll("the tool's search");
  // The window's discovery series has room for all of them too.
  core.DiscoverBridges();
  expectAll("the window's discovery");
}

TEST_F(BridgeSearchTest, MoreBridgesThanTheWindowShowsAreAllFoundAndCounted) {
  constexpr int kBridges = 150;
  for (int i = 0; i < kBridges; ++i) {
    bridges.Add([i](sim::BridgeSettings& s) {
      s.mac = s.identity = {
          0x02, 3, 0, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
    });
  }
  std::ostream quiet{nullptr};
  VirtualWaitHost host{clock};
  Core core{station, host, quiet};
  core.StartUp(kStartupFrameSize, kStartupRetries, kStartupWaitMs);

  // The tool's search keeps every answer, and its list has no room to fill.
  const SearchResult found = Search(SearchPlan{});
  EXPECT_EQ(found.answers.size(), static_cast<std::size_t>(kBridges));
  EXPECT_EQ(found.dropped, 0U);
  core.SetListRoom(kNoRoomLimit);
  core.AdoptBridges(found.answers);
  EXPECT_EQ(core.bridges.BridgeCount(), kBridges);
  EXPECT_EQ(core.bridges.Unlisted(), 0U);

  // A search with a room of its own says how many it dropped.
  SearchPlan small;
  small.capacity = 100;
  EXPECT_EQ(Search(small).dropped, 50U);

  // The window's list keeps its 100 and counts the rest.
  core.SetListRoom(kMaxBridges);
  core.DiscoverBridges();
  EXPECT_EQ(core.bridges.BridgeCount(), kMaxBridges);
  EXPECT_EQ(core.bridges.Unlisted(), static_cast<std::size_t>(kBridges - kMaxBridges));
  EXPECT_FALSE(core.bridges.MayHaveMissedAnswers());
}

// Loses the discovery answers numbered first..first+count-1 (from 0) of those heard, and those
// of `always`.
std::function<bool(Bytes)> LoseAnswers(int first, int count,
                                       std::optional<MacAddress> always = std::nullopt) {
  auto heard = std::make_shared<int>(0);
  return [=](Bytes frame) {
    if (!IsDiscoveryAnswer(frame)) return false;
    const int n = (*heard)++;
    if (always && std::equal(always->begin(), always->end(), frame.begin() + 6)) return true;
    return n >= first && n < first + count;
  };
}

TEST_F(BridgeSearchTest, AWaitWhoseCaptureDroppedFramesIsRepeatedAndWhatStaysLostIsCounted) {
  for (std::uint8_t i = 1; i <= 3; ++i)
    bridges.Add([i](sim::BridgeSettings& s) { s.mac = s.identity = Mac(4, i); });
  // The tool's search sends two requests a wait, the window's series one a pass: three bridges
  // answer six and three times.
  struct Case {
    const char* what;
    std::function<std::function<bool(Bytes)>()> lose;
    // the tool's search: waits, answers kept, answers lost
    int waits;
    std::size_t answers;
    std::uint64_t lost;
    // the window's series: requests, entries, answers lost
    int requests;
    int entries;
    std::uint64_t listLost;
  };
  const Case cases[] = {
      {"nothing lost", [] { return nullptr; }, 1, 3, 0, 2, 3, 0},
      {"the first two answers lost", [] { return LoseAnswers(0, 2); }, 2, 3, 0, 2, 3, 0},
      // The search's first wait drops frames, its second does not; the series' second pass drops
      // them, so it gets a third.
      {"the fourth to sixth answers lost", [] { return LoseAnswers(3, 3); }, 2, 3, 0, 3, 3, 0},
      {"one bridge's answers always lost", [] { return LoseAnswers(0, 0, Mac(4, 2)); }, 3, 2, 2, 4,
       2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LossyDriver lossy(station, clock);

    lossy.lose = c.lose();
    segment.ClearSent();
    const std::vector<SearchPort> ports = {{&lossy, "veth-a", 0}};
    const SearchResult found = SearchBridges(ports, DiscoveryFilters(), clock, SearchPlan{});
    EXPECT_EQ(found.waits, c.waits);
    EXPECT_EQ(RequestsFrom(segment, station.id()), 2 * c.waits);
    EXPECT_EQ(found.answers.size(), c.answers);
    EXPECT_EQ(found.lost, c.lost);
    EXPECT_EQ(found.lossy, c.lost == 0 ? std::vector<int>{} : std::vector<int>{0});
    segment.RunFor(Millis(10));

    lossy.lose = c.lose();
    segment.ClearSent();
    std::ostream quiet{nullptr};
    VirtualWaitHost host{clock};
    Core core{lossy, host, quiet};
    core.StartUp(kStartupFrameSize, kStartupRetries, kStartupWaitMs);
    core.DiscoverBridges();
    EXPECT_EQ(RequestsFrom(segment, station.id()), c.requests);
    EXPECT_EQ(core.bridges.BridgeCount(), c.entries);
    EXPECT_EQ(core.bridges.LostAnswers(), c.listLost);
    EXPECT_EQ(core.bridges.Complete(), c.listLost == 0);
    core.AdoptBridges(found.answers, found.lost);
    EXPECT_EQ(core.bridges.LostAnswers(), c.lost);
    segment.RunFor(Millis(10));
  }
}

TEST_F(BridgeSearchTest, TwoBridgesAnsweringFromOneAddressAreBothHeardAndListedAsOneThatSaysSo) {
  bridges.Add([](sim::BridgeSettings& s) {
    s.mac = s.identity = Mac(5, 1);
    s.name = "One";
  });
  bridges.Add([](sim::BridgeSettings& s) {
    s.mac = Mac(5, 1);
    s.identity = Mac(5, 2);
    s.name = "Two";
  });
  bridges.Add([](sim::BridgeSettings& s) { s.mac = s.identity = Mac(5, 3); });
  const SearchResult found = Search(SearchPlan{});
  ASSERT_EQ(found.answers.size(), 3U);  // each answered both requests, and is kept once

  std::ostream quiet{nullptr};
  VirtualWaitHost host{clock};
  Core core{station, host, quiet};
  core.StartUp(kStartupFrameSize, kStartupRetries, kStartupWaitMs);
  const auto expectShared = [&core](const char* how) {
    ASSERT_EQ(core.bridges.BridgeCount(), 2) << how;
    EXPECT_EQ(core.bridges.SharedAddresses(), std::vector<int>{0}) << how;
    const BridgeEntry& entry = core.bridges.Entry(0);
    EXPECT_EQ(entry.info.address.Mac(), Mac(5, 1)) << how;
    ASSERT_EQ(entry.sharedAddress.size(), 1U) << how;
    // Whichever answered first is the entry, the other is noted on it.
    EXPECT_NE(entry.info.Name(), entry.sharedAddress[0].Name()) << how;
    EXPECT_TRUE(core.bridges.Entry(1).sharedAddress.empty()) << how;
  };
  core.AdoptBridges(found.answers);
  expectShared("the tool's search");
  core.DiscoverBridges();
  expectShared("the window's discovery");
}

}  // namespace
}  // namespace kx
