#include "protocol/bridge_search.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

#include "link/filter_program.h"
#include "protocol/request_engine.h"

namespace kx {
namespace {

// A driver without a descriptor is pumped in turns of at most this long.
constexpr Millis kSlice{5};

// One open port: its driver, its station address, and the answers heard on it.
class Listener final : public FrameSink {
 public:
  Listener(const SearchPort& port, const SearchPlan& plan, SearchResult& result)
      : port_(port), plan_(plan), result_(result) {}

  // Two tries, as the window opens an adapter.
  bool Open() {
    for (int attempt = 0; attempt < 2 && !open_; ++attempt) {
      const OpenResult opened = port_.driver->Open(port_.name);
      if (!opened.ok()) continue;
      if (!opened.ethernet || !opened.hasAddress) {
        port_.driver->Close();
        continue;
      }
      station_ = opened.address;
      const auto program = ManagementFilterProgram();
      port_.driver->SetFilter(program);
      open_ = true;
    }
    return open_;
  }
  void Close() {
    if (open_) port_.driver->Close();
    open_ = false;
  }
  bool open() const { return open_; }
  int Descriptor() const { return open_ ? port_.driver->SelectableDescriptor() : -1; }

  // Broadcasts the request `message` (followed by its 16 zero bytes) from this port.
  void Send(Bytes message) {
    std::array<std::uint8_t, kMaxEthernetFrame + kDiscoveryFiller> frame{};
    WriteEthernetHeader(frame, kEthernetBroadcast, station_);
    std::copy(message.begin(), message.end(), frame.begin() + kEthernetHeaderSize);
    port_.driver->Send(Bytes(frame.data(), kEthernetHeaderSize + message.size()));
  }

  // Hands on what has arrived, waiting at most `limit`.
  void Pump(Millis limit) {
    if (!open_) return;
    const auto ms = std::clamp<Millis::rep>(limit.count(), 0, std::numeric_limits<int>::max());
    port_.driver->Pump(*this, static_cast<std::int32_t>(ms));
  }

  bool satisfied() const { return satisfied_; }

  // The drop count of the wait that starts or ends now.
  void StartWait() { dropsAtStart_ = Dropped(); }
  void EndWait() {
    const std::uint64_t now = Dropped();
    lastDrops_ = now > dropsAtStart_ ? now - dropsAtStart_ : 0;
  }
  // Frames the capture dropped in the port's last wait.
  std::uint64_t lastDrops() const { return lastDrops_; }
  int slot() const { return port_.slot; }

 private:
  std::uint64_t Dropped() const { return open_ ? port_.driver->DroppedFrames() : 0; }

  void OnFrame(Bytes frame) override {
    const std::optional<EthernetFrame> parts = ReadEthernetFrame(frame);
    if (!parts || parts->source == station_) return;  // not a message, or our own
    MessageHeader header;
    Bytes body;
    if (!ValidateMessage(parts->message, header, body)) return;
    if (header.type != kTypeDiscoveryAnswer) return;
    const PeerAddress sender = PeerAddress::FromMac(parts->source);
    // This bridge has answered on this port already.
    if (std::any_of(heard_.begin(), heard_.end(), [&](std::size_t k) {
          return SameAnswer(result_.answers[k].info, sender, body);
        })) {
      return;
    }
    if (heard_.size() >= plan_.capacity) {
      if (std::none_of(dropped_.begin(), dropped_.end(),
                       [&](const PeerAddress& a) { return a == sender; })) {
        dropped_.push_back(sender);
        ++result_.dropped;
      }
      return;
    }
    heard_.push_back(result_.answers.size());
    SearchAnswer& answer = result_.answers.emplace_back();
    answer.slot = port_.slot;
    ReadDiscoveryAnswer(sender, body, answer.info);
    if (plan_.enough && plan_.enough(answer.info)) satisfied_ = true;
  }

