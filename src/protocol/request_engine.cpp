// The blocking request operations over the protocol engine: the wait, the frame hand-over, and
// discovery, connect, disconnect and the utility exchange as one call each.
#include "protocol/request_engine.h"

#include <algorithm>

namespace kx {
namespace {

using Kind = RequestOutcome::Kind;

}  // namespace

RequestEngine::RequestEngine(Adapter& adapter, WaitHost& host)
    : adapter_(adapter), host_(host), engine_(*this) {
  // A bridge that closes a connection frees it in the program's view too.
  engine_.SetCloseObserver([this](const PeerAddress& sender, std::uint16_t index) {
    const ConnectionSlot* slot = connections_.Slot(index);
    if (slot != nullptr && slot->address == sender) ReleaseConnection(index);
  });
}

bool RequestEngine::WaitForReply(Millis interval) {
  return WaitForReply(interval, nullptr);
}

bool RequestEngine::WaitForReply(Millis interval, const bool* done) {
  // A wait started by an event inside another one leaves receiving on for the outer wait.
  const bool outer = waitInProgress_;
  if (outer) ++nestedWaits_;
  waitInProgress_ = true;
  adapter_.SetReceiveHandler(this);
  replyArrived_ = false;
  host_.StartTimer(interval);
  while (host_.TimerRunning()) {
    host_.Pump(adapter_, interval);
    if (replyArrived_ || (done != nullptr && *done)) break;
    // The timer's expiry is noticed here, and window events may start further requests, each of
    // which waits for itself; one of them may have let this wait's request end meanwhile.
    host_.ProcessEvents();
    if (done != nullptr && *done) break;
  }
  if (!outer) adapter_.CancelReceive();
  waitInProgress_ = outer;
  return replyArrived_;
}

void RequestEngine::WaitUntil(const bool& done) {
  const Waiter outer = waiter_;
  while (!done) {
    engine_.Advance(host_.Now());
    if (done) break;
    const std::optional<TimePoint> deadline = engine_.NextDeadline();
    if (!deadline) break;  // nothing waits that could still end it
    const Millis left = std::max(Millis(0), std::chrono::ceil<Millis>(*deadline - host_.Now()));
    waiter_ = Waiter{&done, *deadline};
    const int nestedBefore = nestedWaits_;
    const bool signalled = WaitForReply(left, &done);
    // A host that ends a wait before its time (the user interrupted) ends the engine's wait with
    // it, as if its time had passed. A wait that a request started inside it ended (they share the
    // host's timer) is only looked at again.
    if (!done && !signalled && nestedWaits_ == nestedBefore && host_.Now() < *deadline) {
      engine_.Advance(*deadline);
    }
  }
  waiter_ = outer;
}

void RequestEngine::ReceiveArrived() {
  // The frames are kept and handed to the engine once the adapter's pump has returned: the
  // callbacks they end in may close the adapter or wait for a request of their own.
  std::vector<std::vector<std::uint8_t>> arrived;
  {
    const bool waiting = waitInProgress_;
    arrived_ = &arrived;
    adapter_.SetReceiveHandler(this);
    (void)adapter_.PumpReceive(0);
    if (!waiting) adapter_.CancelReceive();
    arrived_ = nullptr;
  }
  for (const std::vector<std::uint8_t>& frame : arrived) {
    HandleFrame(frame.data(), static_cast<std::int32_t>(frame.size()));
  }
}

void RequestEngine::RunUntilIdle() {
  const bool never = false;
  WaitUntil(never);
}

RequestOutcome RequestEngine::StartExchangeUtility(std::uint16_t connectionIndex, Bytes payload,
                                                   Bytes payloadTail, ReplyCheck check,
                                                   std::uint16_t waitTime, ExchangeDone done) {
  const ConnectionSlot* slot = connections_.Slot(connectionIndex);
  if (slot == nullptr) return RequestOutcome::Of(Kind::kBadIndex);
  return engine_.StartExchange(
      host_.Now(), slot->address, connectionIndex, payload, payloadTail, check,
      [this, done = std::move(done)](RequestOutcome outcome, const UtilityReply& reply) {
        lastReply_ = reply;
        done(outcome, reply);
      },
      waitTime);
}

void RequestEngine::HandleFrame(const std::uint8_t* frame, std::int32_t length) {
  if (frame == nullptr || length <= 0) return;
  if (arrived_ != nullptr) {
    arrived_->emplace_back(frame, frame + length);
    return;
  }
  engine_.Receive(host_.Now(), Bytes(frame, static_cast<std::size_t>(length)));
  // The wait ends when its request has ended, or when a "busy" answer sent a request again and so
  // moved the time the wait runs to: its caller then looks again.
  if (waiter_.done != nullptr &&
      (*waiter_.done || engine_.NextDeadline() != std::optional<TimePoint>(waiter_.until))) {
    SignalReply();
  }
}

void RequestEngine::RouteMessage(const PeerAddress& sender, Bytes message) {
  engine_.ReceiveMessage(host_.Now(), sender, message);
}

int RequestEngine::Discover(const TaggedField& filter0, const TaggedField& filter1,
                            const TaggedField& filter2, std::span<BridgeInfo> results,
                            std::int32_t& count) {
  const std::size_t room = count > 0 ? static_cast<std::size_t>(count) : 0;
  bool done = false;
  std::size_t filled = 0;
  const int started =
      engine_.StartDiscovery(host_.Now(), {filter0, filter1, filter2},
                             results.first(std::min(room, results.size())), [&](std::size_t n) {
                               filled = n;
                               done = true;
                             });
  if (started != kResultOk) return started;
  WaitUntil(done);
  count = static_cast<std::int32_t>(filled);
  return kResultOk;
}

int RequestEngine::Connect(const PeerAddress& target, std::string_view userName,
                           std::string_view password, std::uint16_t& connectionIndex) {
  const RequestOutcome outcome = OpenConnection(target, userName, password, connectionIndex);
  // The connect reply's status is an unsigned word.
  return outcome.kind == Kind::kBridgeStatus ? int{outcome.bridgeStatus} : outcome.ResultCode();
}

RequestOutcome RequestEngine::StartOpenConnection(const PeerAddress& target,
                                                  std::string_view userName,
                                                  std::string_view password, ConnectDone done) {
  return engine_.StartConnect(
      host_.Now(), target, userName, password,
      [this, target, done = std::move(done)](RequestOutcome outcome, std::uint16_t index) {
        if (outcome.ok()) {
          ConnectionSlot* slot = connections_.Slot(index);
          // The engine recorded the connection only for an index 1..8, which the table has.
          if (slot == nullptr) {
            done(RequestOutcome::Of(Kind::kBadIndex), 0);
            return;
          }
          slot->inUse = true;
          slot->address = target;
          slot->mark = 1;
        }
        done(outcome, index);
      });
}

RequestOutcome RequestEngine::OpenConnection(const PeerAddress& target, std::string_view userName,
                                             std::string_view password,
                                             std::uint16_t& connectionIndex) {
  bool done = false;
  RequestOutcome outcome;
  std::uint16_t index = 0;
  const RequestOutcome started =
      StartOpenConnection(target, userName, password, [&](RequestOutcome o, std::uint16_t i) {
        outcome = o;
        index = i;
        done = true;
      });
  if (!started.ok()) return started;
  WaitUntil(done);
  if (!done) return RequestOutcome::Of(Kind::kNoReply);
  if (outcome.ok()) connectionIndex = index;
  return outcome;
}

int RequestEngine::Disconnect(int connectionIndex) {
  const ConnectionSlot* slot = connections_.Slot(connectionIndex);
  if (slot == nullptr) return kResultBadIndex;
  ReleaseConnection(connectionIndex);
  engine_.SendClose(slot->address, static_cast<std::uint16_t>(connectionIndex));
  return kResultOk;
}

int RequestEngine::ReleaseConnection(int connectionIndex) {
  ConnectionSlot* slot = connections_.Slot(connectionIndex);
  if (slot == nullptr) return 0;
  slot->inUse = false;
  engine_.MarkReleased(slot->address, static_cast<std::uint16_t>(connectionIndex));
  return 1;
}

std::uint32_t RequestEngine::FindConnection(int connectionIndex, const PeerAddress& sender) const {
  const ConnectionSlot* slot = connections_.Slot(connectionIndex);
  if (slot == nullptr || !slot->inUse || !(slot->address == sender)) return 0;
  return slot->mark;
}

void RequestEngine::ReplaceConnectionAddress(const MacAddress& oldMac, const MacAddress& newMac) {
  for (int index = ConnectionTable::kFirstIndex; index <= ConnectionTable::kLastIndex; ++index) {
    ConnectionSlot& slot = *connections_.Slot(index);
    if (slot.address.Mac() == oldMac) {
      std::copy(newMac.begin(), newMac.end(), slot.address.address.begin());
    }
  }
  engine_.MoveBridge(oldMac, newMac);
}

RequestOutcome RequestEngine::ExchangeUtility(std::uint16_t connectionIndex, Bytes payload,
                                              Bytes payloadTail, UtilityReply& reply,
                                              ReplyCheck check) {
  // Whatever the outcome, the caller sees the last accepted reply.
  const auto handOut = [&](RequestOutcome result) {
    reply = lastReply_;
    return result;
  };
  const ConnectionSlot* slot = connections_.Slot(connectionIndex);
  if (slot == nullptr) return handOut(RequestOutcome::Of(Kind::kBadIndex));
  bool done = false;
  RequestOutcome outcome;
  const RequestOutcome started =
      engine_.StartExchange(host_.Now(), slot->address, connectionIndex, payload, payloadTail,
                            check, [&](RequestOutcome o, const UtilityReply& r) {
                              outcome = o;
                              lastReply_ = r;
                              done = true;
                            });
  if (!started.ok()) return handOut(started);
  WaitUntil(done);
  if (!done) return handOut(RequestOutcome::Of(Kind::kNoReply));
  return handOut(outcome);
}

}  // namespace kx
