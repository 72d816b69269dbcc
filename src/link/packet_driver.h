// PacketDriver: what CAdapter asks of the packet-driver library, as an interface.
//
// The calls mirror the library the adapter logic was designed on: the operating-system family
// and platform version, the adapter registry key and its subkeys, the registry information of
// one subkey, open/close, NDIS requests, the BSD packet filter program, posted reads that finish
// through a completion routine, cancel, send, the Win32 code of the last failure, and the
// alertable wait in which completion routines run.
//
// Implementations: PcapDriver (libpcap, production), VirtualAdapter (a station of a
// VirtualSegment), FakePacketDriver (tests/support, scriptable).
//
// Threading: one thread. Completion routines run only inside WaitForCompletions, never in any
// other call, and may call back into the driver (post, cancel, send, even close).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.h"

namespace kx {

// Win32 error codes that drivers report through LastError and that the adapter logic acts on.
namespace win32 {
inline constexpr std::uint32_t kSuccess = 0;
inline constexpr std::uint32_t kFileNotFound = 2;
inline constexpr std::uint32_t kPathNotFound = 3;
inline constexpr std::uint32_t kAccessDenied = 5;
inline constexpr std::uint32_t kTooManyOpenFiles = 4;
inline constexpr std::uint32_t kInvalidHandle = 6;
inline constexpr std::uint32_t kGenFailure = 31;
inline constexpr std::uint32_t kNotSupported = 50;
inline constexpr std::uint32_t kInvalidParameter = 87;
inline constexpr std::uint32_t kCallNotImplemented = 120;
inline constexpr std::uint32_t kMoreData = 234;
inline constexpr std::uint32_t kNoMoreItems = 259;
inline constexpr std::uint32_t kIoPending = 997;
inline constexpr std::uint32_t kServiceDoesNotExist = 1060;
inline constexpr std::uint32_t kServiceNotActive = 1062;
inline constexpr std::uint32_t kServiceDisabled = 1058;
inline constexpr std::uint32_t kServiceMarkedForDelete = 1072;
inline constexpr std::uint32_t kNotFound = 1168;
inline constexpr std::uint32_t kNoSystemResources = 1450;
}  // namespace win32

// NDIS object identifiers and values the adapter uses.
namespace ndis {
inline constexpr std::uint32_t kOidGenMediaInUse = 0x00010104;           // 4-byte medium value
inline constexpr std::uint32_t kOidGenCurrentPacketFilter = 0x0001010E;  // 4-byte filter bits
inline constexpr std::uint32_t kOid8023CurrentAddress = 0x01010102;      // 6-byte station address
inline constexpr std::uint32_t kMedium8023 = 0;
inline constexpr std::uint32_t kFilterDirected = 0x01;
inline constexpr std::uint32_t kFilterMulticast = 0x02;
inline constexpr std::uint32_t kFilterAllMulticast = 0x04;
inline constexpr std::uint32_t kFilterBroadcast = 0x08;
inline constexpr std::uint32_t kFilterPromiscuous = 0x20;
inline constexpr std::uint32_t kStatusSuccess = 0;
inline constexpr std::uint32_t kStatusNotSupported = 0xC00000BB;
inline constexpr std::uint32_t kStatusInvalidLength = 0xC0010014;
inline constexpr std::uint32_t kStatusFailure = 0xC0000001;
}  // namespace ndis

// Registry keys under which the adapters are listed, by family and platform version.
inline constexpr std::string_view kAdapterKeyNt5 =
    "System\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}";
inline constexpr std::string_view kAdapterKeyNt4 =
    "Software\\Microsoft\\Windows NT\\CurrentVersion\\NetworkCards";
inline constexpr std::string_view kAdapterKey95 = "System\\CurrentControlSet\\Services\\Class\\Net";

// Sizes of the registry information buffer and its two texts.
inline constexpr std::size_t kAdapterInfoSize = 780;
inline constexpr std::size_t kAdapterInstanceOffset = 520;

// Largest frame a read delivers (the capacity the adapter asks for).
inline constexpr std::uint32_t kReadCapacity = 1600;

using AdapterHandle = std::int32_t;
inline constexpr AdapterHandle kNoAdapter = -1;
using RegistryKey = std::int32_t;
inline constexpr RegistryKey kNoKey = -1;

// A signalled/not-signalled flag standing in for an event object. Creating one cannot fail.
struct WaitEvent {
  bool signalled = false;
  void Set() { signalled = true; }
  void Reset() { signalled = false; }
};

// The state record of one posted read. The adapter keeps one per read slot; while the read is in
// flight the driver holds a pointer to it, so it must not move. offsetHigh carries the slot
// number (the adapter's bookkeeping); the driver never changes offset or offsetHigh. event is
// set by the driver when the read finishes (it may be null).
struct Overlapped {
  std::uint32_t offset = 0;
  std::uint32_t offsetHigh = 0;
  WaitEvent* event = nullptr;
};

// The completion routine of a posted read. `frame` points at the received frame from its
// destination address on and stays valid only during the call (it lies in the driver's own
// receive storage: nothing is copied for the routine); length <= the read's capacity.
class ReadCompletion {
 public:
  virtual void OnReadCompleted(Overlapped& overlapped, const std::uint8_t* frame,
                               std::uint32_t length) = 0;

