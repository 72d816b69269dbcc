// kx520-sim: simulated bridges on a real Ethernet interface.
//
// Opens the interface promiscuously through the project's link layer, so that many bridges with
// their own MAC addresses can share it, hands every frame heard to the bridges and sends what they
// answer when its time has come. Prints one line per bridge at start ("<mac> <name>"), logs every
// message as a JSON line when asked, keeps each bridge's stored configuration and image in the
// state folder, and stops on SIGINT, SIGTERM or after --duration.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/lazy_alarm.h"
#include "common/mac_text.h"
#include "common/ready_wait.h"
#include "common/termination_signals.h"
#include "common/time_text.h"
#include "link/adapter.h"
#include "link/frame_capture.h"
#include "link/frame_tap.h"
#include "link/pcap_driver.h"
#include "sim/bridge_rack.h"
#include "sim/frame_log.h"
#include "sim/memory_map.h"
#include "sim/sim_options.h"
#include "sim/state_store.h"

namespace kx::sim {
namespace {

constexpr int kExitFailure = 1;
// Saving waits this long after a change, so an image programmed chunk by chunk is written once.
constexpr Millis kSaveDelay{1000};
// The longest wait, so a clock that jumps is noticed.
constexpr Millis kLongestSleep{1000};
// The capture ring. Each bridge hears few frames at a time (a utility's request waits for its
// answer), and a ring much larger than the caches makes every frame land in cold memory:
// libpcap's default of 2 MiB cost the simulator a few microseconds per request. But a utility
// that works with all the bridges at once sends one request to each in a burst, and a frame
// slot takes about 2 KiB: the ring holds four slots per bridge, and never less than 128 KiB.
constexpr int kCaptureBytes = 128 * 1024;
constexpr int kCaptureBytesPerBridge = 8 * 1024;

int CaptureBytes(std::size_t bridges) {
  const std::size_t wanted = bridges * static_cast<std::size_t>(kCaptureBytesPerBridge);
  return static_cast<int>(std::clamp<std::size_t>(wanted, kCaptureBytes, 64 * 1024 * 1024));
}

std::string WallTime() {
  return UtcTimestamp(std::chrono::system_clock::now());
}

class SimProgram final : public FrameHandler {
 public:
  // `tap`, when given, sees every frame heard and sent; it outlives the program.
  SimProgram(SimOptions options, FrameTap* tap)
      : options_(std::move(options)),
        diagnostics_(nullptr),
        driver_(PcapDriverOptions{.promiscuous = true,
                                  .bufferBytes = CaptureBytes(options_.bridges.size())}),
        tapped_(tap != nullptr ? std::make_unique<TappedDriver>(driver_, *tap) : nullptr),
        adapter_(tapped_ ? static_cast<PacketDriver&>(*tapped_) : driver_, diagnostics_),
        start_(clock_.Now()) {}

