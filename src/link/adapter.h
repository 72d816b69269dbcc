// CAdapter: the one network adapter of the system and its receive machinery.
//
// PUBLIC CONTRACT (the protocol layer, the screens and kx520ctl code against it):
//   LinkStartup() once at start; Open(entry) an adapter; then for each wait of the request engine
//   SetReceiveHandler(h), one or more PumpReceive(t), CancelReceive(); SendFrame at any time while
//   open. Frames reach the handler only inside PumpReceive, in place (no copy), from their
//   destination address on; frames of other EtherTypes never reach it.
#pragma once

#include <cstdint>
#include <string>

#include "common/bytes.h"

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

class CAdapter {
 public:
  static constexpr int kMaxAdapters = 100;

  // The driver and the service control outlive the adapter.
  CAdapter(PacketDriver& driver, ServiceControl& services);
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
  // handing completed frames to the handler. True only when the receive event ended the wait.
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

  // --- private state: owned by the link layer (see the algorithms in adapter.cpp) ---
};

}  // namespace kx
