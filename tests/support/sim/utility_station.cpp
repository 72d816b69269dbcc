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
  engine.SetProtocolSettings(1500, 3, 1000);
}

UtilityStation::UtilityStation(VirtualSegment& segment, MacAddress address)
    : SegmentUtilityParts(segment, address), ScriptedUtility(SegmentUtilityParts::engine) {}

}  // namespace kx