  int Run() {
    if (signals_.descriptor() < 0) {
      std::cerr << "kx520-sim: cannot watch for SIGINT and SIGTERM\n";
      return kExitFailure;
    }
    if (!OpenLog() || !OpenInterface()) return kExitFailure;
    CreateBridges();
    for (std::size_t i = 0; i < rack_.size(); ++i) {
      std::cout << FormatMacColons(rack_.bridge(i).mac()) << ' ' << names_[i] << '\n';
    }
    std::cout << std::flush;

    adapter_.SetReceiveHandler(this);
    // The simulator opens its interface once, so the descriptors are registered once. The
    // interface is reported once per arrival: each report is followed by PumpReceive, which hands
    // on everything that waits.
    watching_ = alarm_.ok() &&
                waiter_.Watch(adapter_.Descriptor(), kAdapterKey, ReadyWait::Trigger::kArrival) &&
                waiter_.Watch(signals_.descriptor(), kSignalsKey) &&
                waiter_.Watch(alarm_.descriptor(), kAlarmKey);
    const bool limited = options_.duration.has_value();
    const TimePoint end = start_ + options_.duration.value_or(Millis(0));
    int status = 0;
    // One clock reading per wake-up serves the frames heard then and what is sent after them.
    TimePoint now = clock_.Now();
    while (true) {
      SendDue(now);
      SaveChanged(now, false);
      if (limited && now >= end) break;

      TimePoint wake = now + kLongestSleep;
      if (const auto next = rack_.NextWake()) wake = std::min(wake, *next);
      if (limited) wake = std::min(wake, end);
      if (saveAt_) wake = std::min(wake, *saveAt_);
      const Woken woken = WaitUntil(now, wake);
      if (woken.failed) {
        std::cerr << "kx520-sim: poll failed\n";
        status = kExitFailure;
        break;
      }
      now = clock_.Now();
      heardAt_ = now;
      if (woken.signalled) {
        signals_.Drain();
        break;
      }
      if ((woken.adapter & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        std::cerr << "kx520-sim: interface " << options_.interface << " went away\n";
        status = kExitFailure;
        break;
      }
      if ((woken.adapter & POLLIN) != 0) adapter_.PumpReceive(0);
    }
    adapter_.CancelReceive();
    SaveChanged(clock_.Now(), true);
    return status;
  }

 private:
  enum WaitKey : std::uint32_t { kAdapterKey, kSignalsKey, kAlarmKey };
  struct Woken {
    std::uint32_t adapter = 0;  // the adapter descriptor's poll events
    bool signalled = false;
    bool failed = false;
  };

  // Sleeps until a frame or a signal comes, or until `wake`. While requests come one after the
  // other the wake-up is the alarm's, so that no wait for the next request starts a kernel timer
  // of its own; without the alarm the poll carries it.
  Woken WaitUntil(TimePoint now, TimePoint wake) {
    Woken woken;
    if (watching_ && alarm_.RingBy(now, wake)) {
      std::array<ReadyWait::Ready, 3> ready{};
      const int n = waiter_.Wait(ready, -1);
      woken.failed = n < 0;
      for (int i = 0; i < n; ++i) {
        const ReadyWait::Ready& r = ready[static_cast<std::size_t>(i)];
        if (r.key == kAdapterKey) woken.adapter = r.events;
        if (r.key == kSignalsKey) woken.signalled = true;
        if (r.key == kAlarmKey) alarm_.Rang();
      }
      return woken;
    }
    const auto wait = std::chrono::ceil<Millis>(std::max(wake - now, TimePoint::duration(0)));
    pollfd fds[2] = {{adapter_.Descriptor(), POLLIN, 0}, {signals_.descriptor(), POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(wait.count())) < 0) {
      woken.failed = errno != EINTR;
      return woken;
    }
    woken.adapter = static_cast<std::uint16_t>(fds[0].revents);
    woken.signalled = fds[1].revents != 0;
    return woken;
  }

  void OnFrame(const std::uint8_t* frame, std::int32_t length) override {
    if (length <= 0) return;
    const Bytes bytes(frame, static_cast<std::size_t>(length));
    const TimePoint now = heardAt_;
    if (log_) {
      for (std::size_t i = 0; i < rack_.size(); ++i) {
        if (rack_.bridge(i).AddressedToMe(bytes)) Log(now, i, bytes, FrameDirection::kReceived);
      }
    }
    rack_.Hear(now, bytes);
  }

  void SendDue(TimePoint now) {
    rack_.SendDue(now, [this, now](std::size_t bridge, Bytes frame) {
      adapter_.SendFrame(frame.data(), static_cast<std::int32_t>(frame.size()));
      if (log_) Log(now, bridge, frame, FrameDirection::kSent);
    });
  }

  void Log(TimePoint now, std::size_t bridge, Bytes frame, FrameDirection direction) {
    const double elapsed = std::chrono::duration<double, std::milli>(now - start_).count();
    *log_ << LogLine(WallTime(), std::round(elapsed * 1000.0) / 1000.0, names_[bridge], frame,
                     direction)
          << '\n'
          << std::flush;
  }

  bool OpenLog() {
    if (!options_.logPath) return true;
    log_.emplace(*options_.logPath, std::ios::out | std::ios::trunc);
    if (!*log_) {
      std::cerr << "kx520-sim: cannot write the log " << options_.logPath->string() << '\n';
      return false;
    }
    return true;
  }

  bool OpenInterface() {
    adapter_.EnumerateAdapters();
    int entry = -1;
    for (int i = 0; i < adapter_.entryCount(); ++i) {
      if (adapter_.entryName(i) == options_.interface) entry = i;
    }
    if (entry < 0) {
      std::cerr << "kx520-sim: "
                << options_.interface << " is not a usable Ethernet interface here\n";
      return false;
    }
    if (adapter_.Open(entry)) return true;
    std::cerr << "kx520-sim: cannot open " << options_.interface;
    if (adapter_.LastOpenFailure() == OpenFailure::kPermissionDenied) {
      std::cerr << ": raw frames need the capability CAP_NET_RAW (run as root, or give it once "
                   "with: sudo setcap cap_net_raw+ep <path of kx520-sim>)";
    } else if (!adapter_.LastOpenFailureText().empty()) {
      std::cerr << ": " << adapter_.LastOpenFailureText();
    }
    std::cerr << '\n';
    return false;
  }

  void CreateBridges() {
    const TimePoint now = clock_.Now();
    for (BridgeSettings& settings : options_.bridges) {
      names_.push_back(settings.name);
      if (!options_.stateDir) {
        rack_.Add(BridgeModel(settings, now));
        continue;
      }
      std::vector<std::string> warnings;
      StoredState stored =
          LoadState(*options_.stateDir, settings.identity, kImageMaxSize, warnings);
      for (const std::string& w : warnings)
        std::cerr << "kx520-sim: " << w << '\n';
      BridgeModel fresh(settings, now);
      const DeviceConfig config = stored.config.value_or(fresh.storedConfig());
      std::vector<std::uint8_t> image =
          stored.image
              ? std::move(*stored.image)
              : std::vector<std::uint8_t>(fresh.flashImage().begin(), fresh.flashImage().end());
      const std::size_t i = rack_.Add(BridgeModel(settings, now, config, std::move(image)));
      // A bridge that starts from its factory state writes it out at once.
      if (!stored.config || !stored.image)
        saved_.push_back(~std::uint64_t{0});
      else
        saved_.push_back(rack_.bridge(i).storageRevision());
    }
    if (options_.stateDir) SaveChanged(now, true);
  }

  // Saves the bridges whose stored state changed, kSaveDelay after the first change seen, or at
  // once when `now_too`.
  void SaveChanged(TimePoint now, bool now_too) {
    if (!options_.stateDir) return;
    bool changed = false;
    for (std::size_t i = 0; i < rack_.size(); ++i) {
      changed = changed || rack_.bridge(i).storageRevision() != saved_[i];
    }
    if (!changed) {
      saveAt_.reset();
      return;
    }
    if (!saveAt_) saveAt_ = now + kSaveDelay;
    if (!now_too && now < *saveAt_) return;
    saveAt_.reset();
    for (std::size_t i = 0; i < rack_.size(); ++i) {
      BridgeModel& b = rack_.bridge(i);
      if (b.storageRevision() == saved_[i]) continue;
      std::string error;
      if (SaveState(*options_.stateDir, b.identity(), b.storedConfig(), b.flashImage(), error)) {
        saved_[i] = b.storageRevision();
      } else {
        std::cerr << "kx520-sim: " << names_[i] << ": cannot save its state: " << error << '\n';
        saved_[i] = b.storageRevision();  // tell once, not on every turn
      }
    }
  }

  SimOptions options_;
  TerminationSignals signals_;
  LazyAlarm alarm_;
  ReadyWait waiter_;
  bool watching_ = false;
  std::ostream diagnostics_;  // the adapter's diagnostic lines go nowhere
  PcapDriver driver_;
  std::unique_ptr<TappedDriver> tapped_;
  Adapter adapter_;
  SteadyClock clock_;
  TimePoint start_;
  TimePoint heardAt_;  // when the frames handed over by the adapter were heard
  BridgeRack rack_;
  std::vector<std::string> names_;
  std::vector<std::uint64_t> saved_;
  std::optional<TimePoint> saveAt_;
  std::optional<std::ofstream> log_;
};

}  // namespace
}  // namespace kx::sim

int main(int argc, char** argv) {
  kx::sim::SimOptions options;
  const kx::sim::CommandLineResult parsed = kx::sim::ParseSimCommandLine(argc, argv, options);
  if (!parsed.run) {
    std::cout << parsed.out;
    std::cerr << parsed.err;
    return parsed.exitCode;
  }
  std::unique_ptr<kx::FrameCapture> capture;
  if (options.capturePath) {
    kx::CaptureError why;
    capture = kx::FrameCapture::Create(options.capturePath->string(), why);
    if (!capture) {
      std::cerr << "kx520-sim: the capture file " << options.capturePath->string()
                << " cannot be used: " << kx::DescribeCaptureError(why) << ".\n";
      return 1;
    }
  }
  kx::sim::SimProgram program(std::move(options), capture.get());
  return program.Run();
}
