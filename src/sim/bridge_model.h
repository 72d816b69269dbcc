// BridgeModel: one simulated bridge, free of I/O and of wall-clock time.
//
// The host hands it every Ethernet frame heard on the segment together with the current time
// (Receive) and calls Advance when NextDeadline has come; both return the frames the bridge sends,
// each with the delay after which it leaves. The model never sleeps, never reads a clock and never
// touches a file: the in-process test segment and the kx520-sim program drive the same code.
//
// What the bridge does:
//   - Discovery (type 0): answers with tags 0 vendor, 1 product, 2 brand, 3 its name and 0x2000
//     its identity, unicast to the asker, when every filter of tag 0, 1 or 2 equals its own text
//     (an empty filter matches anything); otherwise it stays silent.
//   - Connect (type 4 sub-type 1): user "user" and the password of the running configuration get
//     the lowest free connection index 1..8; a wrong user or password gets status 7, a full table
//     status 8 (a connection silent for a whole probe interval is taken over first). A repeated
//     request (same sender and transaction id) gets the same answer again.
//   - Probes (type 4 sub-type 3): every probeInterval for each open connection. Any request on the
//     connection or a probe answer 0 counts as a sign of life; an answer 6 closes the connection at
//     once; a connection silent for probeLimit intervals is dropped and a close is sent.
//   - Close (type 5): from the connection's peer it frees the slot; nothing is answered.
//   - Utility requests (type 20) carry device commands (sim/device_command.h) on an open
//     connection from its peer; other senders get status 6. The reply to each transaction id is
//     kept, so a repeated request is answered again without being carried out twice.
//
// Memory (sim/memory_map.h): the configuration block has a working copy (ReadMemory and
// WriteMemory see it), a stored copy (Commit copies the working one there when its crc matches)
// and the running copy the bridge booted with (name, password, link). A restart brings the stored
// copy back into both. ProgramImage copies what was written to the upload area since the last
// program (not what the command's length field says) into flash at the given address; the flash
// image runs after the next restart. Restart and UpgradeRestart are not answered: every
// connection is dropped and the bridge hears nothing for restartTime.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "common/bytes.h"
#include "common/clock.h"
#include "device/records.h"
#include "protocol/codec.h"
#include "sim/bridge_settings.h"

namespace kx::sim {

// One frame the bridge sends: whole Ethernet frame, leaving `delay` after the call that made it.
struct SentFrame {
  Millis delay{0};
  std::vector<std::uint8_t> frame;
};
using SentFrames = std::vector<SentFrame>;

// Where a bridge's frames go as it makes them: each whole Ethernet frame, leaving `delay` after
// the call that made it. `frame` is valid only during the call.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual void Send(Millis delay, Bytes frame) = 0;
};

inline constexpr int kConnectionSlots = 8;

// An open connection, for inspection.
struct ConnectionInfo {
  int index = 0;
  MacAddress peer{};
  TimePoint lastHeard{};
};

class BridgeModel {
 public:
  // Powers on at `now` with the factory configuration and image of `settings`.
  BridgeModel(BridgeSettings settings, TimePoint now);
  // Powers on with a stored configuration and flash image kept from an earlier run. An image
  // shorter than its 424-byte header or longer than the image region is replaced by the
  // factory image.
  BridgeModel(BridgeSettings settings, TimePoint now, const DeviceConfig& stored,
              std::vector<std::uint8_t> flash);

  // A frame heard on the segment, whatever its destination; frames not for this bridge are
  // ignored. Reads only `frame`.
  SentFrames Receive(TimePoint now, Bytes frame);
  // The same, handing the frames to `out` (nothing is allocated on the way).
  void Receive(TimePoint now, Bytes frame, FrameSink& out);
  // Runs the probes that are due at `now`.
  SentFrames Advance(TimePoint now);
  void Advance(TimePoint now, FrameSink& out);
  // When Advance has work next; nullopt while no connection is open.
  std::optional<TimePoint> NextDeadline() const;

  // True for frames that may carry a message (ReadEthernetFrame) addressed to this bridge or
  // broadcast, not sent by it.
  bool AddressedToMe(Bytes frame) const;

