// InstanceLock: the single-instance guard of kx520-util.
//
// The first instance takes an exclusive flock on a lock file and holds it until the process ends;
// a second instance finds the lock taken and stops. The kernel drops the lock when the holding
// process dies, however it dies, so a crash never blocks the next start. The lock belongs to the
// open file, so two InstanceLock objects in one process exclude each other as two processes do.
#pragma once

#include <string>

namespace kx {

enum class LockResult {
  kAcquired,       // this object holds the lock now (or already did)
  kHeldElsewhere,  // another instance holds it
  kUnavailable,    // the lock file could not be used; the guard cannot decide
};

class InstanceLock {
 public:
  // The lock file of kx520-util: "$XDG_RUNTIME_DIR/kx520-util.lock" when that names a directory,
  // otherwise "<temp dir>/kx520-util-<uid>.lock" ($TMPDIR, else /tmp) so users do not share it.
  static std::string DefaultPath();

  explicit InstanceLock(std::string path);
  ~InstanceLock();  // releases the lock
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Creates the file when missing (mode 0600, no symbolic link followed) and tries to lock it
  // without blocking. A file owned by another user is not trusted (kUnavailable), so nobody else
  // can keep the utility from starting.
  LockResult TryAcquire();
  bool held() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // Why the last TryAcquire returned kUnavailable (the failing call and errno text).
  const std::string& error() const { return error_; }

 private:
  std::string path_;
  std::string error_;
  int fd_ = -1;
};

}  // namespace kx
