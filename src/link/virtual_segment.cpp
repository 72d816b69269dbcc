#include "link/virtual_segment.h"

#include <algorithm>

namespace kx {
namespace {

constexpr std::string_view kDevicePrefix = "\\Device\\";
constexpr RegistryKey kTheKey = 1;
constexpr std::size_t kAddressSize = 6;

bool Addressed(const MacAddress& mac, bool promiscuous, const std::uint8_t* destination) {
  if (promiscuous) return true;
  const bool broadcast =
      std::all_of(destination, destination + 6, [](std::uint8_t b) { return b == 0xFF; });
  return broadcast || std::equal(mac.begin(), mac.end(), destination);
}

}  // namespace

// --- VirtualAdapter ---

VirtualAdapter::VirtualAdapter(VirtualSegment& segment, int id, std::string name)
    : segment_(segment), id_(id), name_(std::move(name)) {}

MacAddress VirtualAdapter::mac() const {
  return segment_.Mac(id_);
}

RegistryKey VirtualAdapter::OpenAdapterKey(std::string_view path) {
  if (path != kAdapterKeyNt5) {
    lastError_ = win32::kFileNotFound;
    return kNoKey;
  }
  return kTheKey;
}

std::uint32_t VirtualAdapter::EnumAdapterSubkey(RegistryKey key, std::uint32_t index,
                                                MutableBytes name) {
  std::uint32_t code = win32::kSuccess;
  if (key != kTheKey) {
    code = win32::kInvalidHandle;
  } else if (index != 0) {
    code = win32::kNoMoreItems;
  } else {
    code = CopySubkeyName(name_, name);
  }
  if (code != win32::kSuccess) lastError_ = code;
  return code;
}

std::uint32_t VirtualAdapter::GetAdapterRegistryInfo(std::string_view subkey, MutableBytes info) {
  if (subkey != name_ || !WriteAdapterInfo(info, name_, name_)) {
    lastError_ = win32::kFileNotFound;
    return win32::kFileNotFound;
  }
  return win32::kSuccess;
}

AdapterHandle VirtualAdapter::OpenAdapter(std::string_view name) {
  if (name.starts_with(kDevicePrefix)) name.remove_prefix(kDevicePrefix.size());
  if (name != name_) {
    lastError_ = win32::kFileNotFound;
    return kNoAdapter;
  }
  if (open()) {
    lastError_ = win32::kTooManyOpenFiles;
    return kNoAdapter;
  }
  handle_ = nextHandle_++;
  packetFilter_ = 0;
  program_.Clear();
  reads_.Clear();
  return handle_;
}

bool VirtualAdapter::Valid(AdapterHandle handle) {
  if (open() && handle == handle_) return true;
  lastError_ = win32::kInvalidHandle;
  return false;
}

void VirtualAdapter::CloseAdapter(AdapterHandle handle) {
  if (!Valid(handle)) return;
  handle_ = kNoAdapter;
  reads_.Clear();
}

std::uint32_t VirtualAdapter::MakeNdisRequest(AdapterHandle handle, NdisRequest& request) {
  if (!Valid(handle)) return ndis::kStatusFailure;
  const bool query = request.kind == NdisRequest::Kind::kQuery;
  request.bytesWritten = 0;
  request.bytesNeeded = 0;
  const std::uint32_t size = request.oid == ndis::kOid8023CurrentAddress ? 6 : 4;
  if (request.buffer == nullptr || request.length < size) {
    request.bytesNeeded = size;
    return ndis::kStatusInvalidLength;
  }
  switch (request.oid) {
    case ndis::kOidGenMediaInUse:
      if (!query) return ndis::kStatusNotSupported;
      StoreLe32(request.buffer, ndis::kMedium8023);
      break;
    case ndis::kOid8023CurrentAddress: {
      if (!query) return ndis::kStatusNotSupported;
      const MacAddress address = mac();
      std::copy(address.begin(), address.end(), request.buffer);
      break;
    }
    case ndis::kOidGenCurrentPacketFilter:
      if (query) {
        StoreLe32(request.buffer, packetFilter_);
      } else {
        packetFilter_ = LoadLe32(request.buffer);
      }
      break;
    default:
      return ndis::kStatusNotSupported;
  }
  if (query) request.bytesWritten = size;
  return ndis::kStatusSuccess;
}

bool VirtualAdapter::SetBpfProgram(AdapterHandle handle, Bytes program) {
  if (!Valid(handle)) return false;
  if (!program_.Load(program)) {
    lastError_ = win32::kInvalidParameter;
    return false;
  }
  return true;
}

bool VirtualAdapter::PacketReadEx(AdapterHandle handle, Overlapped& overlapped,
                                  std::uint32_t capacity, ReadCompletion& routine) {
  if (!Valid(handle)) return false;
  const std::uint32_t code = reads_.Post(overlapped, capacity, routine);
  if (code == win32::kSuccess) return true;
  lastError_ = code;
  return false;
}

bool VirtualAdapter::CancelPacketRead(AdapterHandle handle, Overlapped& overlapped) {
  if (!Valid(handle)) return false;
  const std::uint32_t code = reads_.Cancel(overlapped);
  if (code == win32::kSuccess) return true;
  lastError_ = code;
  return false;
}

bool VirtualAdapter::PacketSend(AdapterHandle handle, Bytes frame) {
  if (!Valid(handle)) return false;
  segment_.Transmit(id_, frame);
  return true;
}

void VirtualAdapter::Hear(Bytes frame) {
  if (!open() || !PacketFilterAccepts(packetFilter_, mac(), frame.data())) return;
  const std::uint32_t accepted = program_.Run(frame);
  if (accepted == 0) return;
  reads_.Arrive(frame.first(accepted));
}

WaitResult VirtualAdapter::WaitForCompletions(WaitEvent& event, std::int32_t milliseconds) {
  if (reads_.HasCompletion()) {
    reads_.RunCompletions();
    return WaitResult::kIoCompletion;
  }
  if (event.signalled) return WaitResult::kSignalled;
  const TimePoint deadline = segment_.clock().Now() + Millis(std::max(milliseconds, 0));
  while (segment_.RunNextEvent(deadline)) {
    if (reads_.HasCompletion()) {
      reads_.RunCompletions();
      return event.signalled ? WaitResult::kSignalled : WaitResult::kIoCompletion;
    }
  }
  segment_.clock().AdvanceTo(deadline);
  return WaitResult::kTimeout;
}

// --- VirtualSegment ---

VirtualSegment::VirtualSegment(VirtualClock& clock) : clock_(clock) {}

VirtualSegment::~VirtualSegment() = default;

VirtualAdapter& VirtualSegment::AddAdapterStation(std::string name, MacAddress mac) {
  auto station = std::make_unique<Station>();
  station->mac = mac;
  station->adapter.reset(new VirtualAdapter(*this, stationCount(), std::move(name)));
  VirtualAdapter& adapter = *station->adapter;
  stations_.push_back(std::move(station));
  return adapter;
}

int VirtualSegment::AddPeer(MacAddress mac, bool promiscuous, PeerCallback onFrame) {
  auto station = std::make_unique<Station>();
  station->mac = mac;
  station->promiscuous = promiscuous;
  station->onFrame = std::move(onFrame);
  stations_.push_back(std::move(station));
  return stationCount() - 1;
}

void VirtualSegment::SetMuted(int station, bool muted) {
  stations_.at(static_cast<std::size_t>(station))->muted = muted;
}

void VirtualSegment::SetMac(int station, MacAddress mac) {
  stations_.at(static_cast<std::size_t>(station))->mac = mac;
}

MacAddress VirtualSegment::Mac(int station) const {
  return stations_.at(static_cast<std::size_t>(station))->mac;
}

bool VirtualSegment::Later(const Event& a, const Event& b) {
  if (a.at != b.at) return a.at > b.at;
  return a.sequence > b.sequence;
}

void VirtualSegment::Push(Event event) {
  event.sequence = nextSequence_++;
  events_.push_back(std::move(event));
  std::push_heap(events_.begin(), events_.end(), Later);
}

std::uint32_t VirtualSegment::TakeBuffer() {
  if (!freeBuffers_.empty()) {
    const std::uint32_t index = freeBuffers_.back();
    freeBuffers_.pop_back();
    return index;
  }
  buffers_.emplace_back();
  return static_cast<std::uint32_t>(buffers_.size() - 1);
}

void VirtualSegment::Transmit(int fromStation, Bytes frame, Millis delay) {
  const Station& from = *stations_.at(static_cast<std::size_t>(fromStation));
  if (from.muted) return;
  if (recording_) {
    sent_.push_back(SentFrame{clock_.Now(), fromStation, {frame.begin(), frame.end()}});
  }
  if (frame.size() < kAddressSize) return;
  const std::uint32_t buffer = TakeBuffer();
  buffers_[buffer].assign(frame.begin(), frame.end());
  Event event;
  event.at = clock_.Now() + std::max(delay, Millis(0));
  event.from = fromStation;
  event.buffer = buffer;
  event.length = static_cast<std::uint32_t>(frame.size());
  Push(std::move(event));
}

void VirtualSegment::ScheduleAt(TimePoint when, std::function<void()> action) {
  Event event;
  event.at = std::max(when, clock_.Now());
  event.action = std::move(action);
  Push(std::move(event));
}

void VirtualSegment::ScheduleAfter(Millis delay, std::function<void()> action) {
  ScheduleAt(clock_.Now() + delay, std::move(action));
}

bool VirtualSegment::NextEventTime(TimePoint& when) const {
  if (events_.empty()) return false;
  when = events_.front().at;
  return true;
}

bool VirtualSegment::RunNextEvent(TimePoint limit) {
  if (events_.empty() || events_.front().at > limit) return false;
  std::pop_heap(events_.begin(), events_.end(), Later);
  Event event = std::move(events_.back());
  events_.pop_back();
  clock_.AdvanceTo(event.at);
  if (event.action) {
    event.action();
  } else {
    Deliver(event.from, event.buffer, event.length);
  }
  return true;
}

void VirtualSegment::Deliver(int from, std::uint32_t buffer, std::uint32_t length) {
  // The bytes stay put while callbacks add stations or transmit: buffers_ may grow, but a
  // vector's storage moves with it, and this buffer is not free until the end.
  const Bytes frame(buffers_[buffer].data(), length);
  const std::size_t count = stations_.size();  // stations added meanwhile were not there yet
  for (std::size_t i = 0; i < count; ++i) {
    if (static_cast<int>(i) == from) continue;
    Station& station = *stations_[i];
    if (station.muted) continue;
    if (station.adapter) {
      station.adapter->Hear(frame);
    } else if (station.onFrame && Addressed(station.mac, station.promiscuous, frame.data())) {
      station.onFrame(frame);
    }
  }
  freeBuffers_.push_back(buffer);
}

void VirtualSegment::RunFor(Millis duration) {
  RunUntil(clock_.Now() + duration);
}

void VirtualSegment::RunUntil(TimePoint when) {
  while (RunNextEvent(when)) {
  }
  clock_.AdvanceTo(when);
}

}  // namespace kx
