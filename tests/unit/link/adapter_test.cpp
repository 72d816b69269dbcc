#include "link/adapter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "frames.h"
#include "link/filter_program.h"
#include "support/fake_packet_driver.h"
#include "support/fake_service_control.h"

namespace kx {
namespace {

using testing_frames::Frame;
using testing_frames::kBroadcast;
using testing_frames::RecordingHandler;
using Family = FakePacketDriver::Family;

constexpr MacAddress kOwn{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr MacAddress kPeer{0x00, 0xA0, 0xB0, 0x01, 0x02, 0x03};
constexpr MacAddress kOther{0x00, 0xA0, 0xB0, 0x09, 0x09, 0x09};

// One CAdapter over a fake driver and a fake service manager, on a virtual clock.
struct Rig {
  explicit Rig(Family family = Family::kNT, std::uint32_t version = 5)
      : driver(clock, family, version) {}

  // Adds an adapter that opens cleanly with the station address kOwn.
  FakeAdapterEntry& AddGoodAdapter(const std::string& subkey = "eth0") {
    FakeAdapterEntry entry;
    entry.subkey = subkey;
    entry.address = kOwn;
    return driver.AddAdapter(entry);
  }
  int Resets() { return services.manager().managerOpens(); }

  VirtualClock clock;
  FakePacketDriver driver;
  std::ostringstream out;
  FakeServiceControl services{out};
  CAdapter adapter{driver, services, out};
  RecordingHandler handler;
};

std::string Repeat(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i)
    all += text;
  return all;
}

// --- enumeration ---

TEST(AdapterEnumerationTest, WalkStopsAtLongNameOrNonAdapter) {
  struct Sub {
    std::string name;
    bool isAdapter = true;
  };
  struct Case {
    const char* what;
    std::vector<Sub> subkeys;
    std::vector<std::string> recorded;
  };
  const Case cases[] = {
      {"16-character name ends the walk", {{"eth0"}, {"abcdefghijklmnop"}, {"eth2"}}, {"eth0"}},
      {"15 characters still fit",
       {{"eth0"}, {"abcdefghijklmno"}, {"eth2"}},
       {"eth0", "abcdefghijklmno", "eth2"}},
      {"first non-adapter ends the walk", {{"eth0"}, {"bus", false}, {"eth2"}}, {"eth0"}},
      {"non-adapter first", {{"bus", false}, {"eth1"}}, {}},
      {"no subkeys", {}, {}},
  };
  for (const auto& c : cases) {
    Rig rig;
    for (const auto& sub : c.subkeys) {
      FakeAdapterEntry entry;
      entry.subkey = sub.name;
      entry.isAdapter = sub.isAdapter;
      rig.driver.AddAdapter(entry);
    }
    EXPECT_TRUE(rig.adapter.EnumerateAdapters());
    std::vector<std::string> names;
    for (int i = 0; i < rig.adapter.entryCount(); ++i)
      names.push_back(rig.adapter.entryName(i));
    EXPECT_EQ(names, c.recorded) << c.what;
  }
}

TEST(AdapterEnumerationTest, MissingKeyGivesNoEntries) {
  Rig rig;
  rig.AddGoodAdapter();
  rig.driver.SetKeyPresent(false);
  EXPECT_TRUE(rig.adapter.EnumerateAdapters());
  EXPECT_EQ(rig.adapter.entryCount(), 0);
  EXPECT_FALSE(rig.adapter.ProbeAdapters());
  EXPECT_FALSE(rig.adapter.AllFailedForPermission());
}

TEST(AdapterEnumerationTest, Over100EntriesAreCountedOutLoud) {
  Rig rig;
  for (int i = 0; i < 105; ++i)
    rig.AddGoodAdapter("n" + std::to_string(i));
  rig.adapter.EnumerateAdapters();
  EXPECT_EQ(rig.adapter.entryCount(), 100);
  EXPECT_EQ(rig.adapter.entryName(99), "n99");
  EXPECT_EQ(rig.out.str(), Repeat("over range 100 !! ", 5));
}

TEST(AdapterEnumerationTest, KeyAndOpenNameFollowTheFamily) {
  struct Case {
    Family family;
    std::uint32_t version;
    const char* openName;
  };
  // The fake only answers on the key that belongs to its family and version.
  const Case cases[] = {
      {Family::kNT, 5, "\\Device\\inst0"},
      {Family::kNT, 6, "\\Device\\inst0"},
      {Family::kNT, 4, "\\Device\\inst0"},
      {Family::k95, 4, "0000"},
  };
  for (const auto& c : cases) {
    Rig rig(c.family, c.version);
    FakeAdapterEntry entry;
    entry.subkey = "0000";
    entry.description = "Card A";
    entry.instance = "inst0";
    rig.driver.AddAdapter(entry);
    EXPECT_TRUE(rig.adapter.ProbeAdapters()) << c.version;
    EXPECT_EQ(rig.driver.openNames(), std::vector<std::string>{c.openName});
    ASSERT_EQ(rig.adapter.usableCount(), 1);
    EXPECT_EQ(rig.adapter.usableName(0), "Card A");
    EXPECT_EQ(rig.out.str(), "Adapter Names : Card A\n");
  }
}

// --- opening and probing ---

TEST(AdapterOpenTest, UnusableAdaptersAndWhy) {
  struct Case {
    const char* what;
    std::uint32_t medium;
    bool mediumFails;
    std::optional<MacAddress> address;
    bool usable;
    OpenFailure why;
  };
  const Case cases[] = {
      {"plain Ethernet", 0, false, kOwn, true, OpenFailure::kNone},
      {"medium 1", 1, false, kOwn, false, OpenFailure::kNotEthernet},
      {"medium query fails", 0, true, kOwn, false, OpenFailure::kOther},
      {"no station address", 0, false, std::nullopt, false, OpenFailure::kNoStationAddress},
      {"D E S T prefix", 0, false, MacAddress{0x44, 0x45, 0x53, 0x54, 0x00, 0x00}, false,
       OpenFailure::kReservedAddress},
      {"D E S only", 0, false, MacAddress{0x44, 0x45, 0x53, 0x00, 0x54, 0x00}, true,
       OpenFailure::kNone},
  };
  for (const auto& c : cases) {
    Rig rig;
    FakeAdapterEntry entry;
    entry.subkey = "eth0";
    entry.medium = c.medium;
    entry.mediumQueryFails = c.mediumFails;
    entry.address = c.address;
    rig.driver.AddAdapter(entry);
    rig.adapter.EnumerateAdapters();
    EXPECT_EQ(rig.adapter.Open(0), c.usable) << c.what;
    EXPECT_EQ(rig.adapter.IsOpen(), c.usable) << c.what;
    EXPECT_EQ(rig.driver.open(), c.usable) << c.what;  // failures leave nothing open
    EXPECT_EQ(rig.adapter.LastOpenFailure(), c.why) << c.what;
  }
}

TEST(AdapterOpenTest, ProbeKeepsUsableAdaptersWithTheirAddresses) {
  Rig rig;
  rig.AddGoodAdapter("eth0").address = MacAddress{0, 1, 2, 3, 4, 5};
  rig.AddGoodAdapter("wifi0").medium = 1;
  rig.AddGoodAdapter("eth2").address = MacAddress{0, 1, 2, 3, 4, 7};
  rig.AddGoodAdapter("dest").address = MacAddress{0x44, 0x45, 0x53, 0x54, 0x00, 0x00};
  EXPECT_TRUE(rig.adapter.ProbeAdapters());
  EXPECT_FALSE(rig.adapter.IsOpen());
  ASSERT_EQ(rig.adapter.usableCount(), 2);
  EXPECT_EQ(rig.adapter.usableEntry(0), 0);
  EXPECT_EQ(rig.adapter.usableMac(0), (MacAddress{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(rig.adapter.usableEntry(1), 2);
  EXPECT_EQ(rig.adapter.usableName(1), "eth2");
  EXPECT_EQ(rig.adapter.usableMac(1), (MacAddress{0, 1, 2, 3, 4, 7}));
}

TEST(AdapterOpenTest, RetryableErrorsResetTheServicesUpToTenAttempts) {
  struct Case {
    std::uint32_t error;
    OpenFailure why;
  };
  for (const auto& c : {Case{2, OpenFailure::kNoSuchDevice}, Case{3, OpenFailure::kNoSuchDevice},
                        Case{1058, OpenFailure::kOther}}) {
    Rig rig;
    rig.AddGoodAdapter().alwaysFailWith = c.error;
    rig.adapter.EnumerateAdapters();
    EXPECT_FALSE(rig.adapter.Open(0));
    EXPECT_EQ(rig.driver.adapter(0).openAttempts, 10) << c.error;
    EXPECT_EQ(rig.Resets(), 27) << c.error;
    EXPECT_EQ(rig.adapter.LastOpenFailure(), c.why);
  }
}

TEST(AdapterOpenTest, OtherErrorsFailAtOnceWithoutReset) {
  for (std::uint32_t error : {5u, 31u, 1450u}) {
    Rig rig;
    rig.AddGoodAdapter().alwaysFailWith = error;
    rig.adapter.EnumerateAdapters();
    EXPECT_FALSE(rig.adapter.Open(0));
    EXPECT_EQ(rig.driver.adapter(0).openAttempts, 1) << error;
    EXPECT_EQ(rig.Resets(), 0) << error;
  }
}

TEST(AdapterOpenTest, SucceedsAfterTransientFailures) {
  Rig rig;
  rig.AddGoodAdapter().openErrors = {2, 1058};
  rig.adapter.EnumerateAdapters();
  EXPECT_TRUE(rig.adapter.Open(0));
  EXPECT_EQ(rig.driver.adapter(0).openAttempts, 3);
  EXPECT_EQ(rig.Resets(), 6);
  // The registry entry line is written once per attempt that got that far.
  EXPECT_EQ(rig.out.str(), Repeat("Adapter Names : eth0\n", 3));
}

TEST(AdapterOpenTest, EntryPastTheLastSubkeyFailsAtOnce) {
  Rig rig;
  rig.AddGoodAdapter();
  EXPECT_FALSE(rig.adapter.Open(1));
  EXPECT_FALSE(rig.adapter.Open(-1));
  EXPECT_EQ(rig.Resets(), 0);
  EXPECT_TRUE(rig.driver.openNames().empty());
}

TEST(AdapterOpenTest, InstanceNameTooLongForTheDeviceNameIsNotOpened) {
  Rig rig;
  FakeAdapterEntry entry;
  entry.subkey = "eth0";
  entry.instance = std::string(72, 'x');  // "\Device\" + 72 = 80 characters: no room for NUL
  rig.driver.AddAdapter(entry);
  EXPECT_FALSE(rig.adapter.Open(0));
  EXPECT_TRUE(rig.driver.openNames().empty());

  Rig fits;
  entry.instance = std::string(71, 'x');
  fits.driver.AddAdapter(entry);
  EXPECT_TRUE(fits.adapter.Open(0));
}

TEST(AdapterOpenTest, PermissionFailureOfEveryEntryIsReported) {
  struct Case {
    std::vector<std::optional<std::uint32_t>> errors;  // per adapter; nullopt opens fine
    bool allDenied;
  };
  const Case cases[] = {
      {{5, 5, 5}, true}, {{5}, true}, {{5, std::nullopt}, false}, {{5, 2}, false}, {{}, false},
  };
  for (const auto& c : cases) {
    Rig rig;
    for (std::size_t i = 0; i < c.errors.size(); ++i) {
      rig.AddGoodAdapter("eth" + std::to_string(i)).alwaysFailWith = c.errors[i];
    }
    rig.adapter.ProbeAdapters();
    EXPECT_EQ(rig.adapter.AllFailedForPermission(), c.allDenied) << c.errors.size();
  }
}

TEST(AdapterOpenTest, PreparesTheAdapterForTheProtocol) {
  Rig rig;
  rig.AddGoodAdapter();
  rig.adapter.EnumerateAdapters();
  ASSERT_TRUE(rig.adapter.Open(0));
  EXPECT_EQ(rig.adapter.StationAddress(), kOwn);
  const auto& calls = rig.driver.ndisCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].oid, ndis::kOidGenMediaInUse);
  EXPECT_EQ(calls[1].oid, ndis::kOid8023CurrentAddress);
  EXPECT_EQ(calls[2].kind, NdisRequest::Kind::kSet);
  EXPECT_EQ(calls[2].oid, ndis::kOidGenCurrentPacketFilter);
  // Filter 9, little-endian: directed (1) and broadcast (8) frames.
  EXPECT_EQ(calls[2].value, (std::vector<std::uint8_t>{0x09, 0x00, 0x00, 0x00}));
  const auto program = ManagementFilterProgram();
  EXPECT_EQ(rig.driver.program(), std::vector<std::uint8_t>(program.begin(), program.end()));
}

TEST(AdapterOpenTest, OpenClosesThePreviousAdapterAndCloseIsIdempotent) {
  Rig rig;
  rig.AddGoodAdapter("eth0");
  rig.AddGoodAdapter("eth1");
  rig.adapter.EnumerateAdapters();
  ASSERT_TRUE(rig.adapter.Open(0));
  ASSERT_TRUE(rig.adapter.Open(1));
  EXPECT_EQ(rig.driver.closeCalls(), 1);
  rig.adapter.Close();
  rig.adapter.Close();
  EXPECT_EQ(rig.driver.closeCalls(), 2);
  EXPECT_FALSE(rig.adapter.IsOpen());
  EXPECT_EQ(rig.adapter.Descriptor(), -1);
}

TEST(AdapterOpenTest, LinkStartupProbesAndLeavesTheAdapterClosed) {
  Rig rig;
  rig.AddGoodAdapter();
  rig.adapter.LinkStartup();
  EXPECT_EQ(rig.adapter.usableCount(), 1);
  EXPECT_FALSE(rig.adapter.IsOpen());
  EXPECT_FALSE(rig.driver.open());
}

// --- receiving ---

class AdapterReceiveTest : public ::testing::Test {
 protected:
  void SetUp() override { OpenOn(rig); }
  static void OpenOn(Rig& r) {
    r.AddGoodAdapter();
    r.adapter.EnumerateAdapters();
    ASSERT_TRUE(r.adapter.Open(0));
    r.out.str("");
  }
  std::vector<std::uint8_t> Reply(std::uint8_t fill) {
    return Frame(kOwn, kPeer, kManagementEtherType, 60, fill);
  }
  Rig rig;
};

TEST_F(AdapterReceiveTest, FrameArrivingDuringTheWaitEndsItAtOnce) {
  rig.adapter.SetReceiveHandler(&rig.handler);
  const TimePoint start = rig.clock.Now();
  rig.driver.ArriveAfter(Millis(30), Reply(1));
  EXPECT_TRUE(rig.adapter.PumpReceive(1000));
  EXPECT_EQ(rig.clock.Now() - start, Millis(30));
  ASSERT_EQ(rig.handler.frames.size(), 1u);
  EXPECT_EQ(rig.handler.frames[0], Reply(1));
  EXPECT_EQ(rig.driver.postedReads(), 128u);  // the slot was posted again
}

TEST_F(AdapterReceiveTest, FramesAlreadyReceivedAreHandedOnInOrderWithoutWaiting) {
  rig.adapter.PumpReceive(0);  // posts the reads
  for (std::uint8_t i = 1; i <= 3; ++i)
    rig.driver.Arrive(Reply(i));
  rig.adapter.SetReceiveHandler(&rig.handler);
  const TimePoint start = rig.clock.Now();
  EXPECT_FALSE(rig.adapter.PumpReceive(1000));
  EXPECT_EQ(rig.clock.Now(), start);
  EXPECT_EQ(rig.handler.frames,
            (std::vector<std::vector<std::uint8_t>>{Reply(1), Reply(2), Reply(3)}));
}

TEST_F(AdapterReceiveTest, NoTrafficTimesOutAfterTheTimeGiven) {
  rig.adapter.SetReceiveHandler(&rig.handler);
  const TimePoint start = rig.clock.Now();
  EXPECT_FALSE(rig.adapter.PumpReceive(1000));
  EXPECT_EQ(rig.clock.Now() - start, Millis(1000));
  EXPECT_TRUE(rig.handler.frames.empty());
}

TEST_F(AdapterReceiveTest, FramesForOthersAndOtherEtherTypesNeverReachTheHandler) {
  rig.adapter.SetReceiveHandler(&rig.handler);
  rig.adapter.PumpReceive(0);
  rig.driver.Arrive(Frame(kOwn, kPeer, 0x0800));
  rig.driver.Arrive(Frame(kBroadcast, kPeer, 0x0806));
  rig.driver.Arrive(Frame(kOther, kPeer, kManagementEtherType));
  const auto broadcast = Frame(kBroadcast, kPeer, kManagementEtherType);
  rig.driver.Arrive(broadcast);
  rig.adapter.PumpReceive(10);
  EXPECT_EQ(rig.handler.frames, std::vector<std::vector<std::uint8_t>>{broadcast});
}

TEST_F(AdapterReceiveTest, ReadCompletedBetweenWaitsGoesToTheNextWait) {
  rig.adapter.SetReceiveHandler(&rig.handler);
  rig.adapter.PumpReceive(0);
  rig.adapter.CancelReceive();
  rig.driver.Arrive(Reply(7));  // completes a read; its routine waits for the next wait
  EXPECT_TRUE(rig.handler.frames.empty());
  rig.adapter.SetReceiveHandler(&rig.handler);
  EXPECT_FALSE(rig.adapter.PumpReceive(1000));
  EXPECT_EQ(rig.handler.frames, std::vector<std::vector<std::uint8_t>>{Reply(7)});
}

TEST_F(AdapterReceiveTest, PumpAfterCancelDropsFramesAndPostsTheirSlotsLater) {
  rig.adapter.SetReceiveHandler(&rig.handler);
  rig.adapter.PumpReceive(0);
  rig.adapter.CancelReceive();
  rig.driver.Arrive(Reply(1));
  rig.driver.Arrive(Reply(2));
  rig.adapter.PumpReceive(0);  // the outer wait of two nested ones
  EXPECT_TRUE(rig.handler.frames.empty());
  // The two slots stay idle until the next pump posts them again.
  EXPECT_EQ(rig.driver.postedReads(), 126u);
  rig.adapter.SetReceiveHandler(&rig.handler);
  rig.driver.ArriveAfter(Millis(5), Reply(3));
  EXPECT_TRUE(rig.adapter.PumpReceive(100));
  EXPECT_EQ(rig.handler.frames, std::vector<std::vector<std::uint8_t>>{Reply(3)});
  EXPECT_EQ(rig.driver.postedReads(), 128u);
}

TEST_F(AdapterReceiveTest, PostingFailures) {
  struct Case {
    std::vector<std::uint32_t> failures;  // codes of the first failing posts (slot 0)
    std::string lines;
    bool slotPosted;
  };
  const std::string noResources = "W32N_PacketReadEx Failed; ERROR_NO_SYSTEM_RESOURCES\n";
  const Case cases[] = {
      {{997}, "", true},
      {{31}, "W32N_PacketReadEx Failed; Error: 0x0000001F\n", true},
      {{1450, 0xC0000001}, noResources + "W32N_PacketReadEx Failed; Error: 0xC0000001\n", true},
      {{1450, 1450, 1450, 1450}, Repeat(noResources, 4), true},
      {{1450, 1450, 1450, 1450, 1450}, Repeat(noResources, 5), false},
  };
  for (const auto& c : cases) {
    Rig r;
    OpenOn(r);
    r.driver.FailNextPosts(c.failures);
    r.adapter.PumpReceive(0);
    EXPECT_EQ(r.out.str(), c.lines);
    EXPECT_EQ(r.driver.postedReads(), c.slotPosted ? 128u : 127u);
    // A slot given up on is tried again by the next pump.
    r.adapter.PumpReceive(0);
    EXPECT_EQ(r.driver.postedReads(), 128u);
  }
}

TEST_F(AdapterReceiveTest, HandlerMayCloseTheAdapter) {
  struct Closer final : FrameHandler {
    explicit Closer(CAdapter& a) : adapter(a) {}
    void OnFrame(const std::uint8_t*, std::int32_t) override {
      ++calls;
      adapter.Close();
    }
    CAdapter& adapter;
    int calls = 0;
  } closer(rig.adapter);
  rig.adapter.SetReceiveHandler(&closer);
  rig.adapter.PumpReceive(0);
  rig.driver.Arrive(Reply(1));
  rig.driver.Arrive(Reply(2));
  rig.adapter.PumpReceive(0);
  EXPECT_EQ(closer.calls, 1);
  EXPECT_FALSE(rig.adapter.IsOpen());
  EXPECT_EQ(rig.out.str(), "");  // nothing was posted on the closed adapter
  // Every slot is usable again after a new open.
  ASSERT_TRUE(rig.adapter.Open(0));
  rig.adapter.SetReceiveHandler(&rig.handler);
  rig.adapter.PumpReceive(0);
  EXPECT_EQ(rig.driver.postedReads(), 128u);
}

TEST_F(AdapterReceiveTest, CloseWithACompletedReadFreesItsSlot) {
  rig.adapter.PumpReceive(0);
  rig.driver.Arrive(Reply(1));  // this read can no longer be cancelled
  rig.adapter.Close();
  ASSERT_TRUE(rig.adapter.Open(0));
  rig.adapter.PumpReceive(0);
  EXPECT_EQ(rig.driver.postedReads(), 128u);
}

TEST_F(AdapterReceiveTest, PumpOnAClosedAdapterJustLetsTimePass) {
  rig.adapter.Close();
  const TimePoint start = rig.clock.Now();
  EXPECT_FALSE(rig.adapter.PumpReceive(250));
  EXPECT_EQ(rig.clock.Now() - start, Millis(250));
  EXPECT_EQ(rig.out.str(), "");
}

TEST_F(AdapterReceiveTest, SendFrameHandsOverTheWholeFrameAndAlwaysSucceeds) {
  const auto frame = Frame(kPeer, kOwn, kManagementEtherType, 77);
  EXPECT_TRUE(rig.adapter.SendFrame(frame.data(), static_cast<std::int32_t>(frame.size())));
  EXPECT_EQ(rig.driver.sentFrames(), std::vector<std::vector<std::uint8_t>>{frame});
  rig.adapter.Close();
  EXPECT_TRUE(rig.adapter.SendFrame(frame.data(), static_cast<std::int32_t>(frame.size())));
  EXPECT_EQ(rig.driver.sentFrames().size(), 1u);
}

// --- the 95 family ---

TEST(Adapter95Test, ReceiveHandlerCancelsReadsInFlight) {
  struct Case {
    std::pair<bool, std::uint32_t> cancel;  // result for slot 0
    bool slotReposted;
  };
  const Case cases[] = {
      {{true, 0}, true},
      {{false, 0}, true},      // failed, but the library reports no error: idle
      {{false, 1168}, false},  // still in flight
  };
  for (const auto& c : cases) {
    Rig rig(Family::k95, 4);
    rig.AddGoodAdapter();
    rig.adapter.EnumerateAdapters();
    ASSERT_TRUE(rig.adapter.Open(0));
    rig.adapter.PumpReceive(0);
    rig.driver.ForceNextCancels({c.cancel});
    const int cancelsBefore = rig.driver.cancelCalls();
    rig.adapter.SetReceiveHandler(&rig.handler);
    EXPECT_EQ(rig.driver.cancelCalls() - cancelsBefore, 128);
    const int postsBefore = rig.driver.postCalls();
    rig.adapter.PumpReceive(0);
    EXPECT_EQ(rig.driver.postCalls() - postsBefore, c.slotReposted ? 128 : 127);
  }
}

TEST(Adapter95Test, CancelReceiveCancelsToo) {
  Rig rig(Family::k95, 4);
  rig.AddGoodAdapter();
  rig.adapter.EnumerateAdapters();
  ASSERT_TRUE(rig.adapter.Open(0));
  rig.adapter.SetReceiveHandler(&rig.handler);
  rig.adapter.PumpReceive(0);
  rig.adapter.CancelReceive();
  EXPECT_EQ(rig.driver.postedReads(), 0u);
  rig.driver.Arrive(Frame(kOwn, kPeer, kManagementEtherType));
  rig.adapter.SetReceiveHandler(&rig.handler);
  rig.adapter.PumpReceive(0);
  EXPECT_EQ(rig.handler.frames.size(), 1u);
}

TEST(AdapterNtTest, ReceiveHandlerLeavesReadsPosted) {
  Rig rig;
  rig.AddGoodAdapter();
  rig.adapter.EnumerateAdapters();
  ASSERT_TRUE(rig.adapter.Open(0));
  rig.adapter.PumpReceive(0);
  rig.adapter.SetReceiveHandler(&rig.handler);
  rig.adapter.CancelReceive();
  EXPECT_EQ(rig.driver.cancelCalls(), 0);
  EXPECT_EQ(rig.driver.postedReads(), 128u);
}

}  // namespace
}  // namespace kx
