// FrameCapture: a FrameTap that writes every frame into a capture file in the classic pcap
// format (link type Ethernet), through libpcap's dump functions, so that packet analysers and
// tcpdump read it.
//
// The file is created, or emptied when it is a regular file of the user's own, readable and
// writable by its owner only: a capture holds whatever went over the wire, the password of a
// connect request included. A symbolic link at the name is never followed, and anything but a
// regular file of the user's (a link, a FIFO, a device, someone else's file) is refused before
// anything in it changes; the open never waits (a FIFO without a reader). Every frame is flushed
// to the file as it is written, so a program that is killed leaves a readable capture of
// everything up to that moment. Frames carry the wall-clock time at which they were tapped.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "common/file_io.h"
#include "link/frame_tap.h"

struct pcap;
struct pcap_dumper;

namespace kx {

// Why a capture file could not be made.
struct CaptureError {
  enum class Reason {
    kNone,
    kSymlink,     // the name is a symbolic link
    kNotRegular,  // the name holds a FIFO, device, folder or socket (`kind`)
    kNotOwner,    // a regular file of another user
    kSystem,      // a call failed: `number` is its errno
    kLibpcap,     // libpcap could not start the file: `detail` is its text
  };
  Reason reason = Reason::kNone;
  int number = 0;
  FileKind kind = FileKind::kNone;
  std::string detail;
};

// The reason in a few English words with what to do, for the programs' messages
// ("it is a symbolic link; name the file itself, ...").
std::string DescribeCaptureError(const CaptureError& error);

class FrameCapture final : public FrameTap {
 public:
  // Creates the capture file at `path`; nullptr with `error` set when it cannot be created or the
  // name holds something that must not be emptied (see above).
  static std::unique_ptr<FrameCapture> Create(const std::string& path, CaptureError& error);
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
