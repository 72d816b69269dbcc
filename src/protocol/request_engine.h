// RequestEngine: the request operations as one call each, for callers that wait for the outcome.
//
// It drives a ProtocolEngine (which does the protocol's work: frames, transaction ids, retries,
// replies) from the one Adapter of its program, and waits for each request through the
// program's WaitHost: a request is started on the engine, and then the host pumps received frames
// into it and lets its time pass until the request's completion callback has run. The
// ConnectionTable here is the program's view of the one bridge it works with: slot i holds the
// address of the bridge that last gave out connection index i, so an exchange names only its
// index. Both the adapter and the host must outlive it.
//
// While a request waits, the host's pending events may start further requests (of another kind,
// or to another bridge); each waits for its own completion. A second request of a kind that is
// already waiting for the same bridge is refused with kResultBusy. Everything runs on one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "common/clock.h"
#include "link/adapter.h"
#include "protocol/bridge_status.h"
#include "protocol/codec.h"
#include "protocol/connections.h"
#include "protocol/protocol_engine.h"
#include "protocol/request_outcome.h"
#include "protocol/settings.h"
#include "protocol/wait_host.h"

namespace kx {

class RequestEngine final : public FrameHandler, private EngineLink {
 public:
  RequestEngine(Adapter& adapter, WaitHost& host);
  RequestEngine(const RequestEngine&) = delete;
  RequestEngine& operator=(const RequestEngine&) = delete;
  ~RequestEngine() = default;

  // --- Settings ---
  // Returns 1 and changes nothing when maximumFrameSize exceeds 1500; otherwise stores all three
  // and returns 0.
  int SetProtocolSettings(std::int32_t maximumFrameSize, std::uint8_t retryCount,
                          std::uint16_t waitTime) {
    return engine_.SetProtocolSettings(maximumFrameSize, retryCount, waitTime);
  }
  int SetWaitTime(std::uint16_t milliseconds) {
    engine_.SetWaitTime(milliseconds);
    return 0;
  }
  std::uint16_t GetWaitTime() const { return engine_.Settings().waitTime; }
  const ProtocolSettings& Settings() const { return engine_.Settings(); }
  // The id the next request will take.
  std::uint16_t NextTransactionIdPeek() const { return engine_.NextTransactionIdPeek(); }
  // The engine that does the protocol's work, for callers that start requests themselves (device
  // sessions) and then WaitUntil: told the time first, so what they start now waits from now.
  ProtocolEngine& Engine() {
    engine_.Advance(host_.Now());
    return engine_;
  }

  // --- Sending and waiting ---
  // Frames `message` to `target` (broadcast when its length is 0, otherwise its first 6 address
  // bytes) from the adapter's station address and sends it. Returns the adapter's send result;
  // false without sending when the message exceeds kMaxFrameSize.
  bool SendToPeer(const PeerAddress& target, Bytes message) {
    return engine_.SendMessage(target, message);
  }
  // Receives and handles frames until SignalReply is called or `interval` has passed; true when
  // SignalReply was called during the wait.
  bool WaitForReply(Millis interval);
  // Waits (WaitForReply, again and again) while the engine's time passes, until `done` is true.
  void WaitUntil(const bool& done);
  void SignalReply() { replyArrived_ = true; }
  bool WaitInProgress() const { return waitInProgress_; }

  // --- Driven by an event loop (the window) ---
  // Requests started with the Start operations below end through their callbacks, called from
  // ReceiveArrived or AdvanceToNow, which the event loop runs when the adapter's descriptor is
  // readable and when NextDeadline has come.
  // Hands the frames that have arrived to the engine, without waiting.
  void ReceiveArrived();
  // Tells the engine the host's time: requests whose wait has run out send again or end.
  void AdvanceToNow() { engine_.Advance(host_.Now()); }
  // When the earliest waiting request's wait runs out; none when nothing waits.
  std::optional<TimePoint> NextDeadline() const { return engine_.NextDeadline(); }
  TimePoint Now() const { return host_.Now(); }
  // Waits through the host until no request waits: for hosts that keep virtual time, whose
  // drivers have no descriptor to watch.
  void RunUntilIdle();
  using ExchangeDone = ProtocolEngine::ExchangeDone;
  // ExchangeUtility that returns at once: `done` gets the outcome and the last accepted reply,
  // once, unless the exchange could not start; then its outcome (kBadIndex, kTooLarge, kBusy) is
  // returned and `done` is not called. Each wait lasts `waitTime` milliseconds.
  RequestOutcome StartExchangeUtility(std::uint16_t connectionIndex, Bytes payload,
                                      Bytes payloadTail, ReplyCheck check, std::uint16_t waitTime,
                                      ExchangeDone done);

  // --- Receiving ---
  // Hands one received Ethernet frame to the engine. Reads only frame[0, length).
  void HandleFrame(const std::uint8_t* frame, std::int32_t length);
  // Hands one message, already out of its frame, to the engine.
  void RouteMessage(const PeerAddress& sender, Bytes message);

