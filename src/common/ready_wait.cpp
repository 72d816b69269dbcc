/*
 * Keeps the epoll set's registrations: each descriptor is added with its key and trigger, and the
 * key comes back in the event data when Wait reports it.
 */
#include "common/ready_wait.h"

#include <sys/epoll.h>

#include <cerrno>

namespace kx {

ReadyWait::ReadyWait() : set_(epoll_create1(EPOLL_CLOEXEC)) {}

bool ReadyWait::Watch(int descriptor, std::uint32_t key, Trigger trigger) {
  if (!ok() || descriptor < 0) return false;
  epoll_event event{};
  event.events = EPOLLIN | (trigger == Trigger::kArrival ? std::uint32_t{EPOLLET} : 0u);
  event.data.u32 = key;
  if (epoll_ctl(set_.get(), EPOLL_CTL_ADD, descriptor, &event) == 0) return true;
  // Adding refuses a descriptor already in the set, so its entry is modified instead.
  return errno == EEXIST && epoll_ctl(set_.get(), EPOLL_CTL_MOD, descriptor, &event) == 0;
}

void ReadyWait::Forget(int descriptor) {
  if (!ok() || descriptor < 0) return;
  epoll_event unused{};
  (void)epoll_ctl(set_.get(), EPOLL_CTL_DEL, descriptor, &unused);
}

}  // namespace kx
