/*
 * Runs Adapter against a fake packet driver and a virtual clock, so a wait of a second costs no
 * real time and its length can be compared exactly. The tests follow the adapter's life:
 * interfaces are listed, an entry is opened by its index, and received frames are pumped to a
 * handler while others are sent. An index has a meaning only after a listing, which ProbeAdapters
 * makes for itself and Open does not. What the adapter prints goes to a string stream and is
 * compared word for word.
 */
#include "link/adapter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "frames.h"
#include "link/filter_program.h"
#include "support/fake_packet_driver.h"

namespace kx {
namespace {

using testing_frames::Frame;
using testing_frames::kBroadcast;
using testing_frames::RecordingHandler;

constexpr MacAddress kOwn{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr MacAddress kPeer{0x00, 0xA0, 0xB0, 0x01, 0x02, 0x03};
constexpr MacAddress kOther{0x00, 0xA0, 0xB0, 0x09, 0x09, 0x09};

// One Adapter over a fake driver, on a virtual clock.
struct Rig {
  // Adds an adapter that opens cleanly with the station address kOwn.
  FakeAdapterEntry& AddGoodAdapter(const std::string& name = "eth0") {
    FakeAdapterEntry entry;
    entry.name = name;
    entry.address = kOwn;
    // The reference is to the driver's own entry, so a test can spoil a good adapter in the same
    // statement that adds it.
    return driver.AddAdapter(entry);
  }

  // Members are built in the order declared, and the driver is built from the clock and the
  // adapter from the driver and the stream, so this order must stay.
  VirtualClock clock;
  FakePacketDriver driver{clock};
  std::ostringstream out;
  Adapter adapter{driver, out};
  RecordingHandler handler;
};

std::string Repeat(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i)
    all += text;
  return all;
}

// --- enumeration ---

TEST(AdapterEnumerationTest, RecordsEthernetInterfacesInTheSystemsOrder) {
  Rig rig;
  rig.AddGoodAdapter("eth1");
  rig.AddGoodAdapter("wwan0").ethernet = false;
  rig.AddGoodAdapter("eth0").up = false;  // down or without carrier: still listed
  rig.AddGoodAdapter("veth3").carrier = false;
  EXPECT_TRUE(rig.adapter.EnumerateAdapters());
  std::vector<std::string> names;
  for (int i = 0; i < rig.adapter.entryCount(); ++i)
    names.push_back(rig.adapter.entryName(i));
  // The order is that in which the driver lists them, not sorted by name: eth1 stays ahead of
  // eth0. Only wwan0, which is not Ethernet, is left out.
  EXPECT_EQ(names, (std::vector<std::string>{"eth1", "eth0", "veth3"}));
  EXPECT_EQ(rig.out.str(), "");
}

TEST(AdapterEnumerationTest, NoInterfacesGiveNoEntries) {
  Rig rig;
  rig.AddGoodAdapter("wwan0").ethernet = false;
  // True means that the listing worked, not that it found something. Probing the same empty list
  // returns false, because no adapter is usable.
  EXPECT_TRUE(rig.adapter.EnumerateAdapters());
  EXPECT_EQ(rig.adapter.entryCount(), 0);
  EXPECT_FALSE(rig.adapter.ProbeAdapters());
  // With no entries, none was refused, so the answer is false rather than true for an empty set.
  EXPECT_FALSE(rig.adapter.AllFailedForPermission());
  EXPECT_TRUE(rig.driver.openNames().empty());
}

TEST(AdapterEnumerationTest, Over100EntriesAreCountedOutLoud) {
  Rig rig;
  // n0 to n99 fill the 100 entries. The remaining five, n100 to n104, are dropped, and each writes
  // the message once, without a line break.
  for (int i = 0; i < 105; ++i)
    rig.AddGoodAdapter("n" + std::to_string(i));
  rig.adapter.EnumerateAdapters();
  EXPECT_EQ(rig.adapter.entryCount(), 100);
  EXPECT_EQ(rig.adapter.entryName(99), "n99");
  EXPECT_EQ(rig.out.str(), Repeat("over range 100 !! ", 5));
}

TEST(AdapterEnumerationTest, ProbeOpensEachEntryByItsNameAndSaysSo) {
  Rig rig;
  rig.AddGoodAdapter("enp3s0");
  // No EnumerateAdapters call comes first: the probe makes the listing itself.
  EXPECT_TRUE(rig.adapter.ProbeAdapters());
  EXPECT_EQ(rig.driver.openNames(), std::vector<std::string>{"enp3s0"});
  ASSERT_EQ(rig.adapter.usableCount(), 1);
  EXPECT_EQ(rig.adapter.usableName(0), "enp3s0");
  EXPECT_EQ(rig.out.str(), "Adapter Names : enp3s0\n");
}

// --- opening and probing ---

TEST(AdapterOpenTest, UnusableAdaptersAndWhy) {
  struct Case {
    const char* what;
    bool ethernet;
    std::optional<MacAddress> address;
    bool usable;
    OpenFailure why;
  };
  // The reserved prefix is the four bytes 44 45 53 54. The last row has 00 as its fourth byte and
  // 54 only as its fifth, so a check of three bytes, or one that ignores position, would wrongly
  // refuse it.
  const Case cases[] = {
      {"plain Ethernet", true, kOwn, true, OpenFailure::kNone},
      {"not an Ethernet link", false, kOwn, false, OpenFailure::kNotEthernet},
      {"no station address", true, std::nullopt, false, OpenFailure::kNoStationAddress},
      {"D E S T prefix", true, MacAddress{0x44, 0x45, 0x53, 0x54, 0x00, 0x00}, false,
       OpenFailure::kReservedAddress},
      {"D E S only", true, MacAddress{0x44, 0x45, 0x53, 0x00, 0x54, 0x00}, true,
       OpenFailure::kNone},
  };
  for (const auto& c : cases) {
    Rig rig;
    FakeAdapterEntry entry;
    entry.name = "eth0";
    entry.address = c.address;
    rig.driver.AddAdapter(entry);
    // The listing must come before the link type is changed. An interface that is not Ethernet by
    // then would not be listed, and Open(0) would fail for want of an entry instead of with
    // kNotEthernet.
    rig.adapter.EnumerateAdapters();
    // The interface changed its link between listing and opening.
    rig.driver.adapter(0).ethernet = c.ethernet;
    EXPECT_EQ(rig.adapter.Open(0), c.usable) << c.what;
    EXPECT_EQ(rig.adapter.IsOpen(), c.usable) << c.what;
    EXPECT_EQ(rig.driver.open(), c.usable) << c.what;  // failures leave nothing open
    EXPECT_EQ(rig.adapter.LastOpenFailure(), c.why) << c.what;
  }
}

TEST(AdapterOpenTest, ProbeKeepsUsableAdaptersWithTheirAddresses) {
  Rig rig;
  rig.AddGoodAdapter("eth0").address = MacAddress{0, 1, 2, 3, 4, 5};
  rig.AddGoodAdapter("wwan0").ethernet = false;
  rig.AddGoodAdapter("eth2").address = MacAddress{0, 1, 2, 3, 4, 7};
  rig.AddGoodAdapter("dest").address = MacAddress{0x44, 0x45, 0x53, 0x54, 0x00, 0x00};
  rig.AddGoodAdapter("gone").alwaysFailWith = OpenError::kOther;
  EXPECT_TRUE(rig.adapter.ProbeAdapters());
  EXPECT_FALSE(rig.adapter.IsOpen());
  // wwan0 is dropped at the listing, which leaves eth0, eth2, dest and gone as entries 0 to 3.
  // Probing then rejects dest for its address and gone for its open error.
  ASSERT_EQ(rig.adapter.entryCount(), 4);
  ASSERT_EQ(rig.adapter.usableCount(), 2);
  EXPECT_EQ(rig.adapter.usableEntry(0), 0);
  EXPECT_EQ(rig.adapter.usableName(0), "eth0");
  EXPECT_EQ(rig.adapter.usableMac(0), (MacAddress{0, 1, 2, 3, 4, 5}));
  // usableEntry leads from the list of usable adapters back to the list of entries. eth2 is entry
  // 1, not 2, because entries are numbered after wwan0 has been left out.
  EXPECT_EQ(rig.adapter.usableEntry(1), 1);
  EXPECT_EQ(rig.adapter.usableName(1), "eth2");
  EXPECT_EQ(rig.adapter.usableMac(1), (MacAddress{0, 1, 2, 3, 4, 7}));
}

TEST(AdapterOpenTest, MissingInterfaceIsTriedTenTimes) {
  Rig rig;
  rig.AddGoodAdapter().alwaysFailWith = OpenError::kNoSuchDevice;
  rig.adapter.EnumerateAdapters();
  EXPECT_FALSE(rig.adapter.Open(0));
  // Only a missing device is tried again; the next test shows that other errors end after one
  // attempt.
  EXPECT_EQ(rig.driver.adapter(0).openAttempts, 10);
  EXPECT_EQ(rig.adapter.LastOpenFailure(), OpenFailure::kNoSuchDevice);
  EXPECT_EQ(rig.out.str(), Repeat("Adapter Names : eth0\n", 10));
}

TEST(AdapterOpenTest, OtherErrorsFailAtOnce) {
  struct Case {
    OpenError error;
    OpenFailure why;
  };
  for (const auto& c : {Case{OpenError::kPermissionDenied, OpenFailure::kPermissionDenied},
                        Case{OpenError::kOther, OpenFailure::kOther}}) {
    Rig rig;
    rig.AddGoodAdapter().alwaysFailWith = c.error;
    rig.adapter.EnumerateAdapters();
    EXPECT_FALSE(rig.adapter.Open(0));
    EXPECT_EQ(rig.driver.adapter(0).openAttempts, 1);
    EXPECT_EQ(rig.adapter.LastOpenFailure(), c.why);
  }
}

TEST(AdapterOpenTest, SucceedsAfterTheInterfaceAppears) {
  Rig rig;
  // The errors are used up one per attempt, so two fail and the third opens. The failure recorded
  // on the way must then be back at kNone.
  rig.AddGoodAdapter().openErrors = {OpenError::kNoSuchDevice, OpenError::kNoSuchDevice};
  rig.adapter.EnumerateAdapters();
  EXPECT_TRUE(rig.adapter.Open(0));
  EXPECT_EQ(rig.driver.adapter(0).openAttempts, 3);
  EXPECT_EQ(rig.adapter.LastOpenFailure(), OpenFailure::kNone);
  // The line is written once per attempt.
  EXPECT_EQ(rig.out.str(), Repeat("Adapter Names : eth0\n", 3));
}

TEST(AdapterOpenTest, EntryPastTheLastFailsAtOnce) {
  Rig rig;
  rig.AddGoodAdapter();
  rig.adapter.EnumerateAdapters();
  EXPECT_FALSE(rig.adapter.Open(1));
  EXPECT_FALSE(rig.adapter.Open(-1));
  EXPECT_EQ(rig.adapter.LastOpenFailure(), OpenFailure::kNoSuchDevice);
  // Both indexes, one past the end and one negative, are refused before the driver is asked, so
  // the ten attempts for a missing device do not apply.
  EXPECT_TRUE(rig.driver.openNames().empty());
}

TEST(AdapterOpenTest, PermissionFailureOfEveryEntryIsReported) {
  constexpr auto kDenied = OpenError::kPermissionDenied;
  struct Case {
    std::vector<std::optional<OpenError>> errors;  // per adapter; nullopt opens fine
    bool allDenied;
  };
  // One adapter that opens, or one that fails for another reason, is enough to make the answer
  // false.
  const Case cases[] = {
      {{kDenied, kDenied, kDenied}, true},
      {{kDenied}, true},
      {{kDenied, std::nullopt}, false},
      {{kDenied, OpenError::kNoSuchDevice}, false},
      {{}, false},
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
  const auto program = ManagementFilterProgram();
  // Opening must install the management filter in the driver, compared here byte for byte.
  EXPECT_EQ(rig.driver.program(), std::vector<std::uint8_t>(program.begin(), program.end()));
}

TEST(AdapterOpenTest, OpenClosesThePreviousAdapterAndCloseIsIdempotent) {
  Rig rig;
  rig.AddGoodAdapter("eth0");
  rig.AddGoodAdapter("eth1");
  rig.adapter.EnumerateAdapters();
  ASSERT_TRUE(rig.adapter.Open(0));
  ASSERT_TRUE(rig.adapter.Open(1));
  // The single close belongs to eth0, which the second Open had to release first.
  EXPECT_EQ(rig.driver.closeCalls(), 1);
  rig.adapter.Close();
  rig.adapter.Close();
  // Only the first of the two Close calls reaches the driver, which takes the count from 1 to 2.
  EXPECT_EQ(rig.driver.closeCalls(), 2);
  EXPECT_FALSE(rig.adapter.IsOpen());
  EXPECT_EQ(rig.adapter.Descriptor(), -1);
}

TEST(AdapterOpenTest, DescriptorIsTheDriversWhileOpen) {
  Rig rig;
  rig.AddGoodAdapter();
  rig.driver.SetDescriptor(42);
  rig.adapter.EnumerateAdapters();
  // The driver has its descriptor already, but the adapter reports -1 until it is open.
  EXPECT_EQ(rig.adapter.Descriptor(), -1);
  ASSERT_TRUE(rig.adapter.Open(0));
  EXPECT_EQ(rig.adapter.Descriptor(), 42);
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
  // Every test of this fixture starts with entry 0 open and no handler set, so each must set its
  // own before frames can be seen.
  void SetUp() override { OpenOn(rig); }
  static void OpenOn(Rig& r) {
    r.AddGoodAdapter();
    r.adapter.EnumerateAdapters();
    ASSERT_TRUE(r.adapter.Open(0));
    // Clears the line written by opening, so that a test sees only later output.
    r.out.str("");
  }
  // The fill value tells replies apart, which lets the tests check both which frames arrived and
  // their order.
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
  // The pump returns when the frame comes, 30 ms into the 1000 allowed, not at the end of the
  // wait.
  EXPECT_EQ(rig.clock.Now() - start, Millis(30));
  ASSERT_EQ(rig.handler.frames.size(), 1u);
  EXPECT_EQ(rig.handler.frames[0], Reply(1));
}

TEST_F(AdapterReceiveTest, FramesAlreadyReceivedAreHandedOnInOrderWithoutWaiting) {
  for (std::uint8_t i = 1; i <= 3; ++i)
    rig.driver.Arrive(Reply(i));
  rig.adapter.SetReceiveHandler(&rig.handler);
  const TimePoint start = rig.clock.Now();
  // False although three frames are handed on: true is kept for a frame that arrives during the
  // wait. A caller cannot take false to mean that the handler was not called.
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
  // Each of the first three frames has one thing wrong: the EtherType of IPv4, that of ARP, or
  // another station's address. Only the management broadcast passes.
  rig.driver.Arrive(Frame(kOwn, kPeer, 0x0800));
  rig.driver.Arrive(Frame(kBroadcast, kPeer, 0x0806));
  rig.driver.Arrive(Frame(kOther, kPeer, kManagementEtherType));
  const auto broadcast = Frame(kBroadcast, kPeer, kManagementEtherType);
  rig.driver.Arrive(broadcast);
  rig.adapter.PumpReceive(10);
  EXPECT_EQ(rig.handler.frames, std::vector<std::vector<std::uint8_t>>{broadcast});
}

TEST_F(AdapterReceiveTest, FrameArrivingBetweenWaitsGoesToTheNextWait) {
  rig.adapter.SetReceiveHandler(&rig.handler);
  rig.adapter.PumpReceive(0);
  // Cancelling removes the handler but does not empty the driver, so a frame that comes before the
  // next pump is kept for whichever handler is set by then.
  rig.adapter.CancelReceive();
  rig.driver.Arrive(Reply(7));  // waits in the driver for the next wait
  EXPECT_TRUE(rig.handler.frames.empty());
  rig.adapter.SetReceiveHandler(&rig.handler);
  EXPECT_FALSE(rig.adapter.PumpReceive(1000));
  EXPECT_EQ(rig.handler.frames, std::vector<std::vector<std::uint8_t>>{Reply(7)});
}

TEST_F(AdapterReceiveTest, PumpAfterCancelDropsFrames) {
  rig.adapter.SetReceiveHandler(&rig.handler);
  rig.adapter.PumpReceive(0);
  rig.adapter.CancelReceive();
  rig.driver.Arrive(Reply(1));
  rig.driver.Arrive(Reply(2));
  rig.adapter.PumpReceive(0);  // the outer wait of two nested ones
  EXPECT_TRUE(rig.handler.frames.empty());
  // Unlike the test above, a pump ran while no handler was set. It still empties the driver, so
  // both frames are lost and the handler set afterwards gets only the third.
  EXPECT_EQ(rig.driver.waitingFrames(), 0u);
  rig.adapter.SetReceiveHandler(&rig.handler);
  rig.driver.ArriveAfter(Millis(5), Reply(3));
  EXPECT_TRUE(rig.adapter.PumpReceive(100));
  EXPECT_EQ(rig.handler.frames, std::vector<std::vector<std::uint8_t>>{Reply(3)});
}

TEST_F(AdapterReceiveTest, HandlerMayCloseTheAdapter) {
  struct Closer final : FrameHandler {
    explicit Closer(Adapter& a) : adapter(a) {}
    void OnFrame(const std::uint8_t*, std::int32_t) override {
      ++calls;
      // Closes the adapter while PumpReceive is still running. The pump must notice this when the
      // handler returns and hand on nothing more, hence one call for two frames.
      adapter.Close();
    }
    Adapter& adapter;
    int calls = 0;
  } closer(rig.adapter);
  rig.adapter.SetReceiveHandler(&closer);
  rig.adapter.PumpReceive(0);
  rig.driver.Arrive(Reply(1));
  rig.driver.Arrive(Reply(2));
  rig.adapter.PumpReceive(0);
  EXPECT_EQ(closer.calls, 1);
  EXPECT_FALSE(rig.adapter.IsOpen());
  EXPECT_EQ(rig.driver.waitingFrames(), 0u);  // the second frame went with the interface
  // A new open hears afresh.
  ASSERT_TRUE(rig.adapter.Open(0));
  rig.adapter.SetReceiveHandler(&rig.handler);
  rig.driver.Arrive(Reply(3));
  rig.adapter.PumpReceive(0);
  EXPECT_EQ(rig.handler.frames, std::vector<std::vector<std::uint8_t>>{Reply(3)});
}

TEST_F(AdapterReceiveTest, CloseDropsFramesNotYetHandedOn) {
  rig.driver.Arrive(Reply(1));
  rig.adapter.Close();
  // Opening the same entry again must not bring back the frame that was waiting at the time of the
  // close.
  ASSERT_TRUE(rig.adapter.Open(0));
  rig.adapter.SetReceiveHandler(&rig.handler);
  EXPECT_FALSE(rig.adapter.PumpReceive(10));
  EXPECT_TRUE(rig.handler.frames.empty());
}

TEST_F(AdapterReceiveTest, PumpOnAClosedAdapterJustLetsTimePass) {
  rig.adapter.Close();
  const TimePoint start = rig.clock.Now();
  EXPECT_FALSE(rig.adapter.PumpReceive(250));
  // The full time passes even with nothing to listen to, so a caller that pumps until a deadline
  // still gets there.
  EXPECT_EQ(rig.clock.Now() - start, Millis(250));
  EXPECT_EQ(rig.out.str(), "");
}

TEST_F(AdapterReceiveTest, SendFrameHandsOverTheWholeFrameAndAlwaysSucceeds) {
  const auto frame = Frame(kPeer, kOwn, kManagementEtherType, 77);
  EXPECT_TRUE(rig.adapter.SendFrame(frame.data(), static_cast<std::int32_t>(frame.size())));
  EXPECT_EQ(rig.driver.sentFrames(), std::vector<std::vector<std::uint8_t>>{frame});
  rig.adapter.Close();
  // Sending on a closed adapter also returns true, yet the driver's count stays at 1. The result
  // therefore does not show that a frame went out.
  EXPECT_TRUE(rig.adapter.SendFrame(frame.data(), static_cast<std::int32_t>(frame.size())));
  EXPECT_EQ(rig.driver.sentFrames().size(), 1u);
}

TEST_F(AdapterReceiveTest, NestedPumpInsideTheHandlerKeepsTheOuterResult) {
  struct Nester final : FrameHandler {
    explicit Nester(Adapter& a) : adapter(a) {}
    void OnFrame(const std::uint8_t*, std::int32_t) override {
      ++calls;
      // The inner pump runs while the outer one is handing on the frame. It must neither deliver
      // that frame again, which would raise calls above 1, nor turn the outer result to false with
      // its own empty wait.
      adapter.PumpReceive(0);
    }
    Adapter& adapter;
    int calls = 0;
  } nester(rig.adapter);
  rig.adapter.SetReceiveHandler(&nester);
  rig.driver.ArriveAfter(Millis(5), Reply(1));
  EXPECT_TRUE(rig.adapter.PumpReceive(100));
  EXPECT_EQ(nester.calls, 1);
}

}  // namespace
}  // namespace kx
