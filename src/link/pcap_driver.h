// PcapDriver: the production PacketDriver, over libpcap.
//
// Family NT, platform version 5. The adapter registry key is kAdapterKeyNt5; its subkeys are the
// usable capture devices in pcap_findalldevs order (loopback, "any" and every device without an
// Ethernet hardware address left out), named by interface name, which is also the description
// text and the instance name. OpenAdapter takes "\Device\<interface>" or the bare interface name:
// pcap_create + snaplen 1600 + immediate mode + (non-)promiscuous + pcap_activate, inbound
// direction only, non-blocking. libpcap errors map to Win32 codes: permission denied 5, no such
// device 2, interface down 21, anything else 31; LastErrorText() keeps libpcap's own message.
// The medium query answers 0 (802.3) for DLT_EN10MB and 1 otherwise; the station address is the
// interface's hardware address (SIOCGIFHWADDR). The NDIS packet filter is applied to each frame's
// destination address; a promiscuous driver delivers every frame the filter program accepts.
// The filter program goes to pcap_setfilter, so the kernel drops other EtherTypes.
//
// Reads are a queue of posted Overlapped records (at most 256); a received frame completes the
// oldest one. Frames are read only inside WaitForCompletions: pcap_dispatch hands each frame's
// bytes, in place in libpcap's receive ring, to the completion routine; nothing is copied or
// allocated per frame. The wait blocks in poll() on the selectable descriptor (no busy waiting).
//
// Network namespaces: every call works in the namespace of the calling thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "link/filter_program.h"
#include "link/packet_driver.h"

struct pcap;
struct pcap_pkthdr;

namespace kx {

struct PcapDriverOptions {
  // Open adapters in promiscuous mode and deliver every frame whatever the NDIS packet filter
  // says (a simulator answering for many MAC addresses on one interface).
  bool promiscuous = false;
  // Size of the kernel capture buffer in bytes; 0 keeps libpcap's default (2 MiB). Management
  // frames are few and small, so the utility's programs ask for much less.
  int bufferBytes = 0;
};

class PcapDriver final : public PacketDriver {
 public:
  static constexpr std::size_t kMaxPosted = 256;

  explicit PcapDriver(PcapDriverOptions options = PcapDriverOptions());
  ~PcapDriver() override;
  PcapDriver(const PcapDriver&) = delete;
  PcapDriver& operator=(const PcapDriver&) = delete;

  bool IsWindowsNT() const override { return true; }
  bool IsWindows95() const override { return false; }
  std::uint32_t OSGetPlatformVersion(std::uint32_t selector) const override;

  RegistryKey OpenAdapterKey(std::string_view path) override;
  std::uint32_t EnumAdapterSubkey(RegistryKey key, std::uint32_t index, MutableBytes name) override;
  void CloseAdapterKey(RegistryKey key) override;
  std::uint32_t GetAdapterRegistryInfo(std::string_view subkey, MutableBytes info) override;

  AdapterHandle OpenAdapter(std::string_view name) override;
  void CloseAdapter(AdapterHandle handle) override;
  std::uint32_t MakeNdisRequest(AdapterHandle handle, NdisRequest& request) override;
  bool SetBpfProgram(AdapterHandle handle, Bytes program) override;
  bool PacketReadEx(AdapterHandle handle, Overlapped& overlapped, std::uint32_t capacity,
                    ReadCompletion& routine) override;
  bool CancelPacketRead(AdapterHandle handle, Overlapped& overlapped) override;
  bool PacketSend(AdapterHandle handle, Bytes frame) override;
  std::uint32_t LastError() const override { return lastError_; }
  WaitResult WaitForCompletions(WaitEvent& event, std::int32_t milliseconds) override;
  int SelectableDescriptor() const override;

  // libpcap's message for the last failure ("" when it had none).
  const std::string& LastErrorText() const { return lastErrorText_; }

  // The Ethernet hardware address of `interface` in the calling thread's network namespace;
  // false when it has none (no such interface, or not Ethernet).
  static bool EthernetAddress(const std::string& interface, MacAddress& address);

 private:
  struct Posted {
    Overlapped* overlapped = nullptr;
    std::uint32_t capacity = 0;
    ReadCompletion* routine = nullptr;
  };

  static void OnPacket(unsigned char* user, const pcap_pkthdr* header, const unsigned char* bytes);
  void Deliver(const pcap_pkthdr& header, const unsigned char* bytes);
  // Reads what is waiting, completing at most as many reads as are posted; returns how many
  // completion routines ran. Sets broken_ when the descriptor reports an error.
  std::size_t Dispatch();
  bool Valid(AdapterHandle handle);
  void Fail(std::uint32_t code, std::string text);
  // Lets `milliseconds` pass without looking at any descriptor.
  static void Sleep(std::int32_t milliseconds);

  PcapDriverOptions options_;
  std::uint32_t lastError_ = 0;
  std::string lastErrorText_;

  RegistryKey key_ = kNoKey;
  std::vector<std::string> devices_;  // the subkeys, as seen when the key was opened

  pcap* pcap_ = nullptr;
  pcap* closing_ = nullptr;  // closed inside a completion routine: freed after the dispatch
  AdapterHandle handle_ = kNoAdapter;
  AdapterHandle nextHandle_ = 1;
  MacAddress station_{};
  bool haveStation_ = false;
  bool ethernet_ = false;
  bool broken_ = false;  // the descriptor reported an error; waits no longer poll it
  std::uint32_t packetFilter_ = 0;
  FilterProgram program_;

  std::array<Posted, kMaxPosted> posted_{};
  std::size_t postedHead_ = 0;
  std::size_t postedCount_ = 0;
  std::size_t completed_ = 0;  // routines run by the current Dispatch
  bool dispatching_ = false;
};

}  // namespace kx
