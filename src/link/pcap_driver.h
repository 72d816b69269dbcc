// PcapDriver: the production PacketDriver, over libpcap.
//
// ListInterfaces gives the capture devices in pcap_findalldevs order that are network
// interfaces of this namespace, loopback and "any" left out; an interface is Ethernet when its
// hardware address is (SIOCGIFHWADDR). Open is pcap_create + snaplen 1600 + immediate mode +
// (non-)promiscuous + pcap_activate, inbound direction only, non-blocking; libpcap's failures
// map to permission denied, no such device, or other with libpcap's own message. The filter
// program goes to pcap_setfilter, so the kernel drops other EtherTypes. A driver that is not
// promiscuous hands on only frames addressed to the interface and broadcast frames.
//
// Close keeps the handle of the interface it closes (one, the last) instead of tearing it down:
// the kernel waits for a network-wide quiet period (an RCU grace period, ~10 ms) both to set up
// and to take down a capture ring, so a program that opens the same interface again and again
// (the probe, the discovery, the login of kx520ctl; every discovery of the window) would spend
// most of its time there. Nothing of a kept handle is visible: its descriptor is not offered,
// and Open of the same interface first throws away every frame that came meanwhile, so a reopen
// behaves as a fresh one. Open of another interface, and the destructor, really close it. An
// interface that went away or was replaced (another index under the same name) is opened afresh.
//
// Frames are read only inside Pump: pcap_dispatch hands each frame's bytes, in place in
// libpcap's receive ring, to the sink; nothing is copied or allocated per frame. The wait blocks
// in poll() on the selectable descriptor (no busy waiting). Frames that found the ring full are
// counted by the kernel (pcap_stats); DroppedFrames counts from the Open, kept handle or not.
//
// Network namespaces: every call works in the namespace of the calling thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/packet_driver.h"

struct pcap;
struct pcap_pkthdr;

namespace kx {

// The capture ring that holds every discovery answer of a full segment while the program does
// not get the CPU: up to 1024 bridges each answer the two requests of a wait, and a frame takes
// a slot of 2 KiB (the snap length and the ring's header, two slots to a 4 KiB block); twice
// that, for room to spare.
inline constexpr int kSegmentCaptureBytes = 2 * (1024 * 2 * 2048);

struct PcapDriverOptions {
  // Open interfaces in promiscuous mode and hand on every frame the filter program accepts,
  // whatever its destination (a simulator answering for many MAC addresses on one interface).
  bool promiscuous = false;
  // Size of the kernel capture buffer in bytes; 0 keeps libpcap's default (2 MiB). Discovery
  // needs room for a whole segment's answers at once; the simulator and the benchmarks, which
  // never take a burst that large, ask for less.
  int bufferBytes = kSegmentCaptureBytes;
};

class PcapDriver final : public PacketDriver {
 public:
  explicit PcapDriver(PcapDriverOptions options = PcapDriverOptions());
  ~PcapDriver() override;
  PcapDriver(const PcapDriver&) = delete;
  PcapDriver& operator=(const PcapDriver&) = delete;

  std::vector<InterfaceInfo> ListInterfaces() override;
  OpenResult Open(const std::string& name) override;
  void Close() override;
  bool SetFilter(Bytes program) override;
  bool Send(Bytes frame) override;
  int SelectableDescriptor() const override;
  PumpResult Pump(FrameSink& sink, std::int32_t milliseconds) override;
  std::uint64_t DroppedFrames() const override;

  // libpcap's message for the last failure ("" when it had none).
  const std::string& LastErrorText() const { return lastErrorText_; }

  // The Ethernet hardware address of `interface` in the calling thread's network namespace;
  // false when it has none (no such interface, or not Ethernet).
  static bool EthernetAddress(const std::string& interface, MacAddress& address);

 private:
  static void OnPacket(unsigned char* user, const pcap_pkthdr* header, const unsigned char* bytes);
  void Deliver(const pcap_pkthdr& header, const unsigned char* bytes);
  // Hands on what is waiting; returns how many frames reached the sink. Marks the driver broken
  // when the descriptor reports an error.
  std::size_t Dispatch(FrameSink& sink);
  void Fail(std::string text) { lastErrorText_ = std::move(text); }
  // Lets `milliseconds` pass without looking at any descriptor.
  static void Sleep(std::int32_t milliseconds);
  // The kernel's count of frames the handle's ring had no room for, since it was activated
  // (libpcap's counter, which wraps at 2^32); none when libpcap cannot tell.
  static std::optional<std::uint32_t> KernelDrops(pcap* handle);

  // The kept handle: reopened when Open names its interface again.
  struct Kept {
    pcap* handle = nullptr;
    std::string name;
    unsigned index = 0;  // the interface index it was opened on
  };
  // Keeps `handle` of the open interface (really closing the one kept before).
  void Keep(pcap* handle);
  // Really closes the kept handle, if any.
  void DropKept();
  // The kept handle of `name` with every frame it holds thrown away, ready to use; nullptr (and
  // nothing kept any more) when there is none or it no longer serves that interface.
  pcap* Reclaim(const std::string& name);

  PcapDriverOptions options_;
  std::string lastErrorText_;

  std::string name_;    // of the open interface
  unsigned index_ = 0;  // its interface index
  Kept kept_;
  pcap* pcap_ = nullptr;
  pcap* closing_ = nullptr;  // closed inside a sink: freed after the dispatch
  MacAddress station_{};
  std::uint32_t dropsAtOpen_ = 0;      // KernelDrops when the open interface was opened
  mutable std::uint64_t dropped_ = 0;  // the last DroppedFrames, kept when libpcap cannot tell
  bool broken_ = false;                // the descriptor reported an error; pumps no longer poll it

  FrameSink* sink_ = nullptr;  // the sink of the running dispatch
  std::size_t delivered_ = 0;  // frames it handed on
};

}  // namespace kx
