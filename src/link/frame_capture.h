// FrameCapture: a FrameTap that writes every frame into a capture file in the classic pcap
// format (link type Ethernet), through libpcap's dump functions, so that packet analysers and
// tcpdump read it.
//
// The file is created, or emptied when it exists, readable and writable by its owner only: a
// capture holds whatever went over the wire, the password of a connect request included. Every
// frame is flushed to the file as it is written, so a program that is killed leaves a readable
// capture of everything up to that moment. Frames carry the wall-clock time at which they were
// tapped.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "link/frame_tap.h"

struct pcap;
struct pcap_dumper;

namespace kx {

class FrameCapture final : public FrameTap {
 public:
  // Creates the capture file at `path`; nullptr with `error` set to the system's reason when it
  // cannot be created.
  static std::unique_ptr<FrameCapture> Create(const std::string& path, std::string& error);
  ~FrameCapture();
  FrameCapture(const FrameCapture&) = delete;
  FrameCapture& operator=(const FrameCapture&) = delete;

  // Writes `frame` with the current wall-clock time.
  void OnFrame(Bytes frame, FrameDirection direction) override;
  // Writes `frame` with the given time (seconds and microseconds since 1970).
  void Write(Bytes frame, std::int64_t seconds, std::int32_t microseconds);

 private:
  FrameCapture(pcap* dead, pcap_dumper* dumper) : dead_(dead), dumper_(dumper) {}

  pcap* dead_;
  pcap_dumper* dumper_;
};

}  // namespace kx
