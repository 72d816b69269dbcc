// Files written so that a crash never leaves them empty or half-written, and never through a
// link planted at their name; what kind of file a name holds; and the descriptor that closes
// itself.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string_view>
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

// What a name in the file system holds.
enum class FileKind : std::uint8_t {
  kNone,  // nothing: the name is free
  kRegular,
  kDirectory,
  kSymlink,  // only where the name is looked at without following links
  kPipe,     // a FIFO, or a pipe reached through /dev/fd/N or /proc
  kCharDevice,
  kBlockDevice,
  kSocket,
  kOther,
};

// The kind of a file of mode `mode` (st_mode of stat).
FileKind KindOfMode(mode_t mode);

// The kind in a few English words for messages ("a directory", "a FIFO (named pipe)", ...).
std::string_view DescribeFileKind(FileKind kind);

// What WriteFileAtomically may replace at its path.
enum class ReplacePolicy : std::uint8_t {
  kAnything,     // whatever is there; a symbolic link is replaced itself, never written through
  kNothing,      // only a free name: anything at it fails with kTaken
  kRegularFile,  // a free name or a regular file; anything else (a link, a device, a FIFO,
                 // a folder) fails with kTaken
};

// Whether a file may be written at `path` under `policy`, looked at without following a link at
// the name: `found` is what the name holds (kNone when it is free). Refused with `error` EEXIST
// when the policy does not replace what is there, or with the errno of the check when the folder
// is missing or not writable (ENOENT, ENOTDIR, EACCES). A check ahead of the write, for a clear
// refusal before any work is done; the write checks again.
struct WriteTargetCheck {
  FileKind found = FileKind::kNone;
  int error = 0;
  bool ok() const { return error == 0; }
};
WriteTargetCheck CheckWriteTarget(const std::filesystem::path& path, ReplacePolicy policy);

// Where WriteFileAtomically failed; `error` is the errno of the failing call.
struct AtomicWriteResult {
  enum class Step {
    kNone,
    kCreate,
    kWrite,
    kReplace,
    kTaken,  // the policy does not replace what is at the path (`found`); `error` is EEXIST
  };
  Step step = Step::kNone;
  int error = 0;
  FileKind found = FileKind::kNone;  // kTaken: what the name holds
  bool ok() const { return step == Step::kNone; }
};

// Writes `data` into a new temporary file beside `path` (a random name, created with
// O_CREAT | O_EXCL | O_NOFOLLOW with `mode` less the umask), flushes it to the disk, and moves it
// to `path` as `policy` allows: renamed over whatever is there (kAnything), renamed only over a
// regular file looked at just before (kRegularFile), or put in place only while the name is
// free, atomically (kNothing: renameat2 with RENAME_NOREPLACE, or link where the file system
// lacks it). Then the folder is flushed so the move lasts (a failure there is not reported: the
// file is complete either way). On failure the temporary file is removed and whatever was at
// `path` stays. Nothing is ever written through a symbolic link at `path`.
AtomicWriteResult WriteFileAtomically(const std::filesystem::path& path, Bytes data, mode_t mode,
                                      ReplacePolicy policy = ReplacePolicy::kAnything);

}  // namespace kx
