#include "link/frame_capture.h"

#include <fcntl.h>
#include <pcap/pcap.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace kx {
namespace {

// Longer than any frame the drivers hand on, so no frame is cut short in the file.
constexpr int kCaptureSnapLength = 65535;

}  // namespace

std::unique_ptr<FrameCapture> FrameCapture::Create(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  // A file that existed keeps its mode under O_CREAT: make it private too. Devices and pipes
  // are left as they are.
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::fchmod(fd, 0600) != 0) {
    error = std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    error = std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  pcap_t* dead = pcap_open_dead(DLT_EN10MB, kCaptureSnapLength);
  if (dead == nullptr) {
    error = "libpcap could not start a capture file";
    std::fclose(file);
    return nullptr;
  }
  pcap_dumper_t* dumper = pcap_dump_fopen(dead, file);
  if (dumper == nullptr) {
    error = pcap_geterr(dead);
    pcap_close(dead);
    std::fclose(file);
    return nullptr;
  }
  if (pcap_dump_flush(dumper) != 0) {
    error = std::strerror(errno);
    pcap_dump_close(dumper);
    pcap_close(dead);
    return nullptr;
  }
  return std::unique_ptr<FrameCapture>(new FrameCapture(dead, dumper));
}

FrameCapture::~FrameCapture() {
  pcap_dump_close(dumper_);  // closes the file too
  pcap_close(dead_);
}

void FrameCapture::OnFrame(Bytes frame, FrameDirection) {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
  Write(frame, micros / 1'000'000, static_cast<std::int32_t>(micros % 1'000'000));
}

void FrameCapture::Write(Bytes frame, std::int64_t seconds, std::int32_t microseconds) {
  pcap_pkthdr header{};
  header.ts.tv_sec = static_cast<time_t>(seconds);
  header.ts.tv_usec = static_cast<suseconds_t>(microseconds);
  header.caplen = static_cast<bpf_u_int32>(frame.size());
  header.len = header.caplen;
  // libpcap's dump callback takes the dumper as its user pointer.
  pcap_dump(reinterpret_cast<unsigned char*>(dumper_), &header, frame.data());
  pcap_dump_flush(dumper_);
}

}  // namespace kx
