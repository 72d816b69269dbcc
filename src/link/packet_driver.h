// PacketDriver: what Adapter asks of the system's raw Ethernet access, as an interface.
//
// List the network interfaces, open one by name, install the frame filter program, send whole
// frames, and pump received frames to a sink, in place, with a bounded wait. At most one
// interface is open at a time.
//
// Implementations: PcapDriver (libpcap, production), VirtualAdapter (a station of a
// VirtualSegment), FakePacketDriver (tests/support, scriptable).
//
// A driver also says how many frames it lost: frames that passed the filter but found its
// receive storage full (the kernel's capture ring, a held-frame queue) before Pump could hand
// them on. Whoever needs every answer to a broadcast (discovery) reads it before and after.
//
// Threading: one thread. Frames reach the sink only inside Pump, never in any other call; the
// sink may call back into the driver (Send, Close).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/bytes.h"

namespace kx {

// Largest frame handed to a sink, from the destination address on (the capture length).
inline constexpr std::uint32_t kFrameCapacity = 1600;

// One network interface as the system lists it.
struct InterfaceInfo {
  std::string name;       // the name Open takes
  MacAddress address{};   // its hardware address (meaningful when ethernet is true)
  bool ethernet = false;  // link type Ethernet with a 6-byte hardware address
  bool up = false;        // administratively up
  bool carrier = false;   // running: the link has a carrier
};

// Why an open failed.
enum class OpenError : std::uint8_t {
  kNone,
  kPermissionDenied,  // raw frames need CAP_NET_RAW
  kNoSuchDevice,      // no interface of that name (it vanished, or is not there yet)
  kOther,             // see OpenResult::text
};

// The outcome of Open, with the link facts of the interface when it opened.
struct OpenResult {
  OpenError error = OpenError::kNone;
  std::string text;       // the driver's own words for a failure ("" when it has none)
  bool ethernet = false;  // the opened interface carries Ethernet frames
  bool hasAddress = false;
  MacAddress address{};  // the station address, when hasAddress

  bool ok() const { return error == OpenError::kNone; }
};

// Receives the frames that Pump hands on. `frame` lies in the driver's own receive storage (it is
// not copied for the sink) and is valid only during the call.
class FrameSink {
 public:
  virtual void OnFrame(Bytes frame) = 0;

 protected:
  ~FrameSink() = default;
};

// How Pump ended.
enum class PumpResult : std::uint8_t {
  kTimeout,  // nothing arrived within the time given
  kWaiting,  // frames received before the call were handed on; it did not block
  kArrived,  // it blocked, and frames that arrived meanwhile were handed on
};

class PacketDriver {
 public:
  virtual ~PacketDriver() = default;

  // The interfaces in the system's order, loopback and pseudo-devices left out.
  virtual std::vector<InterfaceInfo> ListInterfaces() = 0;

  // Opens interface `name`. Once open, the driver keeps frames addressed to the interface's own
  // address and broadcast frames (a promiscuous driver: every frame) that pass the filter
  // program, until Pump hands them on. Fails when an interface is open already.
  virtual OpenResult Open(const std::string& name) = 0;
  // Closes the open interface; frames not yet handed on are dropped, and none of it reaches a
  // sink afterwards. Safe inside a sink; nothing happens when none is open.
  virtual void Close() = 0;

  // Installs a BSD packet filter program: `program` holds 8-byte instructions (16-bit opcode,
  // 8-bit jump-if-true, 8-bit jump-if-false, 32-bit constant), little-endian. Afterwards only
  // frames the program accepts are kept, cut to the length it returns.
  virtual bool SetFilter(Bytes program) = 0;

  // Sends one whole frame; it is copied or gone when the call returns.
  virtual bool Send(Bytes frame) = 0;

  // A descriptor that becomes readable when frames wait for the open interface (for poll or a
  // socket notifier); -1 when there is none.
  virtual int SelectableDescriptor() const = 0;

  // Hands every frame received so far to `sink`, oldest first, and returns kWaiting when there
  // were any. Otherwise blocks for at most `milliseconds` until frames arrive, hands them on and
  // returns kArrived, or returns kTimeout. Never busy-waits; with nothing open it simply lets
  // the time pass. Called from inside a sink it hands nothing on.
  virtual PumpResult Pump(FrameSink& sink, std::int32_t milliseconds) = 0;

  // Frames the open interface received and kept (they passed the filter program) but dropped
  // because its receive storage was full, since it was opened; 0 when none is open. It only
  // grows while the interface stays open.
  virtual std::uint64_t DroppedFrames() const = 0;
};

// True when a station with address `station` hears a frame for `destination` (6 bytes): frames
// addressed to it and broadcast frames.
inline bool AddressedTo(const MacAddress& station, const std::uint8_t* destination) {
  const bool broadcast =
      std::all_of(destination, destination + 6, [](std::uint8_t b) { return b == 0xFF; });
  return broadcast || std::equal(station.begin(), station.end(), destination);
}

}  // namespace kx
