// SimulatedBridges: simulated bridges as stations of a VirtualSegment, for every layer's tests.
//
//   VirtualClock clock;
//   VirtualSegment segment(clock);
//   SimulatedBridges bridges(segment);           // declare after the segment
//   std::size_t a = bridges.Add();               // bridge 1 with its defaults
//   std::size_t b = bridges.Add([](auto& s) { s.password = "secret"; s.faults.drop = 0.2; });
//   ... the utility opens an adapter station of the same segment and talks to them ...
//   bridges.bridge(a).workingConfig();           // inspect; bridges.bridge(b).faults().mute = true
//
// Each bridge is a promiscuous peer of the segment: it hears every frame and answers what is
// addressed to it, its replies leave after their delay, and its probes run at their time from
// the segment's event loop (so they happen while the utility waits, or in RunFor). A bridge that
// moves to another MAC address on restart keeps its station; the station's address follows it.
//
// Lifetime: the segment keeps callbacks into this object, so it must not run after this object
// is destroyed (declaring the fixture after the segment guarantees it).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/clock.h"
#include "link/virtual_segment.h"
#include "sim/bridge_model.h"
#include "sim/bridge_settings.h"

namespace kx {

class SimulatedBridges {
 public:
  explicit SimulatedBridges(VirtualSegment& segment) : segment_(segment) {}
  SimulatedBridges(const SimulatedBridges&) = delete;
  SimulatedBridges& operator=(const SimulatedBridges&) = delete;

  // Adds a bridge that powers on now. The n-th bridge added starts from DefaultBridgeSettings(n);
  // `adjust` may change that first. Returns its number (0, 1, ...).
  std::size_t Add(const std::function<void(sim::BridgeSettings&)>& adjust = {});
  // Adds a bridge with these exact settings.
  std::size_t Add(sim::BridgeSettings settings);

  std::size_t size() const { return bridges_.size(); }
  sim::BridgeModel& bridge(std::size_t i) { return bridges_[i]->model; }
  int station(std::size_t i) const { return bridges_[i]->station; }
  MacAddress mac(std::size_t i) { return bridge(i).mac(); }

  // The bridge closes one of its connections itself and tells the peer.
  void CloseConnection(std::size_t i, int index);

 private:
  struct Entry {
    explicit Entry(sim::BridgeModel m) : model(std::move(m)) {}
    sim::BridgeModel model;
    int station = -1;
    std::optional<TimePoint> timer;  // the earliest wake-up scheduled on the segment
  };

  void OnFrame(std::size_t i, Bytes frame);
  void OnTimer(std::size_t i, TimePoint at);
  void Send(std::size_t i, sim::SentFrames frames);
  void ScheduleTimer(std::size_t i);

  VirtualSegment& segment_;
  std::vector<std::unique_ptr<Entry>> bridges_;
};

}  // namespace kx
