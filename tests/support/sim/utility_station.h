// UtilityStation: the utility's side of a test on a VirtualSegment: an adapter station, the
// Adapter that opens it, a VirtualWaitHost on the segment's clock and a RequestEngine with the
// start-up settings (1500 bytes, 3 retries, 1000 ms), spoken through ScriptedUtility.
#pragma once

#include <ostream>

#include "link/adapter.h"
#include "link/virtual_segment.h"
#include "protocol/request_engine.h"
#include "support/sim/scripted_utility.h"
#include "support/virtual_wait_host.h"

namespace kx {

namespace detail {
// What a utility needs on the segment; a base so that it exists before ScriptedUtility.
struct SegmentUtilityParts {
  SegmentUtilityParts(VirtualSegment& segment, MacAddress mac);
  MacAddress mac;
  VirtualAdapter& station;
  std::ostream quiet{nullptr};  // the adapter's diagnostic lines go nowhere
  Adapter adapter;
  VirtualWaitHost host;
  RequestEngine engine;
};
}  // namespace detail

class UtilityStation : private detail::SegmentUtilityParts, public ScriptedUtility {
 public:
  static constexpr MacAddress kDefaultMac{0x00, 0x1b, 0x21, 0x3a, 0x4c, 0x5e};

  explicit UtilityStation(VirtualSegment& segment, MacAddress address = kDefaultMac);
  UtilityStation(const UtilityStation&) = delete;
  UtilityStation& operator=(const UtilityStation&) = delete;

  using ScriptedUtility::engine;
  VirtualWaitHost& host() { return SegmentUtilityParts::host; }
  Adapter& adapter() { return SegmentUtilityParts::adapter; }
  MacAddress mac() const { return SegmentUtilityParts::mac; }
  // Its station number on the segment.
  int station() const { return SegmentUtilityParts::station.id(); }
};

}  // namespace kx