  const SearchPort& port_;
  const SearchPlan& plan_;
  SearchResult& result_;
  bool open_ = false;
  MacAddress station_{};
  std::vector<std::size_t> heard_;  // its answers in result_.answers
  std::vector<PeerAddress> dropped_;
  bool satisfied_ = false;
  std::uint64_t dropsAtStart_ = 0;
  std::uint64_t lastDrops_ = 0;
};

// Waits until `until` at most for answers on the open listeners; returns early when some were
// handed on (or the cancel descriptor woke it).
void WaitForAnswers(std::vector<std::unique_ptr<Listener>>& listeners, const Clock& clock,
                    TimePoint until, int cancelDescriptor) {
  std::vector<pollfd> fds;
  for (const auto& listener : listeners) {
    if (!listener->open()) continue;
    const int fd = listener->Descriptor();
    if (fd < 0) {
      // No descriptor to poll: pump each port in turn, a short slice each.
      for (const auto& l : listeners) {
        const Millis left = std::chrono::ceil<Millis>(until - clock.Now());
        l->Pump(std::clamp(left, Millis(0), kSlice));
      }
      return;
    }
    fds.push_back({fd, POLLIN, 0});
  }
  if (fds.empty()) {
    // Nothing open: nothing can be heard, and nothing is left to wait for.
    return;
  }
  if (cancelDescriptor >= 0) fds.push_back({cancelDescriptor, POLLIN, 0});
  const Millis left = std::chrono::ceil<Millis>(until - clock.Now());
  const int timeout = static_cast<int>(std::clamp<Millis::rep>(left.count(), 0, 1 << 30));
  if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
  std::size_t k = 0;
  for (const auto& listener : listeners) {
    if (!listener->open()) continue;
    const short events = fds[k++].revents;
    if ((events & POLLIN) != 0) listener->Pump(Millis(0));
    // An interface that went away stops being listened to, so the poll cannot spin on it.
    if ((events & (POLLERR | POLLHUP | POLLNVAL)) != 0) listener->Close();
  }
}

}  // namespace

SearchResult SearchBridges(const std::vector<SearchPort>& ports,
                           const std::array<TaggedField, 3>& filters, const Clock& clock,
                           const SearchPlan& plan) {
  SearchResult result;
  std::vector<std::unique_ptr<Listener>> listeners;
  for (const SearchPort& port : ports) {
    auto listener = std::make_unique<Listener>(port, plan, result);
    if (listener->Open()) {
      listeners.push_back(std::move(listener));
    } else {
      result.unopened.push_back(port.slot);
    }
  }

  std::array<std::uint8_t, kMaxFrameSize + kDiscoveryFiller> message{};
  const int sends = std::max(plan.sends, 1);
  const Millis wait = std::max(plan.wait, Millis(0));
  const auto satisfied = [&] {
    return std::any_of(listeners.begin(), listeners.end(),
                       [](const auto& l) { return l->satisfied(); });
  };
  const auto cancelled = [&] { return plan.cancelled && plan.cancelled(); };
  const auto anyOpen = [&] {
    return std::any_of(listeners.begin(), listeners.end(), [](const auto& l) { return l->open(); });
  };

  std::uint16_t transactionId = 0;
  // The ports the wait asks: every one first, then those whose capture dropped frames.
  std::vector<Listener*> asked;
  for (const auto& listener : listeners)
    asked.push_back(listener.get());
  bool ended = false;
  while (!asked.empty() && !ended) {
    for (Listener* listener : asked)
      listener->StartWait();
    ++result.waits;
    const TimePoint start = clock.Now();
    const TimePoint deadline = start + wait;
    int sent = 0;
    while (anyOpen()) {
      const TimePoint now = clock.Now();
      if (sent < sends && (sent == 0 || now >= start + wait * sent / sends)) {
        const std::size_t length =
            EncodeMessage(message, ProtocolSettings{}, transactionId++, DiscoveryRequest{filters});
        if (length == 0) {
          ended = true;  // filters too long for one frame: nothing can be asked
          break;
        }
        const Bytes request(message.data(), length + kDiscoveryFiller);
        for (Listener* listener : asked) {
          if (listener->open()) listener->Send(request);
        }
        ++sent;
      }
      if (satisfied()) {
        result.stoppedEarly = clock.Now() < deadline;
        ended = true;
        break;
      }
      if (cancelled()) {
        ended = true;
        break;
      }
      if (clock.Now() >= deadline) break;
      const TimePoint nextSend = sent < sends ? start + wait * sent / sends : deadline;
      WaitForAnswers(listeners, clock, std::min(nextSend, deadline), plan.cancelDescriptor);
    }
    for (Listener* listener : asked)
      listener->EndWait();
    ended = ended || !anyOpen();
    std::erase_if(asked, [](const Listener* l) { return !l->open() || l->lastDrops() == 0; });
    if (result.waits > plan.repeats) break;
  }
  if (!result.stoppedEarly) {
    for (const auto& listener : listeners) {
      if (listener->lastDrops() == 0) continue;
      result.lost += listener->lastDrops();
      result.lossy.push_back(listener->slot());
    }
  }
  for (const auto& listener : listeners)
    listener->Close();
  return result;
}

}  // namespace kx