  // --- inspection ---
  const BridgeSettings& settings() const { return settings_; }
  const MacAddress& mac() const { return mac_; }
  const MacAddress& identity() const { return settings_.identity; }
  // Silent after a restart until the restart time has passed.
  bool Restarting(TimePoint now) const { return now < silentUntil_; }
  int restarts() const { return restarts_; }
  DeviceInfo Info() const;
  const DeviceConfig& workingConfig() const { return working_; }
  const DeviceConfig& storedConfig() const { return stored_; }
  const DeviceConfig& runningConfig() const { return running_; }
  Bytes flashImage() const { return flash_; }
  Bytes runningImage() const { return runningImage_; }
  // The header of the running image, as DeviceStatus reads it.
  ImageHeader RunningHeader() const;
  // What GetLinkStatus would answer at `now` (the signal reading moves on with each call).
  LinkStatus CurrentLinkStatus(TimePoint now);
  // What SiteSurvey answers; nullopt when the bridge hears no access point.
  std::optional<SurveyList> CurrentSurvey() const;
  std::vector<ConnectionInfo> Connections() const;
  // Changes whenever the stored configuration or the flash image changes, so a host knows when
  // to save them.
  std::uint64_t storageRevision() const { return storageRevision_; }

  // --- control, for tests and the program ---
  Faults& faults() { return settings_.faults; }
  void SetSurvey(std::vector<AccessPoint> survey) { settings_.survey = std::move(survey); }
  void SetLinkMode(LinkMode mode) { settings_.link = mode; }
  // The bridge closes connection `index` itself and tells its peer.
  SentFrames CloseConnection(TimePoint now, int index);

 private:
  // The frame taken apart when AddressedToMe holds.
  std::optional<EthernetFrame> Addressed(Bytes frame) const;

  struct Slot {
    bool inUse = false;
    MacAddress peer{};
    TimePoint lastHeard{};
    TimePoint nextProbe{};
    std::uint16_t connectTransaction = 0;
    bool probeOutstanding = false;
    std::uint16_t probeTransaction = 0;
    bool haveReply = false;  // the reply to the last utility request, for repeats
    std::uint16_t replyTransaction = 0;
    std::vector<std::uint8_t> reply;
  };
  struct CommandResult {
    std::uint16_t status = 0;
    std::vector<std::uint8_t> data;
  };
  enum class Direction { kReply, kUnsolicited };

  void PowerOn(TimePoint now);
  void Restart(TimePoint now, bool upgrade);
  void OnDiscovery(FrameSink& out, const MacAddress& sender, std::uint16_t transaction, Bytes body);
  void OnConnection(FrameSink& out, TimePoint now, const MacAddress& sender,
                    std::uint16_t transaction, Bytes body);
  void OnConnect(FrameSink& out, TimePoint now, const MacAddress& sender, std::uint16_t transaction,
                 const ConnectionFields& request);
  void OnClose(const MacAddress& sender, Bytes body);
  void OnUtilityRequest(FrameSink& out, TimePoint now, const MacAddress& sender,
                        std::uint16_t transaction, Bytes body);
  // Carries out one device command; nullopt for the restarts, which are not answered.
  std::optional<CommandResult> Execute(TimePoint now, Bytes payload);
  CommandResult ReadMemory(std::uint32_t address, std::uint32_t length) const;
  CommandResult WriteMemory(std::uint32_t address, std::uint32_t length, Bytes data);
  CommandResult ProgramImage(std::uint32_t address);
  CommandResult Commit();
  Slot* FindSlot(int index, const MacAddress& peer);
  int TakeSlot(TimePoint now);

  void SendConnectionMessage(FrameSink& out, const MacAddress& to, std::uint16_t transaction,
                             std::uint16_t subType, std::uint16_t status, std::uint16_t index,
                             Direction direction);
  // Applies the faults and frames `message` for `to`.
  void Emit(FrameSink& out, const MacAddress& to, Bytes message, Direction direction);
  bool Chance(double probability);

  BridgeSettings settings_;
  MacAddress mac_{};
  std::mt19937 random_;

  DeviceConfig working_;
  DeviceConfig stored_;
  DeviceConfig running_;
  std::vector<std::uint8_t> flash_;
  std::vector<std::uint8_t> runningImage_;
  std::vector<std::uint8_t> upload_;
  std::size_t uploadFilled_ = 0;  // bytes of the upload area written since the last program
  bool upgradeRestartNeeded_ = false;
  bool muteAfterReply_ = false;  // set by a write that goes mute once its reply is out

  std::array<Slot, kConnectionSlots> slots_{};
  std::uint16_t transactionCounter_ = 0;  // for the bridge's own probes and closes

  TimePoint bootTime_{};
  TimePoint silentUntil_{};
  int restarts_ = 0;
  std::uint64_t storageRevision_ = 0;
  std::uint8_t signal_ = 0;
  std::uint32_t framesHeard_ = 0;
  std::uint32_t framesSent_ = 0;
};

}  // namespace kx::sim
