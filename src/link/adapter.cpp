#include "link/adapter.h"

#include <algorithm>
#include <cstdio>

#include "link/filter_program.h"
#include "link/service_control.h"

namespace kx {
namespace {

constexpr MacAddress kReservedPrefix{0x44, 0x45, 0x53, 0x54, 0, 0};  // "DEST"
constexpr std::string_view kDevicePrefix = "\\Device\\";

OpenFailure FailureOfError(std::uint32_t error) {
  switch (error) {
    case win32::kAccessDenied:
      return OpenFailure::kPermissionDenied;
    case win32::kFileNotFound:
    case win32::kPathNotFound:
      return OpenFailure::kNoSuchDevice;
    default:
      return OpenFailure::kOther;
  }
}

}  // namespace

CAdapter::CAdapter(PacketDriver& driver, ServiceControl& services)
    : CAdapter(driver, services, std::cout) {}

CAdapter::CAdapter(PacketDriver& driver, ServiceControl& services, std::ostream& diagnostics)
    : driver_(driver), services_(services), diagnostics_(diagnostics) {
  for (auto& slot : slots_)
    slot.offsetHigh = kIdleSlot;
}

CAdapter::~CAdapter() {
  Close();
}

std::string_view CAdapter::ChooseRegistryKey() const {
  if (driver_.IsWindowsNT()) {
    return driver_.OSGetPlatformVersion(2) >= 5 ? kAdapterKeyNt5 : kAdapterKeyNt4;
  }
  return kAdapterKey95;
}

bool CAdapter::EnumerateAdapters() {
  entryCount_ = 0;
  registryPath_ = ChooseRegistryKey();
  const RegistryKey key = driver_.OpenAdapterKey(registryPath_);
  if (key == kNoKey) return true;
  std::array<std::uint8_t, kSubkeyNameSize> name{};
  std::array<std::uint8_t, kAdapterInfoSize> info{};
  for (std::uint32_t index = 0;; ++index) {
    // The walk stops at the first subkey that cannot be read or is not an adapter, so recorded
    // entry k is always subkey k, which is what Open relies on.
    if (driver_.EnumAdapterSubkey(key, index, name) != win32::kSuccess) break;
    if (driver_.GetAdapterRegistryInfo(ReadText(name), info) != 0) break;
    if (entryCount_ == kMaxAdapters) {
      diagnostics_ << "over range 100 !! " << std::flush;
      continue;
    }
    entryName_[static_cast<std::size_t>(entryCount_)] =
        ReadText(Bytes(info).subspan(0, kAdapterInstanceOffset));
    ++entryCount_;
  }
  driver_.CloseAdapterKey(key);
  return true;
}

bool CAdapter::ProbeAdapters() {
  usableCount_ = 0;
  EnumerateAdapters();
  int deniedCount = 0;
  for (int entry = 0; entry < entryCount_; ++entry) {
    if (Open(entry)) {
      Close();
      const auto slot = static_cast<std::size_t>(usableCount_);
      usableEntry_[slot] = entry;
      usableName_[slot] = entryName_[static_cast<std::size_t>(entry)];
      usableMac_[slot] = stationAddress_;
      ++usableCount_;
    } else if (lastOpenFailure_ == OpenFailure::kPermissionDenied) {
      ++deniedCount;
    }
  }
  allFailedForPermission_ = entryCount_ > 0 && deniedCount == entryCount_;
  return usableCount_ != 0;
}

AdapterHandle CAdapter::TryOpen(int entry, OpenFailure& verdict) {
  verdict = OpenFailure::kNone;
  registryPath_ = ChooseRegistryKey();
  const RegistryKey key = driver_.OpenAdapterKey(registryPath_);
  if (key == kNoKey) return kNoAdapter;
  AdapterHandle handle = kNoAdapter;
  std::array<std::uint8_t, kSubkeyNameSize> subkey{};
  if (driver_.EnumAdapterSubkey(key, static_cast<std::uint32_t>(entry), subkey) ==
      win32::kSuccess) {
    std::array<std::uint8_t, kAdapterInfoSize> info{};
    const std::string subkeyName = ReadText(subkey);
    if (driver_.GetAdapterRegistryInfo(subkeyName, info) != 0) {
      driver_.CloseAdapterKey(key);
      verdict = OpenFailure::kNoSuchDevice;
      return kNoAdapter;
    }
    const std::string description = ReadText(Bytes(info).subspan(0, kAdapterInstanceOffset));
    diagnostics_ << "Adapter Names : " << description << '\n' << std::flush;
    if (driver_.IsWindowsNT()) {
      const std::string instance = ReadText(Bytes(info).subspan(kAdapterInstanceOffset));
      // The device name room holds 79 characters and the NUL; a longer name would open some
      // other device if cut, so it is not opened at all.
      if (kDevicePrefix.size() + instance.size() + 1 > kDeviceNameSize) {
        driver_.CloseAdapterKey(key);
        verdict = OpenFailure::kOther;
        return kNoAdapter;
      }
      std::string device(kDevicePrefix);
      device += instance;
      handle = driver_.OpenAdapter(device);
    } else {
      handle = driver_.OpenAdapter(subkeyName);
    }
  }
  driver_.CloseAdapterKey(key);
  return handle;
}

bool CAdapter::FailOpen(OpenFailure why) {
  Close();
  lastOpenFailure_ = why;
  return false;
}

bool CAdapter::Open(int entry) {
  if (IsOpen()) Close();
  if (entry < 0) return FailOpen(OpenFailure::kNoSuchDevice);
  int attempts = 0;
  for (;;) {
    OpenFailure verdict = OpenFailure::kNone;
    handle_ = TryOpen(entry, verdict);
    if (handle_ != kNoAdapter) break;
    if (verdict != OpenFailure::kNone) return FailOpen(verdict);
    const std::uint32_t error = driver_.LastError();
    if (error != win32::kFileNotFound && error != win32::kPathNotFound &&
        error != win32::kServiceDisabled) {
      return FailOpen(FailureOfError(error));
    }
    if (++attempts == kOpenAttempts) return FailOpen(FailureOfError(error));
    for (int i = 0; i < kResetsPerAttempt; ++i)
      services_.ResetDriverServices(quiet_);
  }

  // Events are plain flags here: creating them cannot fail, so the "Could not create Overlapped
  // Event" failure has no counterpart.
  receiveEvent_.Reset();
  if (!driver_.IsWindowsNT()) readEvent95_.Reset();

  std::array<std::uint8_t, 4> medium{0xFF, 0xFF, 0xFF, 0xFF};
  if (QueryOid(ndis::kOidGenMediaInUse, medium.data(), medium.size()) != ndis::kStatusSuccess) {
    return FailOpen(OpenFailure::kOther);
  }
  if (LoadLe32(medium.data()) != ndis::kMedium8023) return FailOpen(OpenFailure::kNotEthernet);
  if (!QueryStationAddress()) return FailOpen(OpenFailure::kNoStationAddress);
  if (std::equal(kReservedPrefix.begin(), kReservedPrefix.begin() + 4, stationAddress_.begin())) {
    return FailOpen(OpenFailure::kReservedAddress);
  }
  SetPacketFilter(kLinkFilter);
  SetFilterProgram();
  lastOpenFailure_ = OpenFailure::kNone;
  return true;
}

void CAdapter::Close() {
  if (!IsOpen()) return;
  for (auto& slot : slots_) {
    if (slot.offsetHigh < kIdleSlot && driver_.CancelPacketRead(handle_, slot)) {
      slot.offsetHigh = kIdleSlot;
    }
  }
  driver_.CloseAdapter(handle_);
  handle_ = kNoAdapter;
  // No routine of the closed adapter will run: a read that had already completed would
  // otherwise keep its slot busy for good.
  for (auto& slot : slots_)
    slot.offsetHigh = kIdleSlot;
}

bool CAdapter::IsOpen() const {
  return handle_ != kNoAdapter;
}

std::uint32_t CAdapter::QueryOid(std::uint32_t oid, std::uint8_t* buffer, std::uint32_t length) {
  NdisRequest request;
  request.kind = NdisRequest::Kind::kQuery;
  request.oid = oid;
  request.buffer = buffer;
  request.length = length;
  return driver_.MakeNdisRequest(handle_, request);
}

bool CAdapter::SetPacketFilter(std::uint32_t filter) {
  std::array<std::uint8_t, 4> value{};
  StoreLe32(value.data(), filter);
  NdisRequest request;
  request.kind = NdisRequest::Kind::kSet;
  request.oid = ndis::kOidGenCurrentPacketFilter;
  request.buffer = value.data();
  request.length = value.size();
  return driver_.MakeNdisRequest(handle_, request) == ndis::kStatusSuccess;
}

bool CAdapter::SetFilterProgram() {
  const auto program = ManagementFilterProgram();
  driver_.SetBpfProgram(handle_, program);
  return true;
}

bool CAdapter::QueryStationAddress() {
  MacAddress address{};
  if (QueryOid(ndis::kOid8023CurrentAddress, address.data(), address.size()) !=
      ndis::kStatusSuccess) {
    return false;
  }
  stationAddress_ = address;
  return true;
}

void CAdapter::PostRead(int slot) {
  auto& overlapped = slots_[static_cast<std::size_t>(slot)];
  overlapped.offset = 0;
  overlapped.offsetHigh = static_cast<std::uint32_t>(slot);
  overlapped.event = driver_.IsWindowsNT() ? nullptr : &readEvent95_;
  for (int attempt = 0; attempt < kPostAttempts; ++attempt) {
    if (driver_.PacketReadEx(handle_, overlapped, kReadCapacity, *this)) return;
    const std::uint32_t error = driver_.LastError();
    if (error == win32::kIoPending) return;
    if (error == win32::kNoSystemResources) {
      diagnostics_ << "W32N_PacketReadEx Failed; ERROR_NO_SYSTEM_RESOURCES\n" << std::flush;
    } else {
      char line[64];
      std::snprintf(line, sizeof line, "W32N_PacketReadEx Failed; Error: 0x%8.8X\n", error);
      diagnostics_ << line << std::flush;
    }
  }
  overlapped.offsetHigh = kIdleSlot;
}

void CAdapter::OnReadCompleted(Overlapped& overlapped, const std::uint8_t* frame,
                               std::uint32_t length) {
  const std::uint32_t slot = overlapped.offsetHigh;
  if (slot >= kIdleSlot) return;
  overlapped.offsetHigh = kIdleSlot;
  OnReadComplete(static_cast<int>(slot), frame, length);
}

void CAdapter::OnReadComplete(int slot, const std::uint8_t* frame, std::uint32_t length) {
  if (!receiving_) return;
  if (handler_ != nullptr) handler_->OnFrame(frame, static_cast<std::int32_t>(length));
  receiveEvent_.Set();
  // The handler may have closed the adapter; its slots are all idle then.
  if (IsOpen()) PostRead(slot);
}

void CAdapter::CancelReadsInFlight() {
  for (auto& slot : slots_) {
    if (slot.offsetHigh >= kIdleSlot) continue;
    if (driver_.CancelPacketRead(handle_, slot) || driver_.LastError() == win32::kSuccess) {
      slot.offsetHigh = kIdleSlot;
    }
  }
}

void CAdapter::SetReceiveHandler(FrameHandler* handler) {
  handler_ = handler;
  receiving_ = true;
  if (driver_.IsWindowsNT()) return;
  CancelReadsInFlight();
}

void CAdapter::CancelReceive() {
  receiving_ = false;
  if (driver_.IsWindowsNT()) return;
  CancelReadsInFlight();
}

bool CAdapter::PumpReceive(std::int32_t milliseconds) {
  // With no adapter open there is nothing to post (every attempt would fail and write its
  // diagnostic line); the wait still lets the time pass.
  if (IsOpen()) {
    for (int slot = 0; slot < kReadSlots; ++slot) {
      if (slots_[static_cast<std::size_t>(slot)].offsetHigh >= kIdleSlot) PostRead(slot);
    }
  }
  const WaitResult result = driver_.WaitForCompletions(receiveEvent_, std::max(milliseconds, 0));
  receiveEvent_.Reset();
  return result == WaitResult::kSignalled;
}

bool CAdapter::SendFrame(const std::uint8_t* frame, std::int32_t length) {
  if (IsOpen() && frame != nullptr && length > 0) {
    driver_.PacketSend(handle_, Bytes(frame, static_cast<std::size_t>(length)));
  }
  return true;
}

const MacAddress& CAdapter::StationAddress() const {
  return stationAddress_;
}

void CAdapter::LinkStartup() {
  ProbeAdapters();
  for (auto& slot : slots_)
    slot.offsetHigh = kIdleSlot;
  receiving_ = false;
}

int CAdapter::entryCount() const {
  return entryCount_;
}
int CAdapter::usableCount() const {
  return usableCount_;
}
int CAdapter::usableEntry(int slot) const {
  return usableEntry_[static_cast<std::size_t>(slot)];
}
const std::string& CAdapter::usableName(int slot) const {
  return usableName_[static_cast<std::size_t>(slot)];
}
const MacAddress& CAdapter::usableMac(int slot) const {
  return usableMac_[static_cast<std::size_t>(slot)];
}
const std::string& CAdapter::entryName(int entry) const {
  return entryName_[static_cast<std::size_t>(entry)];
}
int CAdapter::Descriptor() const {
  return IsOpen() ? driver_.SelectableDescriptor() : -1;
}
OpenFailure CAdapter::LastOpenFailure() const {
  return lastOpenFailure_;
}
bool CAdapter::AllFailedForPermission() const {
  return allFailedForPermission_;
}

}  // namespace kx
