// How BRIDGE names one bridge of the list: MAC address, name, or position.
#include "cli/bridge_ref.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kx {
namespace {

BridgeEntry Bridge(const std::string& name, std::uint8_t last) {
  BridgeEntry entry;
  entry.info.address = PeerAddress::FromMac({0x02, 0x4b, 0x58, 0x35, 0x32, last});
  std::copy(name.begin(), name.end(), entry.info.name.begin());
  return entry;
}

// Sorted by address, as a discovery leaves the list. "7" is a name that looks like a position.
const std::vector<BridgeEntry> kBridges = {Bridge("lab", 0x01), Bridge("roof", 0x02),
                                           Bridge("lab", 0x03), Bridge("7", 0x04)};

TEST(BridgeRefTest, NamesOneBridge) {
  const struct {
    const char* ref;
    int position;
  } cases[] = {
      {"02-4b-58-35-32-02", 1},  // MAC with dashes
      {"02:4B:58:35:32:03", 2},  // colons, upper case
      {"roof", 1},               // a name only one bridge carries
      {"1", 0},                  // positions count from 1, as list shows them
      {"3", 2},
      {"7", 3},  // a name wins over a position
      {"4", 3},
  };
  for (const auto& c : cases) {
    int position = -1;
    CliError error;
    std::string notice;
    ASSERT_TRUE(ResolveBridge(c.ref, kBridges, true, true, position, notice, error))
        << c.ref << ": " << error.message;
    EXPECT_EQ(position, c.position) << c.ref;
    EXPECT_EQ(notice, "") << c.ref;
  }
}

TEST(BridgeRefTest, AMacAddressThatDoesNotAnswerIsFollowedOnlyToItsOneClaimantAndSaidSo) {
  std::vector<BridgeEntry> list = kBridges;
  list[1].info.identity = {0x02, 0x4b, 0x58, 0x35, 0x32, 0x02};  // roof, same as its address
  list[3].info.identity = {0x02, 0x4b, 0x58, 0x00, 0x00, 0x07};  // "7", moved since
  list[0].info.identity = {0x02, 0x4b, 0x58, 0x35, 0x32, 0x04};  // an address wins over it
  // Two stations claim the identity 02-4b-58-00-00-09.
  list[2].info.identity = {0x02, 0x4b, 0x58, 0x00, 0x00, 0x09};
  list.push_back(Bridge("lab2", 0x05));
  list[4].info.identity = {0x02, 0x4b, 0x58, 0x00, 0x00, 0x09};
  const struct {
    const char* ref;
    bool follow;
    int position;  // -1: refused
    const char* says;
  } cases[] = {
      {"02-4b-58-00-00-07", true, 3,
       "The bridge no longer answers at 02-4b-58-00-00-07; following it to 02-4b-58-35-32-04, "
       "which answers with its identity."},
      {"02-4b-58-00-00-07", false, -1, "--no-follow"},
      {"02-4b-58-35-32-04", false, 3, ""},  // it answers there: nothing to follow
      {"02-4b-58-35-32-02", true, 1, ""},
      {"02-4b-58-00-00-09", true, -1, "02-4b-58-35-32-03, 02-4b-58-35-32-05"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ref) + (c.follow ? "" : " --no-follow"));
    int position = -1;
    std::string notice;
    CliError error;
    const bool found = ResolveBridge(c.ref, list, true, c.follow, position, notice, error);
    EXPECT_EQ(found, c.position >= 0) << error.message;
    if (found) {
      EXPECT_EQ(position, c.position);
      EXPECT_EQ(notice, c.says);
    } else {
      EXPECT_EQ(error.code, ExitCode::kNoSuchBridge);
      EXPECT_NE(error.message.find(c.says), std::string::npos) << error.message;
      EXPECT_EQ(notice, "");
    }
  }
}

TEST(BridgeRefTest, RefusesWhatNamesNoSingleBridge) {
  for (const char* ref :
       {"cellar", "0", "5", "-1", "+1", "", "02-4b-58-35-32-09", "Roof", "02-4b-58-35-32"}) {
    int position = -1;
    CliError error;
    std::string notice;
    EXPECT_FALSE(ResolveBridge(ref, kBridges, true, true, position, notice, error)) << ref;
    EXPECT_EQ(error.code, ExitCode::kNoSuchBridge) << ref;
    EXPECT_NE(error.message.find("kx520ctl list"), std::string::npos) << error.message;
  }
}

TEST(BridgeRefTest, SharedNameIsRefusedWithTheMacAddressesToChooseFrom) {
  int position = -1;
  CliError error;
  std::string notice;
  ASSERT_FALSE(ResolveBridge("lab", kBridges, true, true, position, notice, error));
  EXPECT_EQ(error.code, ExitCode::kNoSuchBridge);
  EXPECT_NE(error.message.find("02-4b-58-35-32-01"), std::string::npos) << error.message;
  EXPECT_NE(error.message.find("02-4b-58-35-32-03"), std::string::npos) << error.message;
  EXPECT_EQ(error.message.find("02-4b-58-35-32-02"), std::string::npos) << error.message;
}

TEST(BridgeRefTest, AListThatLostAnswersNamesOnlyTheAddressesThatAnswered) {
  std::vector<BridgeEntry> list = kBridges;
  list[3].info.identity = {0x02, 0x4b, 0x58, 0x00, 0x00, 0x07};  // "7" claims a silent address
  const struct {
    const char* ref;
    int position;  // -1: refused
    const char* says;
  } cases[] = {
      {"02-4b-58-35-32-02", 1, ""},  // it answered: it is reached
      {"roof", -1, "could name another bridge"},
      {"2", -1, "could name another bridge"},
      {"02-4b-58-35-32-09", -1, "may have answered all the same"},
      // Silent only as far as the search heard: followed nowhere.
      {"02-4b-58-00-00-07", -1, "may have answered all the same"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    int position = -1;
    std::string notice;
    CliError error;
    const bool found = ResolveBridge(c.ref, list, false, true, position, notice, error);
    EXPECT_EQ(found, c.position >= 0) << error.message;
    EXPECT_EQ(notice, "");
    if (found) {
      EXPECT_EQ(position, c.position);
    } else {
      EXPECT_EQ(error.code, ExitCode::kNoSuchBridge);
      EXPECT_NE(error.message.find(c.says), std::string::npos) << error.message;
      EXPECT_NE(error.message.find("less busy"), std::string::npos) << error.message;
    }
  }
}

}  // namespace
}  // namespace kx