 protected:
  ~ReadCompletion() = default;
};

// An NDIS request: a query fills buffer[0, length), a set reads it. The call completes before it
// returns. bytesWritten/bytesNeeded are filled by the driver.
struct NdisRequest {
  enum class Kind : std::uint8_t { kQuery = 0, kSet = 1 };
  Kind kind = Kind::kQuery;
  std::uint32_t oid = 0;
  std::uint8_t* buffer = nullptr;
  std::uint32_t length = 0;
  std::uint32_t bytesWritten = 0;
  std::uint32_t bytesNeeded = 0;
};

// How WaitForCompletions ended.
enum class WaitResult {
  kSignalled,     // the event was set: before the call, or by a routine that ran while blocked
  kIoCompletion,  // completion routines ran and ended the wait without the event being set, or
                  // they were already due when the call began (they then run at once)
  kTimeout,       // nothing happened within the time given
};

class PacketDriver {
 public:
  virtual ~PacketDriver() = default;

  // Operating-system family: exactly one is true for a real driver.
  virtual bool IsWindowsNT() const = 0;
  virtual bool IsWindows95() const = 0;
  // The platform version for the selector (the adapter asks for selector 2 and compares with 5).
  virtual std::uint32_t OSGetPlatformVersion(std::uint32_t selector) const = 0;

  // Adapter registry. OpenAdapterKey returns kNoKey when `path` is not there. EnumAdapterSubkey
  // writes the name of subkey number `index` and its NUL into `name` and returns 0; it returns
  // kNoMoreItems past the last subkey and kMoreData when the name and its NUL do not fit (then
  // nothing is written). These calls also leave their failure code in LastError.
  virtual RegistryKey OpenAdapterKey(std::string_view path) = 0;
  virtual std::uint32_t EnumAdapterSubkey(RegistryKey key, std::uint32_t index,
                                          MutableBytes name) = 0;
  virtual void CloseAdapterKey(RegistryKey key) = 0;
  // Fills `info` (kAdapterInfoSize bytes) with the adapter's description text at byte 0 and its
  // driver instance name at kAdapterInstanceOffset, both NUL-terminated, and returns 0 when the
  // subkey describes an adapter; any other value: not an adapter (nothing promised about info).
  virtual std::uint32_t GetAdapterRegistryInfo(std::string_view subkey, MutableBytes info) = 0;

