// Files written so that a crash never leaves them empty or half-written, and never through a
// link planted at their name; and the descriptor that closes itself.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <utility>

#include "common/bytes.h"

namespace kx {

// Owns one descriptor and closes it on every path out; -1 owns nothing.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }

  int get() const { return fd_; }
  // Closes now and returns close's result (a failed close may mean lost data); 0 when empty.
  int Close();

 private:
  int fd_;
};

// Where WriteFileAtomically failed; `error` is the errno of the failing call.
struct AtomicWriteResult {
  enum class Step { kNone, kCreate, kWrite, kReplace };
  Step step = Step::kNone;
  int error = 0;
  bool ok() const { return step == Step::kNone; }
};

// Writes `data` into a new temporary file beside `path` (a random name, created with
// O_CREAT | O_EXCL | O_NOFOLLOW with `mode` less the umask), flushes it to the disk, and renames
// it over `path`; then flushes the folder so the rename lasts (a failure there is not reported:
// the file is complete either way). On failure the temporary file is removed and whatever was at
// `path` stays. rename replaces a symbolic link at `path`; it never writes through it.
AtomicWriteResult WriteFileAtomically(const std::filesystem::path& path, Bytes data, mode_t mode);

}  // namespace kx
