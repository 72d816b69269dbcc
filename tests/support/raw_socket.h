// A raw AF_PACKET station for system tests: a socket bound to one end of a NetnsPair, served on
// its own thread inside that end's namespace until the station is destroyed.
//
//   RawStation station(pair, NetnsPair::kB, kEtherType, kEthernetHeaderSize + 1,
//                      [&](int fd, const std::uint8_t* frame, std::size_t length) { ... });
//   ASSERT_TRUE(station.ok());
//
// The socket is bound before the constructor returns, so nothing the test sends afterwards is
// missed. onFrame runs on the station's thread; it answers through `fd` with send().
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "support/netns.h"

namespace kx {

class RawStation {
 public:
  using FrameFn = std::function<void(int fd, const std::uint8_t* frame, std::size_t length)>;

  // Hands every received frame (not the station's own outgoing ones) of at least `minLength`
  // bytes to `onFrame`.
  RawStation(const NetnsPair& pair, NetnsPair::Side side, std::uint16_t etherType,
             std::size_t minLength, FrameFn onFrame);
  ~RawStation();
  RawStation(const RawStation&) = delete;
  RawStation& operator=(const RawStation&) = delete;

  // False when the socket could not be opened and bound.
  bool ok() const { return ok_; }

 private:
  void Serve(const std::string& iface);

  std::uint16_t etherType_;
  std::size_t minLength_;
  FrameFn onFrame_;
  int stop_ = -1;
  std::mutex mutex_;
  std::condition_variable readyCv_;
  bool ready_ = false;
  bool ok_ = false;
  std::thread thread_;
};

}  // namespace kx
