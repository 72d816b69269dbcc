/*
 * Writes a file by filling a temporary one in the target's own folder and then moving it onto the
 * target name, and classifies what a name holds. CheckWriteTarget and WriteFileAtomically both
 * look through LookAt, so each judges a link as a link. The write runs in a fixed order: create,
 * fill and flush, move, flush the folder. The helpers report failure through errno, so it has to
 * be read before another call can change it.
 */
#include "common/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

namespace kx {
namespace {

// How many random names are tried before creating the temporary file gives up.
constexpr int kTemporaryNameTries = 16;

bool WriteAll(int fd, Bytes data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes taken from a non-empty request counts as failure; retrying it could loop forever.
    if (n <= 0) return false;
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

std::filesystem::path TemporaryBeside(const std::filesystem::path& path, std::mt19937& random) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about "literal" + std::string&&.
  std::string name = ".";
  name += path.filename().string();
  name += ".tmp-";
  name += suffix;
  return path.parent_path() / name;
}

// What `path` holds, not following a link at the name; kNone when it is free. -1 with errno set
// when that cannot be told.
int LookAt(const std::filesystem::path& path, FileKind& kind) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    kind = KindOfMode(info.st_mode);
    return 0;
  }
  // Set on every failed look, so kNone means a free name only when the return value is 0.
  kind = FileKind::kNone;
  return errno == ENOENT ? 0 : -1;
}

std::filesystem::path FolderOf(const std::filesystem::path& path) {
  // A bare name such as "notes.txt" has an empty parent, and opening "" would fail, so the current
  // folder is named explicitly.
  return path.parent_path().empty() ? "." : path.parent_path();
}

// Puts the finished temporary file at `path` only while that name is free.
int MoveToFreeName(const std::filesystem::path& temporary, const std::filesystem::path& path) {
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  // Only these two errors mean that the flag or the call is unsupported. Others, EEXIST among
  // them, go back with errno untouched for the caller to tell apart.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without RENAME_NOREPLACE: a hard link is just as exclusive.
  if (::link(temporary.c_str(), path.c_str()) != 0) return -1;
  ::unlink(temporary.c_str());
  return 0;
}

}  // namespace

FileKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  if (S_ISLNK(mode)) return FileKind::kSymlink;
  if (S_ISFIFO(mode)) return FileKind::kPipe;
  if (S_ISCHR(mode)) return FileKind::kCharDevice;
  if (S_ISBLK(mode)) return FileKind::kBlockDevice;
  if (S_ISSOCK(mode)) return FileKind::kSocket;
  return FileKind::kOther;
}

std::string_view DescribeFileKind(FileKind kind) {
  switch (kind) {
    case FileKind::kNone:
      return "nothing";
    case FileKind::kRegular:
      return "a regular file";
    case FileKind::kDirectory:
      return "a directory";
    case FileKind::kSymlink:
      return "a symbolic link";
    case FileKind::kPipe:
      return "a pipe or FIFO";
    case FileKind::kCharDevice:
      return "a character device";
    case FileKind::kBlockDevice:
      return "a block device";
    case FileKind::kSocket:
      return "a socket";
    case FileKind::kOther:
      break;
  }
  return "not a regular file";
}

WriteTargetCheck CheckWriteTarget(const std::filesystem::path& path, ReplacePolicy policy) {
  WriteTargetCheck check;
  if (LookAt(path, check.found) != 0) {
    check.error = errno;
    return check;
  }
  // A symbolic link is refused under kRegularFile even when it points to a regular file, because
  // LookAt reports the link itself.
  const bool replaceable =
      check.found == FileKind::kNone || policy == ReplacePolicy::kAnything ||
      (policy == ReplacePolicy::kRegularFile && check.found == FileKind::kRegular);
  if (!replaceable) {
    check.error = EEXIST;
    return check;
  }
  // The temporary file is made in the folder and moved within it.
  if (::faccessat(AT_FDCWD, FolderOf(path).c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    check.error = errno;
  }
  return check;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::Close() {
  if (fd_ < 0) return 0;
  const int rc = ::close(fd_);
  // Forgotten even when close fails: Linux has released the number by then, and closing it again
  // could hit a descriptor opened since.
  fd_ = -1;
  return rc;
}

AtomicWriteResult WriteFileAtomically(const std::filesystem::path& path, Bytes data, mode_t mode,
                                      ReplacePolicy policy) {
  using Step = AtomicWriteResult::Step;
  std::mt19937 random(std::random_device{}());
  std::filesystem::path temporary;
  UniqueFd fd;
  for (int i = 0; i < kTemporaryNameTries && fd.get() < 0; ++i) {
    temporary = TemporaryBeside(path, random);
    fd = UniqueFd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    // Only a name collision is worth another try. The assignment above leaves open's errno alone,
    // since no descriptor is held at that point and Close returns early.
    if (fd.get() < 0 && errno != EEXIST) break;
  }
  if (fd.get() < 0) return {Step::kCreate, errno};

  const auto fail = [&](Step step) {
    // Saved first because unlink may overwrite errno.
    const int error = errno;
    ::unlink(temporary.c_str());
    return AtomicWriteResult{step, error};
  };
  // The data is flushed before the move, so the target name never points to contents that are not
  // yet on the disk. Closing here instead of in the destructor lets a close error still stop the
  // move.
  if (!WriteAll(fd.get(), data) || ::fsync(fd.get()) != 0 || fd.Close() != 0) {
    return fail(Step::kWrite);
  }
  const auto taken = [&](FileKind found) {
    ::unlink(temporary.c_str());
    return AtomicWriteResult{Step::kTaken, EEXIST, found};
  };
  FileKind found = FileKind::kNone;
  switch (policy) {
    case ReplacePolicy::kAnything:
      if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(Step::kReplace);
      break;
    case ReplacePolicy::kRegularFile:
      // The look and the rename are two steps, so this policy is not atomic the way kNothing is.
      if (LookAt(path, found) != 0) return fail(Step::kReplace);
      if (found != FileKind::kNone && found != FileKind::kRegular) return taken(found);
      if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(Step::kReplace);
      break;
    case ReplacePolicy::kNothing:
      if (MoveToFreeName(temporary, path) != 0) {
        if (errno != EEXIST) return fail(Step::kReplace);
        (void)LookAt(path, found);
        // `found` can be kNone here if the name was freed between the refused move and this look.
        return taken(found);
      }
      break;
  }

  const UniqueFd dir(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

}  // namespace kx
