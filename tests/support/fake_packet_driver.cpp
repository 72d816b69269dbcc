#include "support/fake_packet_driver.h"

#include <algorithm>

namespace kx {
namespace {

constexpr RegistryKey kTheKey = 7;
constexpr std::string_view kDevicePrefix = "\\Device\\";

}  // namespace

FakePacketDriver::FakePacketDriver(VirtualClock& clock, Family family,
                                   std::uint32_t platformVersion)
    : clock_(clock), family_(family), version_(platformVersion) {}

FakeAdapterEntry& FakePacketDriver::AddAdapter(FakeAdapterEntry entry) {
  if (entry.description.empty()) entry.description = entry.subkey;
  if (entry.instance.empty()) entry.instance = entry.subkey;
  adapters_.push_back(std::move(entry));
  return adapters_.back();
}

void FakePacketDriver::FailNextPosts(std::vector<std::uint32_t> codes) {
  postFailures_.assign(codes.begin(), codes.end());
}

void FakePacketDriver::ForceNextCancels(std::vector<std::pair<bool, std::uint32_t>> results) {
  cancelResults_.assign(results.begin(), results.end());
}

void FakePacketDriver::Arrive(Bytes frame) {
  Hear(frame);
}

void FakePacketDriver::ArriveAfter(Millis delay, Bytes frame) {
  Scheduled item{clock_.Now() + delay, {frame.begin(), frame.end()}};
  const auto at = std::upper_bound(scheduled_.begin(), scheduled_.end(), item.at,
                                   [](const TimePoint& t, const Scheduled& s) { return t < s.at; });
  scheduled_.insert(at, std::move(item));
}

std::uint32_t FakePacketDriver::OSGetPlatformVersion(std::uint32_t selector) const {
  return selector == 2 ? version_ : 0;
}

std::string_view FakePacketDriver::ExpectedKey() const {
  if (family_ == Family::k95) return kAdapterKey95;
  return version_ >= 5 ? kAdapterKeyNt5 : kAdapterKeyNt4;
}

RegistryKey FakePacketDriver::OpenAdapterKey(std::string_view path) {
  if (!keyPresent_ || path != ExpectedKey()) {
    lastError_ = win32::kFileNotFound;
    return kNoKey;
  }
  keyOpen_ = true;
  return kTheKey;
}

std::uint32_t FakePacketDriver::EnumAdapterSubkey(RegistryKey key, std::uint32_t index,
                                                  MutableBytes name) {
  std::uint32_t code = win32::kSuccess;
  if (key != kTheKey || !keyOpen_) {
    code = win32::kInvalidHandle;
  } else if (index >= adapters_.size()) {
    code = win32::kNoMoreItems;
  } else {
    code = CopySubkeyName(adapters_[index].subkey, name);
  }
  if (code != win32::kSuccess) lastError_ = code;
  return code;
}

void FakePacketDriver::CloseAdapterKey(RegistryKey key) {
  if (key == kTheKey) keyOpen_ = false;
}

std::uint32_t FakePacketDriver::GetAdapterRegistryInfo(std::string_view subkey, MutableBytes info) {
  for (const auto& entry : adapters_) {
    if (entry.subkey != subkey) continue;
    if (!entry.isAdapter) break;
    WriteAdapterInfo(info, entry.description, entry.instance);
    return win32::kSuccess;
  }
  return win32::kFileNotFound;
}

AdapterHandle FakePacketDriver::OpenAdapter(std::string_view name) {
  openNames_.emplace_back(name);
  if (open()) {
    lastError_ = win32::kTooManyOpenFiles;
    return kNoAdapter;
  }
  for (std::size_t i = 0; i < adapters_.size(); ++i) {
    FakeAdapterEntry& entry = adapters_[i];
    const bool matches =
        family_ == Family::kNT
            ? name.starts_with(kDevicePrefix) && name.substr(kDevicePrefix.size()) == entry.instance
            : name == entry.subkey;
    if (!matches) continue;
    const auto attempt = static_cast<std::size_t>(entry.openAttempts++);
    if (attempt < entry.openErrors.size()) {
      lastError_ = entry.openErrors[attempt];
      return kNoAdapter;
    }
    if (entry.alwaysFailWith) {
      lastError_ = *entry.alwaysFailWith;
      return kNoAdapter;
    }
    openIndex_ = i;
    handle_ = nextHandle_++;
    packetFilter_ = 0;
    filter_.Clear();
    reads_.Clear();
    return handle_;
  }
  lastError_ = win32::kFileNotFound;
  return kNoAdapter;
}

bool FakePacketDriver::Valid(AdapterHandle handle) {
  if (open() && handle == handle_) return true;
  lastError_ = win32::kInvalidHandle;
  return false;
}

void FakePacketDriver::CloseAdapter(AdapterHandle handle) {
  if (!Valid(handle)) return;
  ++closeCalls_;
  openIndex_.reset();
  handle_ = kNoAdapter;
  reads_.Clear();
}

std::uint32_t FakePacketDriver::MakeNdisRequest(AdapterHandle handle, NdisRequest& request) {
  NdisCall call{request.kind, request.oid, {}};
  if (request.kind == NdisRequest::Kind::kSet && request.buffer != nullptr) {
    call.value.assign(request.buffer, request.buffer + request.length);
  }
  ndisCalls_.push_back(std::move(call));
  if (!Valid(handle)) return ndis::kStatusFailure;
  const FakeAdapterEntry& entry = adapters_[*openIndex_];
  const bool query = request.kind == NdisRequest::Kind::kQuery;
  switch (request.oid) {
    case ndis::kOidGenMediaInUse:
      if (!query || request.length < 4) return ndis::kStatusInvalidLength;
      if (entry.mediumQueryFails) return ndis::kStatusFailure;
      StoreLe32(request.buffer, entry.medium);
      return ndis::kStatusSuccess;
    case ndis::kOid8023CurrentAddress:
      if (!query || request.length < 6) return ndis::kStatusInvalidLength;
      if (!entry.address) return ndis::kStatusFailure;
      std::copy(entry.address->begin(), entry.address->end(), request.buffer);
      return ndis::kStatusSuccess;
    case ndis::kOidGenCurrentPacketFilter:
      if (query || request.length < 4) return ndis::kStatusInvalidLength;
      packetFilter_ = LoadLe32(request.buffer);
      return ndis::kStatusSuccess;
    default:
      return ndis::kStatusNotSupported;
  }
}

bool FakePacketDriver::SetBpfProgram(AdapterHandle handle, Bytes program) {
  program_.assign(program.begin(), program.end());
  if (!Valid(handle)) return false;
  return filter_.Load(program);
}

bool FakePacketDriver::PacketReadEx(AdapterHandle handle, Overlapped& overlapped,
                                    std::uint32_t capacity, ReadCompletion& routine) {
  ++postCalls_;
  if (!Valid(handle)) return false;
  if (!postFailures_.empty()) {
    const std::uint32_t code = postFailures_.front();
    postFailures_.pop_front();
    lastError_ = code;
    if (code != win32::kIoPending) return false;
    reads_.Post(overlapped, capacity, routine);
    return false;
  }
  const std::uint32_t code = reads_.Post(overlapped, capacity, routine);
  if (code == win32::kSuccess) return true;
  lastError_ = code;
  return false;
}

bool FakePacketDriver::CancelPacketRead(AdapterHandle handle, Overlapped& overlapped) {
  ++cancelCalls_;
  if (!Valid(handle)) return false;
  if (!cancelResults_.empty()) {
    const auto [ok, code] = cancelResults_.front();
    cancelResults_.pop_front();
    if (ok || code == win32::kSuccess) reads_.Cancel(overlapped);  // "no error": not in flight
    lastError_ = code;
    return ok;
  }
  const std::uint32_t code = reads_.Cancel(overlapped);
  if (code == win32::kSuccess) return true;
  lastError_ = code;
  return false;
}

bool FakePacketDriver::PacketSend(AdapterHandle handle, Bytes frame) {
  if (!Valid(handle)) return false;
  sent_.emplace_back(frame.begin(), frame.end());
  return true;
}

void FakePacketDriver::Hear(Bytes frame) {
  if (!open() || frame.size() < 6) return;
  const MacAddress station = adapters_[*openIndex_].address.value_or(MacAddress{});
  if (!PacketFilterAccepts(packetFilter_, station, frame.data())) return;
  const std::uint32_t accepted = filter_.Run(frame);
  if (accepted != 0) reads_.Arrive(frame.first(accepted));
}

WaitResult FakePacketDriver::WaitForCompletions(WaitEvent& event, std::int32_t milliseconds) {
  if (reads_.HasCompletion()) {
    reads_.RunCompletions();
    return WaitResult::kIoCompletion;
  }
  if (event.signalled) return WaitResult::kSignalled;
  const TimePoint deadline = clock_.Now() + Millis(std::max(milliseconds, 0));
  while (!scheduled_.empty() && scheduled_.front().at <= deadline) {
    const Scheduled item = std::move(scheduled_.front());
    scheduled_.erase(scheduled_.begin());
    clock_.AdvanceTo(item.at);
    Hear(item.frame);
    if (reads_.HasCompletion()) {
      reads_.RunCompletions();
      return event.signalled ? WaitResult::kSignalled : WaitResult::kIoCompletion;
    }
  }
  clock_.AdvanceTo(deadline);
  return WaitResult::kTimeout;
}

}  // namespace kx
