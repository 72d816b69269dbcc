#include "link/pcap_driver.h"

#include <net/if.h>
#include <net/if_arp.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace kx {
namespace {

constexpr RegistryKey kTheKey = 1;
constexpr std::uint32_t kNotReady = 21;  // ERROR_NOT_READY: the interface is down
constexpr std::string_view kDevicePrefix = "\\Device\\";
constexpr int kSnapLength = static_cast<int>(kReadCapacity);

std::uint32_t Win32OfPcapError(int status) {
  switch (status) {
    case PCAP_ERROR_PERM_DENIED:
    case PCAP_ERROR_PROMISC_PERM_DENIED:
      return win32::kAccessDenied;
    case PCAP_ERROR_NO_SUCH_DEVICE:
      return win32::kFileNotFound;
    case PCAP_ERROR_IFACE_NOT_UP:
      return kNotReady;
    default:
      return win32::kGenFailure;
  }
}

using SteadyTime = std::chrono::steady_clock::time_point;

// Milliseconds left until `deadline`, rounded up so that a wait never ends early.
int MillisUntil(SteadyTime deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<std::int64_t>(ms, 1 << 30));
}

}  // namespace

PcapDriver::PcapDriver(PcapDriverOptions options) : options_(options) {}

PcapDriver::~PcapDriver() {
  if (pcap_ != nullptr) pcap_close(pcap_);
  if (closing_ != nullptr) pcap_close(closing_);
}

std::uint32_t PcapDriver::OSGetPlatformVersion(std::uint32_t) const {
  return 5;
}

bool PcapDriver::EthernetAddress(const std::string& interface, MacAddress& address) {
  ifreq request{};
  if (interface.empty() || interface.size() >= sizeof request.ifr_name) return false;
  std::memcpy(request.ifr_name, interface.data(), interface.size());
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok =
      ioctl(fd, SIOCGIFHWADDR, &request) == 0 && request.ifr_hwaddr.sa_family == ARPHRD_ETHER;
  close(fd);
  if (!ok) return false;
  for (std::size_t i = 0; i < address.size(); ++i) {
    address[i] = static_cast<std::uint8_t>(request.ifr_hwaddr.sa_data[i]);
  }
  return true;
}

void PcapDriver::Fail(std::uint32_t code, std::string text) {
  lastError_ = code;
  lastErrorText_ = std::move(text);
}

RegistryKey PcapDriver::OpenAdapterKey(std::string_view path) {
  if (path != kAdapterKeyNt5) {
    Fail(win32::kFileNotFound, "");
    return kNoKey;
  }
  char error[PCAP_ERRBUF_SIZE] = "";
  pcap_if_t* all = nullptr;
  if (pcap_findalldevs(&all, error) != 0) {
    Fail(win32::kGenFailure, error);
    return kNoKey;
  }
  devices_.clear();
  for (const pcap_if_t* device = all; device != nullptr; device = device->next) {
    if ((device->flags & PCAP_IF_LOOPBACK) != 0) continue;
    const std::string name = device->name;
    if (name == "any") continue;
    MacAddress address{};
    if (!EthernetAddress(name, address)) continue;
    devices_.push_back(name);
  }
  pcap_freealldevs(all);
  key_ = kTheKey;
  return key_;
}

std::uint32_t PcapDriver::EnumAdapterSubkey(RegistryKey key, std::uint32_t index,
                                            MutableBytes name) {
  std::uint32_t code = win32::kSuccess;
  if (key != key_ || key_ == kNoKey) {
    code = win32::kInvalidHandle;
  } else if (index >= devices_.size()) {
    code = win32::kNoMoreItems;
  } else {
    code = CopySubkeyName(devices_[index], name);
  }
  if (code != win32::kSuccess) Fail(code, "");
  return code;
}

void PcapDriver::CloseAdapterKey(RegistryKey key) {
  if (key == key_) key_ = kNoKey;
}

std::uint32_t PcapDriver::GetAdapterRegistryInfo(std::string_view subkey, MutableBytes info) {
  if (std::find(devices_.begin(), devices_.end(), subkey) == devices_.end() ||
      !WriteAdapterInfo(info, subkey, subkey)) {
    Fail(win32::kFileNotFound, "");
    return win32::kFileNotFound;
  }
  return win32::kSuccess;
}

