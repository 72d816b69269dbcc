/*
 * A received frame, a due timer and CloseConnection each call the bridge model with the segment's
 * current time and give the frames it returns to Send. Send transmits them and then has
 * ScheduleTimer arrange the next wake-up, so each of these events also renews the timer.
 */
#include "support/sim/simulated_bridges.h"

namespace kx {

std::size_t SimulatedBridges::Add(const std::function<void(sim::BridgeSettings&)>& adjust) {
  sim::BridgeSettings settings = sim::DefaultBridgeSettings(static_cast<int>(bridges_.size() + 1));
  if (adjust) adjust(settings);
  return Add(std::move(settings));
}

std::size_t SimulatedBridges::Add(sim::BridgeSettings settings) {
  const std::size_t i = bridges_.size();
  // Copied out before settings is moved into the model.
  const MacAddress mac = settings.mac;
  bridges_.push_back(
      std::make_unique<Entry>(sim::BridgeModel(std::move(settings), segment_.clock().Now())));
  bridges_[i]->station =
      segment_.AddPeer(mac, /*promiscuous=*/true, [this, i](Bytes frame) { OnFrame(i, frame); });
  return i;
}

void SimulatedBridges::CloseConnection(std::size_t i, int index) {
  Send(i, bridge(i).CloseConnection(segment_.clock().Now(), index));
}

void SimulatedBridges::OnFrame(std::size_t i, Bytes frame) {
  Send(i, bridge(i).Receive(segment_.clock().Now(), frame));
}

void SimulatedBridges::OnTimer(std::size_t i, TimePoint at) {
  Entry& e = *bridges_[i];
  // Only the recorded wake-up clears the timer. If one at 10 was overtaken by one at 5 and the
  // next is now set for 20, the old one at 10 still fires but leaves 20 recorded.
  if (e.timer == at) e.timer.reset();
  Send(i, e.model.Advance(segment_.clock().Now()));
}

void SimulatedBridges::Send(std::size_t i, sim::SentFrames frames) {
  Entry& e = *bridges_[i];
  if (segment_.Mac(e.station) != e.model.mac()) segment_.SetMac(e.station, e.model.mac());
  for (const sim::SentFrame& f : frames)
    segment_.Transmit(e.station, f.frame, f.delay);
  ScheduleTimer(i);
}

void SimulatedBridges::ScheduleTimer(std::size_t i) {
  Entry& e = *bridges_[i];
  const std::optional<TimePoint> deadline = e.model.NextDeadline();
  // An earlier or equal wake-up is enough, since it ends in Send and looks at the deadline again:
  // with one set for 5 and a deadline of 8, the run at 5 schedules 8.
  if (!deadline || (e.timer && *e.timer <= *deadline)) return;
  e.timer = *deadline;
  segment_.ScheduleAt(*deadline, [this, i, at = *deadline] { OnTimer(i, at); });
}

}  // namespace kx
