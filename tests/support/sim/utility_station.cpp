/*
 * A station, adapter, wait host and request engine are joined on one segment and given the
 * start-up protocol settings, ready for the ScriptedUtility calls.
 */
#include "support/sim/utility_station.h"

namespace kx {

detail::SegmentUtilityParts::SegmentUtilityParts(VirtualSegment& segment, MacAddress address)
    : mac(address),
      station(segment.AddAdapterStation("utility", address)),
      adapter(station, quiet),
      host(segment.clock()),
      engine(adapter, host) {
  adapter.LinkStartup();
  if (adapter.usableCount() > 0) adapter.Open(adapter.usableEntry(0));
  engine.SetProtocolSettings(kStartupFrameSize, kStartupRetries, kStartupWaitMs);
}

// ScriptedUtility holds a reference to the engine in the parts base, so both work with the same
// engine.
UtilityStation::UtilityStation(VirtualSegment& segment, MacAddress address)
    : SegmentUtilityParts(segment, address), ScriptedUtility(SegmentUtilityParts::engine) {}

}  // namespace kx