AdapterHandle PcapDriver::OpenAdapter(std::string_view name) {
  if (pcap_ != nullptr) {
    Fail(win32::kTooManyOpenFiles, "an adapter is already open");
    return kNoAdapter;
  }
  if (name.starts_with(kDevicePrefix)) name.remove_prefix(kDevicePrefix.size());
  const std::string device(name);
  char error[PCAP_ERRBUF_SIZE] = "";
  pcap_t* p = pcap_create(device.c_str(), error);
  if (p == nullptr) {
    Fail(win32::kFileNotFound, error);
    return kNoAdapter;
  }
  pcap_set_snaplen(p, kSnapLength);
  pcap_set_promisc(p, options_.promiscuous ? 1 : 0);
  if (options_.bufferBytes > 0) pcap_set_buffer_size(p, options_.bufferBytes);
  // Without immediate mode frames wait in the kernel until a buffer block fills or times out,
  // which would hold every reply back.
  pcap_set_immediate_mode(p, 1);
  const int status = pcap_activate(p);
  if (status < 0) {
    const char* text = pcap_geterr(p);
    Fail(Win32OfPcapError(status), text != nullptr && *text != '\0'
                                       ? std::string(text)
                                       : std::string(pcap_statustostr(status)));
    pcap_close(p);
    return kNoAdapter;
  }
  if (pcap_setnonblock(p, 1, error) != 0) {
    Fail(win32::kGenFailure, error);
    pcap_close(p);
    return kNoAdapter;
  }
  // The adapter hears what arrives, not its own sends.
  pcap_setdirection(p, PCAP_D_IN);
  pcap_ = p;
  handle_ = nextHandle_++;
  if (nextHandle_ < 0) nextHandle_ = 1;
  ethernet_ = pcap_datalink(p) == DLT_EN10MB;
  haveStation_ = EthernetAddress(device, station_);
  broken_ = false;
  packetFilter_ = 0;
  program_.Clear();
  postedHead_ = 0;
  postedCount_ = 0;
  lastError_ = 0;
  lastErrorText_.clear();
  return handle_;
}

bool PcapDriver::Valid(AdapterHandle handle) {
  if (pcap_ != nullptr && handle == handle_) return true;
  Fail(win32::kInvalidHandle, "");
  return false;
}

void PcapDriver::CloseAdapter(AdapterHandle handle) {
  if (!Valid(handle)) return;
  if (dispatching_ && closing_ == nullptr) {
    // Inside pcap_dispatch of this handle: it must outlive the dispatch loop.
    pcap_breakloop(pcap_);
    closing_ = pcap_;
  } else {
    pcap_close(pcap_);
  }
  pcap_ = nullptr;
  handle_ = kNoAdapter;
  postedHead_ = 0;
  postedCount_ = 0;
}

std::uint32_t PcapDriver::MakeNdisRequest(AdapterHandle handle, NdisRequest& request) {
  if (!Valid(handle)) return ndis::kStatusFailure;
  request.bytesWritten = 0;
  request.bytesNeeded = 0;
  const bool query = request.kind == NdisRequest::Kind::kQuery;
  auto needs = [&request](std::uint32_t size) {
    if (request.buffer != nullptr && request.length >= size) return true;
    request.bytesNeeded = size;
    return false;
  };
  switch (request.oid) {
    case ndis::kOidGenMediaInUse:
      if (!query) return ndis::kStatusNotSupported;
      if (!needs(4)) return ndis::kStatusInvalidLength;
      StoreLe32(request.buffer, ethernet_ ? ndis::kMedium8023 : 1);
      request.bytesWritten = 4;
      return ndis::kStatusSuccess;
    case ndis::kOid8023CurrentAddress:
      if (!query) return ndis::kStatusNotSupported;
      if (!haveStation_) return ndis::kStatusFailure;
      if (!needs(6)) return ndis::kStatusInvalidLength;
      std::copy(station_.begin(), station_.end(), request.buffer);
      request.bytesWritten = 6;
      return ndis::kStatusSuccess;
    case ndis::kOidGenCurrentPacketFilter: {
      if (!needs(4)) return ndis::kStatusInvalidLength;
      if (query) {
        StoreLe32(request.buffer, packetFilter_);
        request.bytesWritten = 4;
        return ndis::kStatusSuccess;
      }
      const std::uint32_t filter = LoadLe32(request.buffer);
      // A handle opened without promiscuous mode cannot start hearing other stations' frames.
      if ((filter & ndis::kFilterPromiscuous) != 0 && !options_.promiscuous) {
        return ndis::kStatusNotSupported;
      }
      packetFilter_ = filter;
      return ndis::kStatusSuccess;
    }
    default:
      return ndis::kStatusNotSupported;
  }
}

bool PcapDriver::SetBpfProgram(AdapterHandle handle, Bytes program) {
  if (!Valid(handle)) return false;
  FilterProgram decoded;
  if (!decoded.Load(program)) {
    Fail(win32::kInvalidParameter, "invalid filter program");
    return false;
  }
  bpf_program compiled{};
  compiled.bf_len = decoded.size();
  // pcap_setfilter copies the instructions; it does not modify them.
  compiled.bf_insns = const_cast<bpf_insn*>(decoded.instructions());
  if (pcap_setfilter(pcap_, &compiled) != 0) {
    Fail(win32::kGenFailure, pcap_geterr(pcap_));
    return false;
  }
  program_ = std::move(decoded);
  return true;
}

bool PcapDriver::PacketReadEx(AdapterHandle handle, Overlapped& overlapped, std::uint32_t capacity,
                              ReadCompletion& routine) {
  if (!Valid(handle)) return false;
  if (postedCount_ == kMaxPosted) {
    Fail(win32::kNoSystemResources, "");
    return false;
  }
  posted_[(postedHead_ + postedCount_) % kMaxPosted] = Posted{&overlapped, capacity, &routine};
  ++postedCount_;
  return true;
}

