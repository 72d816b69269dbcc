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
    ASSERT_TRUE(ResolveBridge(c.ref, kBridges, position, error)) << c.ref << ": " << error.message;
    EXPECT_EQ(position, c.position) << c.ref;
  }
}

TEST(BridgeRefTest, AMacAddressNamesTheBridgeWhoseIdentityItIsWhenNoneAnswersFromIt) {
  std::vector<BridgeEntry> list = kBridges;
  list[1].info.identity = {0x02, 0x4b, 0x58, 0x35, 0x32, 0x02};  // roof, same as its address
  list[3].info.identity = {0x02, 0x4b, 0x58, 0x00, 0x00, 0x07};  // "7", moved since
  list[0].info.identity = {0x02, 0x4b, 0x58, 0x35, 0x32, 0x04};  // an address wins over it
  const struct {
    const char* ref;
    int position;
  } cases[] = {{"02-4b-58-00-00-07", 3}, {"02-4b-58-35-32-04", 3}, {"02-4b-58-35-32-02", 1}};
  for (const auto& c : cases) {
    int position = -1;
    CliError error;
    EXPECT_TRUE(ResolveBridge(c.ref, list, position, error)) << c.ref << error.message;
    EXPECT_EQ(position, c.position) << c.ref;
  }
}

TEST(BridgeRefTest, RefusesWhatNamesNoSingleBridge) {
  for (const char* ref :
       {"cellar", "0", "5", "-1", "+1", "", "02-4b-58-35-32-09", "Roof", "02-4b-58-35-32"}) {
    int position = -1;
    CliError error;
    EXPECT_FALSE(ResolveBridge(ref, kBridges, position, error)) << ref;
    EXPECT_EQ(error.code, ExitCode::kNoSuchBridge) << ref;
    EXPECT_NE(error.message.find("kx520ctl list"), std::string::npos) << error.message;
  }
}

TEST(BridgeRefTest, SharedNameIsRefusedWithTheMacAddressesToChooseFrom) {
  int position = -1;
  CliError error;
  ASSERT_FALSE(ResolveBridge("lab", kBridges, position, error));
  EXPECT_EQ(error.code, ExitCode::kNoSuchBridge);
  EXPECT_NE(error.message.find("02-4b-58-35-32-01"), std::string::npos) << error.message;
  EXPECT_NE(error.message.find("02-4b-58-35-32-03"), std::string::npos) << error.message;
  EXPECT_EQ(error.message.find("02-4b-58-35-32-02"), std::string::npos) << error.message;
}

}  // namespace
}  // namespace kx
