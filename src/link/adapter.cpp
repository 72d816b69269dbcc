/*
 * Keeps a numbered list of the system's Ethernet interfaces, opens one of them at a time through
 * the packet driver, and passes its frames to a handler. Probing opens and closes each recorded
 * entry and notes the usable ones in compact slots. Received frames come back from the driver
 * through OnFrame while PumpReceive runs, and a receive switch decides whether they are handed on
 * or dropped. Opening, closing and failure reporting share one open flag, so cleanup can be
 * requested from any state.
 */
#include "link/adapter.h"

#include <algorithm>

#include "link/filter_program.h"

namespace kx {
namespace {

constexpr std::array<std::uint8_t, 4> kReservedPrefix{0x44, 0x45, 0x53, 0x54};  // "DEST"

OpenFailure FailureOf(OpenError error) {
  switch (error) {
    case OpenError::kNone:
      return OpenFailure::kNone;
    case OpenError::kPermissionDenied:
      return OpenFailure::kPermissionDenied;
    case OpenError::kNoSuchDevice:
      return OpenFailure::kNoSuchDevice;
    case OpenError::kOther:
      break;
  }
  return OpenFailure::kOther;
}

}  // namespace

Adapter::Adapter(PacketDriver& driver) : Adapter(driver, std::cout) {}

Adapter::Adapter(PacketDriver& driver, std::ostream& diagnostics)
    : driver_(driver), diagnostics_(diagnostics) {}

Adapter::~Adapter() {
  Close();
}

// Starts the list anew, so entry numbers from an earlier call may mean other interfaces
// afterwards.
bool Adapter::EnumerateAdapters() {
  entryCount_ = 0;
  for (const InterfaceInfo& info : driver_.ListInterfaces()) {
    if (!info.ethernet) continue;
    if (entryCount_ == kMaxAdapters) {
      // Runs for each interface beyond the limit: with 102 Ethernet interfaces the line appears
      // twice and the first 100 stay recorded.
      diagnostics_ << "over range 100 !! " << std::flush;
      continue;
    }
    entryName_[static_cast<std::size_t>(entryCount_)] = info.name;
    ++entryCount_;
  }
  return true;
}

// Asks the driver afresh and leaves the recorded entries alone, so entry numbers stay valid.
std::vector<InterfaceInfo> Adapter::CurrentInterfaces() const {
  return driver_.ListInterfaces();
}

bool Adapter::ProbeAdapters() {
  usableCount_ = 0;
  EnumerateAdapters();
  int deniedCount = 0;
  for (int entry = 0; entry < entryCount_; ++entry) {
    if (Open(entry)) {
      Close();
      // Slots are filled without gaps: if only entries 1 and 3 open, slot 0 holds entry 1 and slot
      // 1 holds entry 3.
      const auto slot = static_cast<std::size_t>(usableCount_);
      usableEntry_[slot] = entry;
      usableName_[slot] = entryName_[static_cast<std::size_t>(entry)];
      // Close leaves the station address in place, which is why it can still be read here.
      usableMac_[slot] = stationAddress_;
      ++usableCount_;
    } else if (lastOpenFailure_ == OpenFailure::kPermissionDenied) {
      ++deniedCount;
    }
  }
  // The first test matters with no entries, where 0 == 0 would otherwise report a permission
  // problem. Two denials among three entries give false.
  allFailedForPermission_ = entryCount_ > 0 && deniedCount == entryCount_;
  return usableCount_ != 0;
}

// Closes before recording the reason, since a failure may come after the driver has opened the
// interface. Returns false so that Open can return its result directly.
bool Adapter::FailOpen(OpenFailure why, std::string text) {
  Close();
  lastOpenFailure_ = why;
  lastOpenFailureText_ = std::move(text);
  return false;
}

bool Adapter::Open(int entry) {
  if (IsOpen()) Close();
  if (entry < 0 || entry >= entryCount_) return FailOpen(OpenFailure::kNoSuchDevice, "");
  const std::string& name = entryName_[static_cast<std::size_t>(entry)];
  OpenResult result;
  for (int attempt = 1;; ++attempt) {
    diagnostics_ << "Adapter Names : " << name << '\n' << std::flush;
    result = driver_.Open(name);
    if (result.ok()) break;
    // Only a missing device is tried again; another error, or the tenth miss, ends the loop at
    // once.
    if (result.error != OpenError::kNoSuchDevice || attempt == kOpenAttempts) {
      return FailOpen(FailureOf(result.error), std::move(result.text));
    }
  }
  // Set before the checks below, because Close does nothing while the flag is off and a rejected
  // interface would stay open in the driver. The opening is counted even if a check then fails.
  open_ = true;
  ++openings_;
  if (!result.ethernet) return FailOpen(OpenFailure::kNotEthernet, "");
  if (!result.hasAddress) return FailOpen(OpenFailure::kNoStationAddress, "");
  stationAddress_ = result.address;
  // Compares only the first four bytes, so 44:45:53:54 followed by any two bytes is refused.
  if (std::equal(kReservedPrefix.begin(), kReservedPrefix.end(), stationAddress_.begin())) {
    return FailOpen(OpenFailure::kReservedAddress, "");
  }
  SetFilterProgram();
  lastOpenFailure_ = OpenFailure::kNone;
  lastOpenFailureText_.clear();
  return true;
}

void Adapter::Close() {
  if (!IsOpen()) return;
  driver_.Close();
  open_ = false;
}

bool Adapter::IsOpen() const {
  return open_;
}

// Gives false without calling the driver when no adapter is open.
bool Adapter::SetFilterProgram() {
  const auto program = ManagementFilterProgram();
  return IsOpen() && driver_.SetFilter(program);
}

void Adapter::OnFrame(Bytes frame) {
  // A dropped frame leaves handedOn_ untouched, so it cannot make PumpReceive return true.
  if (!receiving_) return;  // the frame is dropped
  if (handler_ != nullptr) {
    handler_->OnFrame(frame.data(), static_cast<std::int32_t>(frame.size()));
  }
  handedOn_ = true;
}

void Adapter::SetReceiveHandler(FrameHandler* handler) {
  handler_ = handler;
  receiving_ = true;
}

void Adapter::CancelReceive() {
  // The handler pointer is kept, but no frame reaches it until SetReceiveHandler turns receiving
  // on again.
  receiving_ = false;
}

bool Adapter::PumpReceive(std::int32_t milliseconds) {
  // A pump from inside the handler (a nested wait) must not lose what the outer one saw.
  const bool outer = handedOn_;
  handedOn_ = false;
  // A negative wait is treated as 0.
  const PumpResult result = driver_.Pump(*this, std::max(milliseconds, 0));
  // Both parts are needed: the driver reports an arrival even for a frame that OnFrame dropped,
  // and handedOn_ is also set by frames that were already waiting.
  const bool ended = result == PumpResult::kArrived && handedOn_;
  handedOn_ = outer;
  return ended;
}

bool Adapter::SendFrame(const std::uint8_t* frame, std::int32_t length) {
  // With no open adapter, a null frame or a length below 1, nothing is sent and the result is
  // still true.
  if (IsOpen() && frame != nullptr && length > 0) {
    driver_.Send(Bytes(frame, static_cast<std::size_t>(length)));
  }
  return true;
}

// The reference is to the member itself, so a later Open can change what it shows; copy the
// address to keep it.
const MacAddress& Adapter::StationAddress() const {
  return stationAddress_;
}

void Adapter::LinkStartup() {
  ProbeAdapters();
  // Startup ends with receiving off, so frames are dropped until a handler is set.
  receiving_ = false;
}

int Adapter::entryCount() const {
  return entryCount_;
}
int Adapter::usableCount() const {
  return usableCount_;
}
// The slot is not checked here or in the accessors below; the caller keeps it within
// 0..usableCount()-1.
int Adapter::usableEntry(int slot) const {
  return usableEntry_[static_cast<std::size_t>(slot)];
}
const std::string& Adapter::usableName(int slot) const {
  return usableName_[static_cast<std::size_t>(slot)];
}
const MacAddress& Adapter::usableMac(int slot) const {
  return usableMac_[static_cast<std::size_t>(slot)];
}
const std::string& Adapter::entryName(int entry) const {
  return entryName_[static_cast<std::size_t>(entry)];
}
std::uint64_t Adapter::DroppedFrames() const {
  return IsOpen() ? driver_.DroppedFrames() : 0;
}
int Adapter::Descriptor() const {
  return IsOpen() ? driver_.SelectableDescriptor() : -1;
}
OpenFailure Adapter::LastOpenFailure() const {
  return lastOpenFailure_;
}
const std::string& Adapter::LastOpenFailureText() const {
  return lastOpenFailureText_;
}
bool Adapter::AllFailedForPermission() const {
  return allFailedForPermission_;
}

}  // namespace kx
