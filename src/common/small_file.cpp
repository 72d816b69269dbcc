#include "common/small_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kx {
namespace {

// The buffer grows in steps of this size; a file no longer than it is read into one buffer.
constexpr std::size_t kStep = 64 * 1024;

SmallFile Failed(FileReadFailure failure, int number, FileKind kind) {
  SmallFile file;
  file.error = {failure, number, kind};
  return file;
}

// Reads what is there now into `out`, up to `want` bytes in all. 1: something was read (or the
// buffer is full); 0: the end of the file; -1 with errno set: EAGAIN when a pipe has nothing
// now, else a read error.
int ReadSome(int fd, std::size_t want, std::vector<std::uint8_t>& out) {
  if (out.size() >= want) return 1;
  const std::size_t have = out.size();
  const std::size_t step = std::min(kStep, want - have);
  out.resize(have + step);
  ssize_t n = 0;
  do {
    n = ::read(fd, out.data() + have, step);
  } while (n < 0 && errno == EINTR);
  const int saved = errno;
  out.resize(have + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  errno = saved;
  if (n < 0) return -1;
  return n == 0 ? 0 : 1;
}

// A pipe of pipefs (an anonymous pipe reached through /dev/fd/N) rather than a FIFO in a folder:
// no new writer can come to it, so reading nothing at once means its end.
bool AnonymousPipe(int fd) {
  struct statfs info {};
  return ::fstatfs(fd, &info) == 0 && info.f_type == PIPEFS_MAGIC;
}

// Reads the pipe until its writer closes it or `want` bytes are in; waits with poll() on the
// pipe and on `cancel` while nothing is there. A FIFO is polled before its first read: read gives
// the end of the file at once while no writer has opened it yet.
FileReadError ReadPipe(int fd, std::size_t want, int cancel, std::vector<std::uint8_t>& out) {
  bool readable = AnonymousPipe(fd);
  for (;;) {
    if (readable) {
      const int got = ReadSome(fd, want, out);
      if (got == 0 || out.size() >= want) return {};
      if (got > 0) continue;
      if (errno != EAGAIN) return {FileReadFailure::kRead, errno, FileKind::kPipe};
      readable = false;
    }
    pollfd watched[2] = {{fd, POLLIN, 0}, {cancel, POLLIN, 0}};
    const int ready = ::poll(watched, cancel >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return {FileReadFailure::kRead, errno, FileKind::kPipe};
    if (cancel >= 0 && (watched[1].revents & POLLIN) != 0) {
      return {FileReadFailure::kInterrupted, 0, FileKind::kPipe};
    }
    readable = (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  }
}

}  // namespace

std::string DescribeFileReadError(const FileReadError& error) {
  switch (error.failure) {
    case FileReadFailure::kNone:
      return "no error";
    case FileReadFailure::kOpen:
    case FileReadFailure::kRead:
      return std::strerror(error.number);
    case FileReadFailure::kNotAFile:
      if (error.kind == FileKind::kDirectory) return std::strerror(EISDIR);
      return "it is " + std::string(DescribeFileKind(error.kind)) + ", not a regular file";
    case FileReadFailure::kTooLarge:
      return "it is larger than expected";
    case FileReadFailure::kInterrupted:
      return "interrupted while waiting for it to be written";
  }
  return "unknown error";
}

void SmallFile::Wipe() {
  std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
}

SmallFile ReadSmallFile(const std::filesystem::path& path, const SmallFileOptions& options) {
  // Looked at before the open, so that no device is opened at all.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return Failed(FileReadFailure::kOpen, errno, FileKind{});
  const auto acceptable = [&](FileKind kind) {
    return kind == FileKind::kRegular || (kind == FileKind::kPipe && options.acceptPipes);
  };
  FileKind kind = KindOfMode(info.st_mode);
  if (!acceptable(kind)) {
    return Failed(FileReadFailure::kNotAFile, kind == FileKind::kDirectory ? EISDIR : 0, kind);
  }
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return Failed(FileReadFailure::kOpen, errno, kind);
  // The name may have changed between the look and the open: what counts is what was opened.
  if (::fstat(fd.get(), &info) != 0) return Failed(FileReadFailure::kRead, errno, kind);
  kind = KindOfMode(info.st_mode);
  if (!acceptable(kind)) {
    return Failed(FileReadFailure::kNotAFile, kind == FileKind::kDirectory ? EISDIR : 0, kind);
  }

  SmallFile file;
  file.error.kind = kind;
  if (kind == FileKind::kRegular) file.length = static_cast<std::uint64_t>(info.st_size);
  // One byte more than the limit tells a file that is too long.
  const std::size_t want = options.keepPrefix ? options.limit : options.limit + 1;
  file.bytes.reserve(std::min(want, kStep));
  if (kind == FileKind::kPipe) {
    file.error = ReadPipe(fd.get(), want, options.cancel, file.bytes);
  } else {
    int got = 1;
    while (got > 0 && file.bytes.size() < want) {
      got = ReadSome(fd.get(), want, file.bytes);
    }
    if (got < 0) file.error = {FileReadFailure::kRead, errno, kind};
  }
  if (file.ok() && file.bytes.size() > options.limit) {
    file.error = {FileReadFailure::kTooLarge, 0, kind};
  }
  if (!file.ok()) {
    file.Wipe();
    file.bytes.clear();
  }
  return file;
}

std::string_view FirstLine(std::string_view text) {
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return text;
}

SecretLine ReadFirstLine(const std::filesystem::path& path, const SmallFileOptions& options) {
  SmallFile file = ReadSmallFile(path, options);
  SecretLine secret;
  secret.error = file.error;
  if (file.ok()) {
    secret.line = FirstLine(
        std::string_view(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()));
  }
  file.Wipe();
  return secret;
}

}  // namespace kx