bool PcapDriver::CancelPacketRead(AdapterHandle handle, Overlapped& overlapped) {
  if (!Valid(handle)) return false;
  for (std::size_t i = 0; i < postedCount_; ++i) {
    if (posted_[(postedHead_ + i) % kMaxPosted].overlapped != &overlapped) continue;
    for (std::size_t j = i; j + 1 < postedCount_; ++j) {
      posted_[(postedHead_ + j) % kMaxPosted] = posted_[(postedHead_ + j + 1) % kMaxPosted];
    }
    --postedCount_;
    return true;
  }
  Fail(win32::kNotFound, "");
  return false;
}

bool PcapDriver::PacketSend(AdapterHandle handle, Bytes frame) {
  if (!Valid(handle)) return false;
  if (pcap_inject(pcap_, frame.data(), frame.size()) < 0) {
    Fail(win32::kGenFailure, pcap_geterr(pcap_));
    return false;
  }
  return true;
}

int PcapDriver::SelectableDescriptor() const {
  return pcap_ != nullptr ? pcap_get_selectable_fd(pcap_) : -1;
}

void PcapDriver::OnPacket(unsigned char* user, const pcap_pkthdr* header,
                          const unsigned char* bytes) {
  // libpcap's callback carries the driver as its user pointer.
  auto* self = reinterpret_cast<PcapDriver*>(user);
  self->Deliver(*header, bytes);
}

void PcapDriver::Deliver(const pcap_pkthdr& header, const unsigned char* bytes) {
  if (pcap_ == nullptr || postedCount_ == 0 || header.caplen < 6) return;
  if (!options_.promiscuous && !PacketFilterAccepts(packetFilter_, station_, bytes)) return;
  const Posted read = posted_[postedHead_];
  postedHead_ = (postedHead_ + 1) % kMaxPosted;
  --postedCount_;
  ++completed_;
  if (read.overlapped->event != nullptr) read.overlapped->event->Set();
  read.routine->OnReadCompleted(*read.overlapped, bytes, std::min(header.caplen, read.capacity));
}

std::size_t PcapDriver::Dispatch() {
  if (pcap_ == nullptr || postedCount_ == 0 || broken_ || dispatching_) return 0;
  completed_ = 0;
  dispatching_ = true;
  pcap_t* p = pcap_;
  const int status = pcap_dispatch(p, static_cast<int>(postedCount_), &PcapDriver::OnPacket,
                                   reinterpret_cast<unsigned char*>(this));
  dispatching_ = false;
  const std::size_t ran = completed_;
  completed_ = 0;
  if (closing_ != nullptr) {
    pcap_close(closing_);
    closing_ = nullptr;
  } else if (status == PCAP_ERROR) {
    // The interface went away or down: stop polling a descriptor that stays in error.
    Fail(win32::kGenFailure, pcap_geterr(p));
    broken_ = true;
  }
  return ran;
}

void PcapDriver::Sleep(std::int32_t milliseconds) {
  const SteadyTime deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (int left = MillisUntil(deadline); left > 0; left = MillisUntil(deadline)) {
    poll(nullptr, 0, left);
  }
}

WaitResult PcapDriver::WaitForCompletions(WaitEvent& event, std::int32_t milliseconds) {
  milliseconds = std::max(milliseconds, 0);
  if (dispatching_) {
    // Called from a completion routine: libpcap cannot read re-entrantly; let the time pass.
    Sleep(milliseconds);
    return WaitResult::kTimeout;
  }
  if (Dispatch() != 0) return WaitResult::kIoCompletion;
  if (event.signalled) return WaitResult::kSignalled;
  const SteadyTime deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    const int left = MillisUntil(deadline);
    if (left == 0) return WaitResult::kTimeout;
    // Without a posted read (or a working descriptor) no frame can complete anything: waiting
    // on the descriptor would wake at once for every frame left in the ring.
    if (pcap_ == nullptr || postedCount_ == 0 || broken_) {
      Sleep(left);
      return WaitResult::kTimeout;
    }
    pollfd fd{};
    fd.fd = pcap_get_selectable_fd(pcap_);
    fd.events = POLLIN;
    const int ready = poll(&fd, 1, left);
    if (ready < 0) {
      if (errno == EINTR) continue;
      Fail(win32::kGenFailure, std::strerror(errno));
      broken_ = true;
      continue;
    }
    if (ready == 0) return WaitResult::kTimeout;
    if (Dispatch() != 0) {
      return event.signalled ? WaitResult::kSignalled : WaitResult::kIoCompletion;
    }
    // Woken by frames for no read of ours (another station's, or cut short): wait on. A
    // descriptor in error marks the driver broken inside Dispatch, so this cannot spin.
    if ((fd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) broken_ = true;
  }
}

}  // namespace kx
