// CAdapter: the one network adapter of the system and its receive machinery.
//
// PUBLIC CONTRACT (the protocol layer, the screens and kx520ctl code against it):
//   LinkStartup() once at start; Open(entry) an adapter; then for each wait of the request engine
//   SetReceiveHandler(h), one or more PumpReceive(t), CancelReceive(); SendFrame at any time while
//   open. Frames reach the handler only inside PumpReceive, in place (no copy), from their
//   destination address on; frames of other EtherTypes never reach it.
#pragma once

#include <array>
#include <cstdint>
#include <iostream>
#include <string>

#include "common/bytes.h"
#include "link/packet_driver.h"

namespace kx {

class PacketDriver;
class ServiceControl;

// Receives every frame that the adapter delivers while receiving is on. The bytes are valid only
// during the call.
class FrameHandler {
 public:
  virtual void OnFrame(const std::uint8_t* frame, std::int32_t length) = 0;

 protected:
  ~FrameHandler() = default;
};

// Why the last Open failed, for messages a user can act on (Open itself still returns bool).
enum class OpenFailure {
  kNone,              // the last Open succeeded, or none was tried
  kPermissionDenied,  // raw frames need CAP_NET_RAW (run as root or setcap the binary)
  kNoSuchDevice,      // the adapter vanished
  kNotEthernet,       // the medium is not 802.3
  kNoStationAddress,  // the station address could not be read
  kReservedAddress,   // the station address begins with D E S T
  kOther,
};

class CAdapter final : private ReadCompletion {
 public:
  static constexpr int kMaxAdapters = 100;
  static constexpr int kReadSlots = 128;

  // The driver and the service control outlive the adapter.
  CAdapter(PacketDriver& driver, ServiceControl& services);
  // Same, with the diagnostic lines (normally the standard output) going to `diagnostics`, which
  // outlives the adapter.
  CAdapter(PacketDriver& driver, ServiceControl& services, std::ostream& diagnostics);
  ~CAdapter();  // runs Close
  CAdapter(const CAdapter&) = delete;
  CAdapter& operator=(const CAdapter&) = delete;

  bool EnumerateAdapters();
  bool ProbeAdapters();
  bool Open(int entry);
  void Close();
  bool IsOpen() const;

  std::uint32_t QueryOid(std::uint32_t oid, std::uint8_t* buffer, std::uint32_t length);
  bool SetPacketFilter(std::uint32_t filter);
  bool SetFilterProgram();
  bool QueryStationAddress();

  void SetReceiveHandler(FrameHandler* handler);
  void CancelReceive();
  // Posts reads on every idle slot, then waits at most `milliseconds` for a completed read,
  // handing completed frames to the handler. True only when the receive event ended the wait:
  // frames that were already waiting are handed on at once and give false; a frame that arrives
  // while it blocks gives true; a timeout gives false. With no adapter open it only lets the
  // time pass.
  bool PumpReceive(std::int32_t milliseconds);
  bool SendFrame(const std::uint8_t* frame, std::int32_t length);
  const MacAddress& StationAddress() const;

  void LinkStartup();

  // Probe results: usable-adapter slots 0..usableCount()-1.
  int entryCount() const;
  int usableCount() const;
  int usableEntry(int slot) const;
  const std::string& usableName(int slot) const;
  const MacAddress& usableMac(int slot) const;

  // The selectable descriptor of the open adapter (for a socket notifier or poll), -1 when none.
  int Descriptor() const;
  // Why the most recent failing Open failed; kNone after a successful one.
  OpenFailure LastOpenFailure() const;
  // True when at least one entry exists and every entry failed to open for lack of permission
  // during the last ProbeAdapters.
  bool AllFailedForPermission() const;

  // Description text of recorded registry entry `entry` (0..entryCount()-1).
  const std::string& entryName(int entry) const;

  // --- private state: owned by the link layer (see the algorithms in adapter.cpp) ---
 private:
  // A slot is idle when its offsetHigh is kIdleSlot, in flight when it holds the slot's number.
  static constexpr std::uint32_t kIdleSlot = kReadSlots;
  static constexpr int kOpenAttempts = 10;
  static constexpr int kResetsPerAttempt = 3;
  static constexpr int kPostAttempts = 5;
  static constexpr std::uint32_t kLinkFilter = 9;  // directed and broadcast frames
  static constexpr std::size_t kSubkeyNameSize = 16;
  static constexpr std::size_t kDeviceNameSize = 80;

  std::string_view ChooseRegistryKey() const;
  // One pass of Open's step 2: reads the subkey and opens the adapter; kNoAdapter on failure.
  // `verdict` is set when the failure ends Open at once, without looking at the driver's error.
  AdapterHandle TryOpen(int entry, OpenFailure& verdict);
  bool FailOpen(OpenFailure why);
  void PostRead(int slot);
  void OnReadComplete(int slot, const std::uint8_t* frame, std::uint32_t length);
  // The 95-family pass of SetReceiveHandler and CancelReceive.
  void CancelReadsInFlight();
  void OnReadCompleted(Overlapped& overlapped, const std::uint8_t* frame,
                       std::uint32_t length) override;

  PacketDriver& driver_;
  ServiceControl& services_;
  std::ostream& diagnostics_;

  int entryCount_ = 0;
  int usableCount_ = 0;
  std::array<int, kMaxAdapters> usableEntry_{};
  bool quiet_ = true;
  std::array<std::string, kMaxAdapters> usableName_;
  std::array<MacAddress, kMaxAdapters> usableMac_{};
  std::array<std::string, kMaxAdapters> entryName_;
  std::string_view registryPath_;
  AdapterHandle handle_ = kNoAdapter;
  MacAddress stationAddress_{};
  bool receiving_ = false;

  // Receive machinery: the read slots, the receive event set by each handed-on frame, the
  // 95-family read event, and the handler of the current wait.
  std::array<Overlapped, kReadSlots> slots_{};
  WaitEvent receiveEvent_;
  WaitEvent readEvent95_;
  FrameHandler* handler_ = nullptr;

  OpenFailure lastOpenFailure_ = OpenFailure::kNone;
  bool allFailedForPermission_ = false;
};

}  // namespace kx
