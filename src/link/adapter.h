// Adapter: the one network adapter of the system and its receive machinery.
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
#include <vector>

#include "common/bytes.h"
#include "link/packet_driver.h"

namespace kx {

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
  kNotEthernet,       // the link does not carry Ethernet frames
  kNoStationAddress,  // the interface has no station address
  kReservedAddress,   // the station address begins with D E S T
  kOther,
};

class Adapter final : private FrameSink {
 public:
  static constexpr int kMaxAdapters = 100;

  // The driver outlives the adapter.
  explicit Adapter(PacketDriver& driver);
  // Same, with the diagnostic lines (normally the standard output) going to `diagnostics`, which
  // outlives the adapter.
  Adapter(PacketDriver& driver, std::ostream& diagnostics);
  ~Adapter();  // runs Close
  Adapter(const Adapter&) = delete;
  Adapter& operator=(const Adapter&) = delete;

  // Records the Ethernet interfaces of the system, in its order (entries 0..entryCount()-1).
  bool EnumerateAdapters();
  // Enumerates, then opens and closes every entry; true when at least one is usable.
  bool ProbeAdapters();
  bool Open(int entry);
  void Close();
  bool IsOpen() const;

  // Installs the management filter program on the open adapter.
  bool SetFilterProgram();

  void SetReceiveHandler(FrameHandler* handler);
  void CancelReceive();
  // Hands the frames that have arrived to the handler, or waits at most `milliseconds` for
  // some. True only when a frame handed to the handler ended the wait: frames that were already
  // waiting are handed on at once and give false; a frame that arrives while it blocks gives
  // true; a timeout gives false. While receiving is off frames are dropped. With no adapter open
  // it only lets the time pass.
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
  // Frames the open adapter received but lost to a full receive ring since it was opened
  // (PacketDriver::DroppedFrames); 0 when none is open.
  std::uint64_t DroppedFrames() const;
  // How many times an interface has been opened. A descriptor number can come back for another
  // interface after a close; a waiter that keeps the descriptor registered (epoll) registers it
  // again when this changes.
  std::uint32_t Openings() const { return openings_; }
  // Why the most recent failing Open failed; kNone after a successful one.
  OpenFailure LastOpenFailure() const;
  // The driver's own words for that failure ("" when it had none).
  const std::string& LastOpenFailureText() const;
  // True when at least one entry exists and every entry failed to open for lack of permission
  // during the last ProbeAdapters.
  bool AllFailedForPermission() const;

  // Interface name of recorded entry `entry` (0..entryCount()-1).
  const std::string& entryName(int entry) const;

  // The system's interfaces as the driver lists them now, Ethernet or not, with their link
  // facts (up, carrier): what a screen names when it tells why an adapter was left out.
  std::vector<InterfaceInfo> CurrentInterfaces() const;

 private:
  // An interface that is not there may be on its way (being created or renamed): Open tries it
  // this many times in all before giving up on it.
  static constexpr int kOpenAttempts = 10;

  bool FailOpen(OpenFailure why, std::string text);
  void OnFrame(Bytes frame) override;

  PacketDriver& driver_;
  std::ostream& diagnostics_;

  int entryCount_ = 0;
  int usableCount_ = 0;
  std::array<int, kMaxAdapters> usableEntry_{};
  std::array<std::string, kMaxAdapters> usableName_;
  std::array<MacAddress, kMaxAdapters> usableMac_{};
  std::array<std::string, kMaxAdapters> entryName_;
  bool open_ = false;
  std::uint32_t openings_ = 0;
  MacAddress stationAddress_{};

  // Receive state: on between SetReceiveHandler and CancelReceive; the handler of the current
  // wait; set when the current pump handed a frame to the handler.
  bool receiving_ = false;
  FrameHandler* handler_ = nullptr;
  bool handedOn_ = false;

  OpenFailure lastOpenFailure_ = OpenFailure::kNone;
  std::string lastOpenFailureText_;
  bool allFailedForPermission_ = false;
};

}  // namespace kx
