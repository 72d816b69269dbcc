#include "security/wep_marker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

namespace kx {
namespace {

// Reads one decimal number the way a formatted read of an int does, fed in pieces so that a file
// is never read further than the number. Only whether the number is 0 is kept.
class MarkerNumberReader {
 public:
  // Takes the next piece; true once the answer is known (the rest need not be fed).
  bool Feed(std::string_view piece) {
    for (const char c : piece) {
      if (Step(c)) return true;
    }
    return false;
  }
  // The answer once the contents end (or were decided earlier).
  KeyFormat Result() const { return nonzero_ ? KeyFormat::kPassphrase : KeyFormat::kManual; }

 private:
  enum class Stage { kSpace, kSign, kDigits, kDone };

  static bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  bool Step(char c) {
    switch (stage_) {
      case Stage::kSpace:
        if (IsSpace(c)) return false;
        if (c == '+' || c == '-') {
          stage_ = Stage::kSign;
          return false;
        }
        break;
      case Stage::kSign:
        break;
      case Stage::kDigits:
        if (IsDigit(c)) {
          nonzero_ = nonzero_ || c != '0';
          return false;
        }
        stage_ = Stage::kDone;
        return true;
      case Stage::kDone:
        return true;
    }
    // First character after the white space and the sign: it must be a digit.
    if (!IsDigit(c)) {
      stage_ = Stage::kDone;
      return true;
    }
    nonzero_ = c != '0';
    stage_ = Stage::kDigits;
    return false;
  }

  Stage stage_ = Stage::kSpace;
  bool nonzero_ = false;
};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the result (a failed close may mean lost data).
  int Close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::filesystem::path TemporaryBeside(const std::filesystem::path& path, std::mt19937_64& random) {
  char suffix[40];
  std::snprintf(suffix, sizeof suffix, ".%ld.%016llx", static_cast<long>(::getpid()),
                static_cast<unsigned long long>(random()));
  std::filesystem::path temp = path;
  temp.replace_filename("." + path.filename().string() + suffix);
  return temp;
}

}  // namespace

KeyFormat ParseWepMarker(std::string_view contents) {
  MarkerNumberReader reader;
  reader.Feed(contents);
  return reader.Result();
}

KeyFormat ReadWepMarker(const std::filesystem::path& path) {
  // Non-blocking open, so a FIFO planted at the name cannot hang the page.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return KeyFormat::kManual;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return KeyFormat::kManual;

  MarkerNumberReader reader;
  std::array<char, 512> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (reader.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) break;
  }
  return reader.Result();
}

MarkerWriteResult WriteWepMarker(KeyFormat format, const std::filesystem::path& path) {
  const std::string_view text = format == KeyFormat::kPassphrase ? "1" : "0";

  std::mt19937_64 random(std::random_device{}());
  std::filesystem::path temp;
  int raw = -1;
  for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
    temp = TemporaryBeside(path, random);
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (raw < 0 && errno != EEXIST) break;
  }
  if (raw < 0) return {MarkerWriteFailure::kCreate, errno};

  Fd fd(raw);
  const auto fail = [&](MarkerWriteFailure failure) {
    const int error = errno;
    ::unlink(temp.c_str());
    return MarkerWriteResult{failure, error};
  };
  if (!WriteAll(fd.get(), text) || ::fsync(fd.get()) != 0 || fd.Close() != 0) {
    return fail(MarkerWriteFailure::kWrite);
  }
  // rename replaces a link at the marker's name by the file; it never writes through the link.
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(MarkerWriteFailure::kReplace);

  // Make the rename itself durable. The marker is already in place when this fails, so a failure
  // here is not reported.
  std::filesystem::path directory = path.parent_path();
  if (directory.empty()) directory = ".";
  Fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

}  // namespace kx
