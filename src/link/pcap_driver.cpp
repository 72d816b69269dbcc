#include "link/pcap_driver.h"

#include <linux/if_packet.h>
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

#include "link/filter_program.h"

namespace kx {
namespace {

constexpr int kSnapLength = static_cast<int>(kFrameCapacity);

OpenError ErrorOfStatus(int status) {
  switch (status) {
    case PCAP_ERROR_PERM_DENIED:
    case PCAP_ERROR_PROMISC_PERM_DENIED:
      return OpenError::kPermissionDenied;
    case PCAP_ERROR_NO_SUCH_DEVICE:
      return OpenError::kNoSuchDevice;
    default:
      return OpenError::kOther;
  }
}

// The hardware address family of `interface`: -1 when it is no network interface here.
int HardwareAddress(const std::string& interface, MacAddress& address) {
  ifreq request{};
  if (interface.empty() || interface.size() >= sizeof request.ifr_name) return -1;
  std::memcpy(request.ifr_name, interface.data(), interface.size());
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const bool ok = ioctl(fd, SIOCGIFHWADDR, &request) == 0;
  close(fd);
  if (!ok) return -1;
  for (std::size_t i = 0; i < address.size(); ++i) {
    address[i] = static_cast<std::uint8_t>(request.ifr_hwaddr.sa_data[i]);
  }
  return request.ifr_hwaddr.sa_family;
}

// libpcap drops our own sends only after the kernel has copied each into the capture ring and
// woken the reader; asking the kernel not to hand them over at all saves that on every request.
// Older kernels refuse the option, and libpcap's own check still applies then.
void IgnoreOwnSends(int fd) {
#ifdef PACKET_IGNORE_OUTGOING
  const int on = 1;
  if (fd >= 0) (void)setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &on, sizeof on);
#else
  (void)fd;
#endif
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
  DropKept();
}

void PcapDriver::Keep(pcap* handle) {
  DropKept();
  kept_ = {handle, name_, index_};
}

void PcapDriver::DropKept() {
  if (kept_.handle != nullptr) pcap_close(kept_.handle);
  kept_ = {};
}

pcap* PcapDriver::Reclaim(const std::string& name) {
  if (kept_.handle == nullptr) return nullptr;
  pcap* p = kept_.handle;
  if (kept_.name != name || if_nametoindex(name.c_str()) != kept_.index) {
    DropKept();
    return nullptr;
  }
  // What arrived while it was closed is not for this opening. Non-blocking: each dispatch hands
  // on what waits and returns 0 once the ring is empty.
  const auto discard = [](unsigned char*, const pcap_pkthdr*, const unsigned char*) {};
  for (int status = 1; status > 0;) {
    status = pcap_dispatch(p, -1, discard, nullptr);
    if (status < 0) {
      DropKept();  // the interface went down or away: open it afresh
      return nullptr;
    }
  }
  kept_ = {};
  return p;
}

bool PcapDriver::EthernetAddress(const std::string& interface, MacAddress& address) {
  return HardwareAddress(interface, address) == ARPHRD_ETHER;
}

std::vector<InterfaceInfo> PcapDriver::ListInterfaces() {
  std::vector<InterfaceInfo> list;
  char error[PCAP_ERRBUF_SIZE] = "";
  pcap_if_t* all = nullptr;
  if (pcap_findalldevs(&all, error) != 0) {
    Fail(error);
    return list;
  }
  for (const pcap_if_t* device = all; device != nullptr; device = device->next) {
    if ((device->flags & PCAP_IF_LOOPBACK) != 0) continue;
    InterfaceInfo info;
    info.name = device->name;
    if (info.name == "any") continue;
    // Capture sources that are not network interfaces here (monitors, netfilter logs) have no
    // hardware address at all.
    const int family = HardwareAddress(info.name, info.address);
    if (family < 0) continue;
    info.ethernet = family == ARPHRD_ETHER;
    info.up = (device->flags & PCAP_IF_UP) != 0;
    info.carrier = (device->flags & PCAP_IF_RUNNING) != 0;
    list.push_back(std::move(info));
  }
  pcap_freealldevs(all);
  return list;
}

OpenResult PcapDriver::Open(const std::string& name) {
  OpenResult result;
  if (pcap_ != nullptr) {
    result.error = OpenError::kOther;
    result.text = "an interface is open already";
    Fail(result.text);
    return result;
  }
  if (pcap_t* kept = Reclaim(name)) {
    pcap_ = kept;
    broken_ = false;
    // What the ring lost while it was closed is not this opening's.
    dropsAtOpen_ = KernelDrops(kept).value_or(0);
    dropped_ = 0;
    result.hasAddress = EthernetAddress(name, result.address);
    result.ethernet = pcap_datalink(kept) == DLT_EN10MB && result.hasAddress;
    station_ = result.address;
    lastErrorText_.clear();
    return result;
  }
  DropKept();
  char error[PCAP_ERRBUF_SIZE] = "";
  pcap_t* p = pcap_create(name.c_str(), error);
  if (p == nullptr) {
    result.error = OpenError::kNoSuchDevice;
    result.text = error;
    Fail(result.text);
    return result;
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
    result.error = ErrorOfStatus(status);
    result.text = text != nullptr && *text != '\0' ? std::string(text)
                                                   : std::string(pcap_statustostr(status));
    Fail(result.text);
    pcap_close(p);
    return result;
  }
  if (pcap_setnonblock(p, 1, error) != 0) {
    result.error = OpenError::kOther;
    result.text = error;
    Fail(result.text);
    pcap_close(p);
    return result;
  }
  // The interface hears what arrives, not its own sends.
  pcap_setdirection(p, PCAP_D_IN);
  IgnoreOwnSends(pcap_fileno(p));
  pcap_ = p;
  name_ = name;
  index_ = if_nametoindex(name.c_str());
  broken_ = false;
  dropsAtOpen_ = KernelDrops(p).value_or(0);
  dropped_ = 0;
  result.hasAddress = EthernetAddress(name, result.address);
  result.ethernet = pcap_datalink(p) == DLT_EN10MB && result.hasAddress;
  station_ = result.address;
  lastErrorText_.clear();
  return result;
}

void PcapDriver::Close() {
  if (pcap_ == nullptr) return;
  if (sink_ != nullptr && closing_ == nullptr) {
    // Inside pcap_dispatch of this handle: it must outlive the dispatch loop.
    pcap_breakloop(pcap_);
    closing_ = pcap_;
  } else {
    Keep(pcap_);
  }
  pcap_ = nullptr;
}

bool PcapDriver::SetFilter(Bytes program) {
  if (pcap_ == nullptr) return false;
  FilterProgram decoded;
  if (!decoded.Load(program)) {
    Fail("invalid filter program");
    return false;
  }
  bpf_program compiled{};
  compiled.bf_len = decoded.size();
  // pcap_setfilter copies the instructions; it does not modify them.
  compiled.bf_insns = const_cast<bpf_insn*>(decoded.instructions());
  if (pcap_setfilter(pcap_, &compiled) != 0) {
    Fail(pcap_geterr(pcap_));
    return false;
  }
  return true;
}

bool PcapDriver::Send(Bytes frame) {
  if (pcap_ == nullptr) return false;
  if (pcap_inject(pcap_, frame.data(), frame.size()) < 0) {
    Fail(pcap_geterr(pcap_));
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
  if (pcap_ == nullptr || header.caplen < 6) return;
  if (!options_.promiscuous && !AddressedTo(station_, bytes)) return;
  ++delivered_;
  sink_->OnFrame(Bytes(bytes, std::min(header.caplen, kFrameCapacity)));
}

std::size_t PcapDriver::Dispatch(FrameSink& sink) {
  if (pcap_ == nullptr || broken_) return 0;
  sink_ = &sink;
  delivered_ = 0;
  pcap_t* p = pcap_;
  const int status =
      pcap_dispatch(p, -1, &PcapDriver::OnPacket, reinterpret_cast<unsigned char*>(this));
  sink_ = nullptr;
  if (closing_ != nullptr) {
    // Kept unless the sink opened another interface meanwhile.
    if (pcap_ == nullptr) {
      Keep(closing_);
    } else {
      pcap_close(closing_);
    }
    closing_ = nullptr;
  } else if (status == PCAP_ERROR) {
    // The interface went away or down: stop polling a descriptor that stays in error.
    Fail(pcap_geterr(p));
    broken_ = true;
  }
  return delivered_;
}

std::optional<std::uint32_t> PcapDriver::KernelDrops(pcap* handle) {
  pcap_stat stats{};
  if (pcap_stats(handle, &stats) != 0) return std::nullopt;
  return stats.ps_drop;
}

std::uint64_t PcapDriver::DroppedFrames() const {
  if (pcap_ == nullptr) return 0;
  // Modulo 2^32, so a counter that wrapped since the open still counts right.
  if (const std::optional<std::uint32_t> drops = KernelDrops(pcap_)) {
    dropped_ = static_cast<std::uint32_t>(*drops - dropsAtOpen_);
  }
  return dropped_;
}

void PcapDriver::Sleep(std::int32_t milliseconds) {
  const SteadyTime deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (int left = MillisUntil(deadline); left > 0; left = MillisUntil(deadline)) {
    poll(nullptr, 0, left);
  }
}

PumpResult PcapDriver::Pump(FrameSink& sink, std::int32_t milliseconds) {
  milliseconds = std::max(milliseconds, 0);
  if (sink_ != nullptr) {
    // Called from a sink: libpcap cannot read re-entrantly; let the time pass.
    Sleep(milliseconds);
    return PumpResult::kTimeout;
  }
  if (Dispatch(sink) != 0) return PumpResult::kWaiting;
  const SteadyTime deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    const int left = MillisUntil(deadline);
    if (left == 0) return PumpResult::kTimeout;
    if (pcap_ == nullptr || broken_) {
      Sleep(left);
      return PumpResult::kTimeout;
    }
    pollfd fd{};
    fd.fd = pcap_get_selectable_fd(pcap_);
    fd.events = POLLIN;
    const int ready = poll(&fd, 1, left);
    if (ready < 0) {
      if (errno == EINTR) continue;
      Fail(std::strerror(errno));
      broken_ = true;
      continue;
    }
    if (ready == 0) return PumpResult::kTimeout;
    if (Dispatch(sink) != 0) return PumpResult::kArrived;
    // Woken by frames for nobody here (another station's, or cut short): wait on. A descriptor
    // in error marks the driver broken inside Dispatch, so this cannot spin.
    if ((fd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) broken_ = true;
  }
}

}  // namespace kx
