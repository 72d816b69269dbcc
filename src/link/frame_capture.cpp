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

std::string DescribeCaptureError(const CaptureError& error) {
  using Reason = CaptureError::Reason;
  switch (error.reason) {
    case Reason::kNone:
      return "no error";
    case Reason::kSymlink:
      return "it is a symbolic link, which is never followed; name a new file or a regular file "
             "of yours";
    case Reason::kNotRegular:
      return "it is " + std::string(DescribeFileKind(error.kind)) +
             ", not a regular file; name a new file or a regular file of yours";
    case Reason::kNotOwner:
      return "it belongs to another user and is left as it is; name a new file or a file of "
             "yours";
    case Reason::kSystem:
      return std::string(std::strerror(error.number)) +
             "; name a file in a folder you can write to";
    case Reason::kLibpcap:
      break;
  }
  return error.detail + "; name another file";
}

std::unique_ptr<FrameCapture> FrameCapture::Create(const std::string& path, CaptureError& error) {
  using Reason = CaptureError::Reason;
  const auto fail = [&](Reason reason, int number = 0, FileKind kind = FileKind::kNone) {
    error = {reason, number, kind, {}};
    return nullptr;
  };
  // Looked at first, so that a FIFO or a device is not even opened.
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    const FileKind kind = KindOfMode(info.st_mode);
    if (kind == FileKind::kSymlink) return fail(Reason::kSymlink);
    if (kind != FileKind::kRegular) return fail(Reason::kNotRegular, 0, kind);
  } else if (errno != ENOENT) {
    return fail(Reason::kSystem, errno);
  }
  // No O_TRUNC: nothing changes before the checks on what was opened. O_NOFOLLOW refuses a link
  // planted since the look, O_NONBLOCK a FIFO (ENXIO without a reader, else refused below).
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    if (errno == ELOOP) return fail(Reason::kSymlink);
    if (errno == ENXIO) return fail(Reason::kNotRegular, 0, FileKind::kPipe);
    return fail(Reason::kSystem, errno);
  }
  const auto refuse = [&](Reason reason, int number = 0, FileKind kind = FileKind::kNone) {
    ::close(fd);
    return fail(reason, number, kind);
  };
  if (::fstat(fd, &info) != 0) return refuse(Reason::kSystem, errno);
  if (!S_ISREG(info.st_mode)) return refuse(Reason::kNotRegular, 0, KindOfMode(info.st_mode));
  if (info.st_uid != ::geteuid()) return refuse(Reason::kNotOwner);
  // A file that existed keeps its mode under O_CREAT: make it private too, then empty it.
  if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, 0) != 0) return refuse(Reason::kSystem, errno);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return refuse(Reason::kSystem, errno);
  }
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) return refuse(Reason::kSystem, errno);
  pcap_t* dead = pcap_open_dead(DLT_EN10MB, kCaptureSnapLength);
  if (dead == nullptr) {
    error = {Reason::kLibpcap, 0, FileKind::kRegular, "libpcap could not start a capture file"};
    std::fclose(file);
    return nullptr;
  }
  pcap_dumper_t* dumper = pcap_dump_fopen(dead, file);
  if (dumper == nullptr) {
    error = {Reason::kLibpcap, 0, FileKind::kRegular, pcap_geterr(dead)};
    pcap_close(dead);
    std::fclose(file);
    return nullptr;
  }
  if (pcap_dump_flush(dumper) != 0) {
    error = {Reason::kSystem, errno, FileKind::kRegular, {}};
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
