/*
 * Keeps a second instance out with a non-blocking exclusive flock on a lock file, held through the
 * descriptor in fd_ until the destructor closes it.
 */
#include "app/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace kx {
namespace {

bool IsDirectory(const char* path) {
  struct stat st {};
  return path != nullptr && path[0] != '\0' && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Describe(const char* call) {
  return std::string(call) + ": " + std::strerror(errno);
}

}  // namespace

std::string InstanceLock::DefaultPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (IsDirectory(runtime)) return std::string(runtime) + "/kx520-util.lock";
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = IsDirectory(tmp) ? std::string(tmp) : std::string("/tmp");
  // With neither variable set, uid 1000 gets /tmp/kx520-util-1000.lock.
  return dir + "/kx520-util-" + std::to_string(::getuid()) + ".lock";
}

InstanceLock::InstanceLock(std::string path) : path_(std::move(path)) {}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the file releases the lock
}

LockResult InstanceLock::TryAcquire() {
  // Opening again would make a second open file whose flock conflicts with the one already held,
  // so a repeat call would report kHeldElsewhere.
  if (fd_ >= 0) return LockResult::kAcquired;
  error_.clear();
  // O_CLOEXEC keeps an exec'd child from inheriting the descriptor, which would hold the lock
  // after this process ends.
  const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error_ = Describe("open");
    return LockResult::kUnavailable;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error_ = Describe("fstat");
    ::close(fd);
    return LockResult::kUnavailable;
  }
  if (st.st_uid != ::getuid()) {
    error_ = "the lock file belongs to another user";
    ::close(fd);
    return LockResult::kUnavailable;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // errno is read before close, which may overwrite it.
    const bool taken = errno == EWOULDBLOCK;
    if (!taken) error_ = Describe("flock");
    ::close(fd);
    return taken ? LockResult::kHeldElsewhere : LockResult::kUnavailable;
  }
  fd_ = fd;
  return LockResult::kAcquired;
}

}  // namespace kx
