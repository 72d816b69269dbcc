// kx520ctl's commands run in-process against simulated bridges on the virtual segment, with
// their output captured: the surroundings the command tests share.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "app/core.h"
#include "cli/commands.h"
#include "link/virtual_segment.h"
#include "support/sim/simulated_bridges.h"
#include "support/virtual_wait_host.h"

namespace kx {

inline constexpr MacAddress kUtilityMac{0x00, 0x1b, 0x21, 0x3a, 0x4c, 0x5e};

// Pauses move virtual time (and let the bridges run); `onPause` may change the world between
// two status reads, and returning false from it interrupts. `descriptor` stands in for the
// signalfd that waits on pipes poll (-1: none).
class VirtualInterrupt final : public Interrupt {
 public:
  explicit VirtualInterrupt(VirtualSegment& segment) : segment_(segment) {}
  bool Requested() override { return requested; }
  bool Pause(Millis duration) override {
    segment_.RunFor(duration);
    ++pauses;
    if (onPause && !onPause(pauses)) requested = true;
    return !requested;
  }
  int Descriptor() const override { return descriptor; }

  bool requested = false;
  int descriptor = -1;
  int pauses = 0;
  std::function<bool(int)> onPause;

 private:
  VirtualSegment& segment_;
};

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// The utility's station and Core on a segment of simulated bridges (none added yet).
class CliFixture : public ::testing::Test {
 protected:
  // Runs `inv` with its output captured; `adjust` fills in the rest of the tool's surroundings
  // (password, prompt, program path...). With `settle`, the segment runs a little longer
  // afterwards so that the close message reaches the bridge.
  Outcome Run(const Invocation& inv, const std::function<void(CommandIo&)>& adjust = {},
              bool settle = true) {
    std::ostringstream out;
    std::ostringstream err;
    CommandIo io{.out = out, .err = err, .interrupt = interrupt, .environmentPassword = {}};
    if (adjust) adjust(io);
    Outcome run;
    run.code = RunInvocation(inv, core, io);
    run.out = out.str();
    run.err = err.str();
    if (settle) segment.RunFor(Millis(10));
    return run;
  }

  VirtualClock clock;
  VirtualSegment segment{clock};
  SimulatedBridges bridges{segment};
  VirtualAdapter& station = segment.AddAdapterStation("veth-a", kUtilityMac);
  std::ostream quiet{nullptr};
  VirtualWaitHost host{clock};
  Core core{station, host, quiet};
  VirtualInterrupt interrupt{segment};
};

}  // namespace kx