  // --- Discovery and connections ---
  // Discover that returns at once: `done` gets the number of records filled once the wait time in
  // force now has passed. kResultOk, or at once kResultTooLarge or kResultBusy (`done` is not
  // called). `results` outlives the discovery.
  int StartDiscover(const std::array<TaggedField, 3>& filters, std::span<BridgeInfo> results,
                    ProtocolEngine::DiscoveryDone done) {
    return engine_.StartDiscovery(host_.Now(), filters, results, std::move(done));
  }
  using ConnectDone = ProtocolEngine::ConnectDone;
  // OpenConnection that returns at once: `done` gets the outcome and, on Ok, the connection index
  // (its slot then recorded in use for `target`). Returns Ok when the request went out; otherwise
  // its outcome (kTooLarge, kBusy), and `done` is not called.
  RequestOutcome StartOpenConnection(const PeerAddress& target, std::string_view userName,
                                     std::string_view password, ConnectDone done);
  // Broadcasts a discovery request with the three filters and collects answers for one whole
  // wait time into results. On entry `count` is the room in results (cut to results.size()); on
  // success it is the number of records filled. Records keep the caller's `identity` unless the
  // answer carries one. Returns kResultOk, kResultTooLarge or kResultBusy (count then unchanged).
  int Discover(const TaggedField& filter0, const TaggedField& filter1, const TaggedField& filter2,
               std::span<BridgeInfo> results, std::int32_t& count);
  // Opens a connection to `target` with user name and password. Ok with connectionIndex set (the
  // slot then in use); kTooLarge (also for a user name or password of more than 255 bytes),
  // kNoReply, kBridgeBusy, kBusy, kBadIndex when the bridge accepted but named an index outside
  // 1..8 (nothing recorded), or kBridgeStatus with the bridge's refusal.
  RequestOutcome OpenConnection(const PeerAddress& target, std::string_view userName,
                                std::string_view password, std::uint16_t& connectionIndex);
  // OpenConnection as a numeric result: kResult*, or the bridge's status word as it came.
  int Connect(const PeerAddress& target, std::string_view userName, std::string_view password,
              std::uint16_t& connectionIndex);
  // Releases the slot and sends one close message to the slot's last bridge; nothing is awaited.
  // kResultOk, or kResultBadIndex (nothing sent) for an index outside 1..8.
  int Disconnect(int connectionIndex);
  // Clears the slot's in-use flag: 1 for an index 1..8, else 0.
  int ReleaseConnection(int connectionIndex);
  // The slot's mark when the index is 1..8, the slot is in use and its address equals sender;
  // otherwise 0.
  std::uint32_t FindConnection(int connectionIndex, const PeerAddress& sender) const;
  // Moves every slot (in use or not) whose 6 address bytes equal oldMac to newMac; the length
  // byte is not touched. The engine follows the bridge there too.
  void ReplaceConnectionAddress(const MacAddress& oldMac, const MacAddress& newMac);
  const ConnectionTable& Connections() const { return connections_; }

  // --- Utility exchange ---
  // Sends `payload` to the bridge of the connection and waits for its reply, with the retries and
  // wait time in force. Ok, kTooLarge (payload above 1485 bytes with the start-up settings;
  // nothing sent), kNoReply, kBridgeBusy, kBusy, kBadIndex (index outside 1..8; nothing sent) or
  // kBridgeStatus with the bridge's status. `reply` always describes the last accepted reply; use
  // it only when the outcome is Ok.
  RequestOutcome ExchangeUtility(std::uint16_t connectionIndex, Bytes payload,
                                 UtilityReply& reply) {
    return ExchangeUtility(connectionIndex, payload, {}, reply);
  }
  // The same with the payload in two parts, `payload` then `payloadTail`, sent as one; only
  // replies that `check` accepts end the wait.
  RequestOutcome ExchangeUtility(std::uint16_t connectionIndex, Bytes payload, Bytes payloadTail,
                                 UtilityReply& reply, ReplyCheck check = {});

 private:
  // EngineLink: the engine sends through the adapter.
  const MacAddress& StationAddress() const override { return adapter_.StationAddress(); }
  bool SendFrame(Bytes frame) override {
    return adapter_.SendFrame(frame.data(), static_cast<std::int32_t>(frame.size()));
  }
  void OnFrame(const std::uint8_t* frame, std::int32_t length) override {
    HandleFrame(frame, length);
  }

  Adapter& adapter_;
  WaitHost& host_;
  ProtocolEngine engine_;
  ConnectionTable connections_;
  // The last reply accepted by an exchange made here.
  UtilityReply lastReply_;

  bool replyArrived_ = false;
  bool waitInProgress_ = false;
  // The request the innermost WaitUntil waits for, and the deadline its wait runs to.
  struct Waiter {
    const bool* done = nullptr;
    TimePoint until{};
  };
  bool WaitForReply(Millis interval, const bool* done);
  Waiter waiter_;
  // How many waits started inside another one.
  int nestedWaits_ = 0;
  // Where HandleFrame keeps the frames that arrive during ReceiveArrived's pump.
  std::vector<std::vector<std::uint8_t>>* arrived_ = nullptr;
};

}  // namespace kx
