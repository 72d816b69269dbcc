#include "support/raw_socket.h"

#include <sys/eventfd.h>
#include <unistd.h>

// The raw socket pieces the wire benchmarks use (header-only).
#include "bench/bench_support.h"

namespace kx {

RawStation::RawStation(const NetnsPair& pair, NetnsPair::Side side, std::uint16_t etherType,
                       std::size_t minLength, FrameFn onFrame)
    : etherType_(etherType), minLength_(minLength), onFrame_(std::move(onFrame)) {
  stop_ = eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this, &pair, side] {
    const std::string iface = pair.iface(side);
    pair.RunIn(side, [this, &iface] { Serve(iface); });
  });
  std::unique_lock lock(mutex_);
  // Start-up handshake only: the socket is bound before the test sends anything.
  while (!ready_)
    readyCv_.wait(lock);
}

RawStation::~RawStation() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(stop_, &one, sizeof one);
  thread_.join();
  close(stop_);
}

void RawStation::Serve(const std::string& iface) {
  const int fd = bench::OpenRaw(iface, etherType_);
  ok_ = fd >= 0;
  {
    std::lock_guard lock(mutex_);
    ready_ = true;
  }
  readyCv_.notify_all();
  if (!ok_) return;
  bench::ServeRaw(fd, stop_, minLength_, onFrame_);
  close(fd);
}

}  // namespace kx