  // Opens an adapter by name ("\Device\<instance>" on the NT family, the subkey name on the 95
  // family); kNoAdapter and LastError on failure. At most one adapter is open at a time.
  virtual AdapterHandle OpenAdapter(std::string_view name) = 0;
  // Closes the adapter. Every read still posted is dropped with it and no completion routine of
  // it runs afterwards. Safe inside a completion routine.
  virtual void CloseAdapter(AdapterHandle handle) = 0;
  // Returns the NDIS status (0 = success).
  virtual std::uint32_t MakeNdisRequest(AdapterHandle handle, NdisRequest& request) = 0;
  // Installs a BSD packet filter program: `program` holds 8-byte instructions (16-bit opcode,
  // 8-bit jump-if-true, 8-bit jump-if-false, 32-bit constant), little-endian. Afterwards only
  // frames the program accepts are delivered, cut to the length it returns.
  virtual bool SetBpfProgram(AdapterHandle handle, Bytes program) = 0;

  // Posts a read of at most `capacity` bytes. True, or false with LastError kIoPending: the read
  // is in flight and `routine` will be called once with `overlapped` when a frame has arrived,
  // inside a later WaitForCompletions. Any other failure: nothing is in flight. `overlapped` and
  // `routine` must stay valid while the read is in flight.
  virtual bool PacketReadEx(AdapterHandle handle, Overlapped& overlapped, std::uint32_t capacity,
                            ReadCompletion& routine) = 0;
  // True when the read was still waiting for a frame and is now cancelled (its routine will not
  // run). False with LastError otherwise (for instance a frame has already completed it).
  virtual bool CancelPacketRead(AdapterHandle handle, Overlapped& overlapped) = 0;
  // Sends one whole frame; it is copied or gone when the call returns.
  virtual bool PacketSend(AdapterHandle handle, Bytes frame) = 0;
  // The Win32 code of the last failing call.
  virtual std::uint32_t LastError() const = 0;

  // The alertable wait. Runs the completion routines of reads that have already finished; when
  // there were any, returns kIoCompletion at once. Otherwise returns kSignalled if `event` is
  // set, or blocks for at most `milliseconds` until a read finishes, runs the routines of what
  // has finished and returns kSignalled when `event` is set by then (kIoCompletion otherwise),
  // or kTimeout. Never busy-waits; with nothing open it simply lets the time pass.
  virtual WaitResult WaitForCompletions(WaitEvent& event, std::int32_t milliseconds) = 0;

  // A descriptor that becomes readable when frames wait for the open adapter (for poll or a
  // socket notifier); -1 when there is none.
  virtual int SelectableDescriptor() const = 0;
};

// Helpers for driver implementations.

// Writes a subkey name and its NUL into `out` as EnumAdapterSubkey promises; returns the code.
inline std::uint32_t CopySubkeyName(std::string_view name, MutableBytes out) {
  if (name.size() + 1 > out.size()) return win32::kMoreData;
  WriteText(out, name);
  return win32::kSuccess;
}

// Fills a registry information buffer as GetAdapterRegistryInfo promises; texts are cut to
// their rooms. Returns false when `info` is smaller than kAdapterInfoSize.
inline bool WriteAdapterInfo(MutableBytes info, std::string_view description,
                             std::string_view instance) {
  if (info.size() < kAdapterInfoSize) return false;
  WriteText(info.subspan(0, kAdapterInstanceOffset), description);
  WriteText(info.subspan(kAdapterInstanceOffset, kAdapterInfoSize - kAdapterInstanceOffset),
            instance);
  return true;
}

// True when the NDIS packet filter `filter` of a station with address `station` lets a frame
// with destination `destination` (6 bytes) through.
inline bool PacketFilterAccepts(std::uint32_t filter, const MacAddress& station,
                                const std::uint8_t* destination) {
  if ((filter & ndis::kFilterPromiscuous) != 0) return true;
  const bool group = (destination[0] & 1) != 0;
  if (!group) {
    return (filter & ndis::kFilterDirected) != 0 &&
           std::equal(station.begin(), station.end(), destination);
  }
  const bool broadcast =
      std::all_of(destination, destination + 6, [](std::uint8_t b) { return b == 0xFF; });
  if (broadcast) return (filter & ndis::kFilterBroadcast) != 0;
  return (filter & (ndis::kFilterMulticast | ndis::kFilterAllMulticast)) != 0;
}

}  // namespace kx
