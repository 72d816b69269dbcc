#include "common/ready_wait.h"

#include <sys/epoll.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace kx {
namespace {

constexpr std::size_t kMostAtOnce = 8;

}  // namespace

ReadyWait::ReadyWait() : set_(epoll_create1(EPOLL_CLOEXEC)) {}

bool ReadyWait::Watch(int descriptor, std::uint32_t key) {
  if (!ok() || descriptor < 0) return false;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u32 = key;
  if (epoll_ctl(set_.get(), EPOLL_CTL_ADD, descriptor, &event) == 0) return true;
  return errno == EEXIST && epoll_ctl(set_.get(), EPOLL_CTL_MOD, descriptor, &event) == 0;
}

void ReadyWait::Forget(int descriptor) {
  if (!ok() || descriptor < 0) return;
  epoll_event unused{};
  (void)epoll_ctl(set_.get(), EPOLL_CTL_DEL, descriptor, &unused);
}

int ReadyWait::Wait(std::span<Ready> ready, int timeoutMs) {
  if (!ok()) return -1;
  std::array<epoll_event, kMostAtOnce> events{};
  const int room = static_cast<int>(std::min(ready.size(), events.size()));
  const int n = epoll_wait(set_.get(), events.data(), room, timeoutMs);
  if (n < 0) return errno == EINTR ? 0 : -1;
  for (int i = 0; i < n; ++i) {
    ready[static_cast<std::size_t>(i)] = {events[static_cast<std::size_t>(i)].data.u32,
                                          events[static_cast<std::size_t>(i)].events};
  }
  return n;
}

}  // namespace kx
