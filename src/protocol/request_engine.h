// RequestEngine: carries protocol messages between the request operations and the adapter.
//
// It owns the protocol settings, the transaction counter, the pending record of each request
// kind (discovery, connect, utility exchange) with its busy flag, the wait state, the send
// buffer, the ConnectionTable and the 1024-byte utility reply buffer. The program has exactly one
// engine; it is created with the one CAdapter and the WaitHost of the program, both of which must
// outlive it.
//
// A request sends its frame and then waits (WaitForReply) while the WaitHost keeps the program
// alive: received frames reach HandleFrame, which routes valid messages to the reply handler of
// their type, and the host's pending events may start further requests. A second request of a
// kind that is already in its attempt loop is refused with kResultBusy. Everything runs on one
// thread; nothing here locks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/bytes.h"
#include "common/clock.h"
#include "link/adapter.h"
#include "protocol/bridge_status.h"
#include "protocol/codec.h"
#include "protocol/connections.h"
#include "protocol/request_outcome.h"
#include "protocol/settings.h"
#include "protocol/wait_host.h"

namespace kx {

// Room of the utility reply buffer; replies announcing this many data bytes or more are not kept.
inline constexpr std::size_t kUtilityReplyRoom = 1024;
// Zero bytes that follow a discovery request in its frame.
inline constexpr std::size_t kDiscoveryFiller = 16;

// What the last accepted utility reply left behind. `data` views the engine's reply buffer and
// stays valid until the next accepted utility reply; it holds exactly the bytes that were stored,
// so a caller never reads past what the bridge sent or past the buffer.
struct UtilityReply {
  Bytes data;
  // The data length the bridge announced.
  std::uint16_t announcedLength = 0;
  // True when all announced bytes arrived and were stored (data.size() == announcedLength).
  // False when the reply announced kUtilityReplyRoom bytes or more, or announced more than its
  // body carried; data is then empty.
  bool complete = true;
};

// What a utility reply must also pass, beyond sender, transaction id and connection index, to be
// taken as the answer to the exchange that waits: the layer that built the payload knows what its
// answer looks like, the engine does not. `accepts` gets the reply's status and its data as the
// engine would hand them out (empty, complete false, when they would not be kept); it is called
// only for replies that passed the engine's own tests, and the reply's bytes are valid only during
// the call. A reply it rejects is ignored like one with another transaction id: the wait goes on.
// A plain function and a context that must outlive the exchange, so that no exchange allocates.
struct ReplyCheck {
  bool (*accepts)(const void* context, std::uint16_t status, const UtilityReply& reply) = nullptr;
  const void* context = nullptr;

  // Without a function every reply is taken.
  bool Accepts(std::uint16_t status, const UtilityReply& reply) const {
    return accepts == nullptr || accepts(context, status, reply);
  }
};

class RequestEngine final : public FrameHandler {
 public:
  RequestEngine(CAdapter& adapter, WaitHost& host);
  RequestEngine(const RequestEngine&) = delete;
  RequestEngine& operator=(const RequestEngine&) = delete;
  ~RequestEngine() = default;

  // --- Settings ---
  // Returns 1 and changes nothing when maximumFrameSize exceeds 1500; otherwise stores all three
  // and returns 0.
  int SetProtocolSettings(std::int32_t maximumFrameSize, std::uint8_t retryCount,
                          std::uint16_t waitTime);
  int SetWaitTime(std::uint16_t milliseconds);
  std::uint16_t GetWaitTime() const { return settings_.waitTime; }
  const ProtocolSettings& Settings() const { return settings_; }
  // The id the next request will take.
  std::uint16_t NextTransactionIdPeek() const { return transactionCounter_; }

  // --- Sending and waiting ---
  // Wraps `message` in an Ethernet frame to `target` (broadcast when its length is 0, otherwise
  // its first 6 address bytes) from the adapter's station address and sends it. Returns the
  // adapter's send result; false without sending when the message exceeds kMaxFrameSize.
  bool SendToPeer(const PeerAddress& target, Bytes message);
  // Receives and handles frames until a reply handler calls SignalReply or the one-shot timer
  // (started here with `interval`) fires; true when SignalReply was called during the wait.
  // Nested waits share the timer, the reply flag and WaitInProgress.
  bool WaitForReply(Millis interval);
  void SignalReply() { replyArrived_ = true; }
  bool WaitInProgress() const { return waitInProgress_; }

  // --- Receiving ---
  // Filters one received Ethernet frame (length 15..1514, not from the station address,
  // EtherType 0xAAAA) and routes its message. Reads only frame[0, length).
  void HandleFrame(const std::uint8_t* frame, std::int32_t length);
  // Validates one message and hands its body to the handler of its type; drops it otherwise.
  void RouteMessage(const PeerAddress& sender, Bytes message);

  // --- Discovery and connections ---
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
  // byte is not touched.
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
  // ExchangeUtility as a numeric result: kResult*, or the bridge's status read as a signed 16-bit
  // value.
  int UtilityExchange(std::uint16_t connectionIndex, Bytes payload, UtilityReply& reply) {
    return ExchangeUtility(connectionIndex, payload, reply).ResultCode();
  }

 private:
  struct PendingDiscovery {
    bool busy = false;
    std::span<BridgeInfo> results;
    std::size_t filled = 0;
  };
  // The status of a waiting request is kStatusBusy until a reply with another status is
  // accepted; busyAnswered records that the bridge did answer, only with "busy, ask again".
  struct PendingConnect {
    bool busy = false;
    std::uint16_t status = kStatusBusy;
    bool busyAnswered = false;
    PeerAddress target;
    std::uint16_t transactionId = 0;
    std::uint16_t connectionIndex = 0;
  };
  struct PendingUtility {
    bool busy = false;
    std::uint16_t status = kStatusBusy;
    bool busyAnswered = false;
    PeerAddress target;
    std::uint16_t connectionIndex = 0;
    std::uint16_t transactionId = 0;
    ReplyCheck check;
    std::array<std::uint8_t, kUtilityReplyRoom> buffer{};
    std::size_t stored = 0;  // bytes of buffer that hold the last accepted reply's data
    std::uint16_t announced = 0;
    bool complete = true;
  };
  using MessageBuffer = std::array<std::uint8_t, kMaxFrameSize>;
  // A message with room for the Ethernet header in front of it, so that it is framed where it
  // was encoded and sent from there.
  using FrameBuffer = std::array<std::uint8_t, kEthernetHeaderSize + kMaxFrameSize>;
  static MutableBytes MessageRoom(FrameBuffer& frame) {
    return MutableBytes(frame).subspan(kEthernetHeaderSize);
  }

  void OnFrame(const std::uint8_t* frame, std::int32_t length) override {
    HandleFrame(frame, length);
  }
  std::uint16_t TakeTransactionId() { return transactionCounter_++; }
  // Writes the Ethernet header to `target` in front of the `length`-byte message in `frame` and
  // sends the frame.
  bool SendFramed(const PeerAddress& target, FrameBuffer& frame, std::size_t length);
  // Sends the `length`-byte message in `frame` and waits, up to retry count + 1 times, while
  // status stays kStatusBusy.
  void RunAttempts(const PeerAddress& target, FrameBuffer& frame, std::size_t length,
                   const std::uint16_t& status);
  // What a request that ended with `status` in its pending record comes to.
  static RequestOutcome Settle(std::uint16_t status, bool busyAnswered) {
    if (status == kStatusBusy && !busyAnswered)
      return RequestOutcome::Of(RequestOutcome::Kind::kNoReply);
    return RequestOutcome::FromBridgeStatus(status);
  }

  void OnDiscoveryAnswer(const PeerAddress& sender, Bytes body);
  void OnConnectionMessage(const PeerAddress& sender, const MessageHeader& header, Bytes body);
  void OnClose(const PeerAddress& sender, Bytes body);
  void OnUtilityReply(const PeerAddress& sender, const MessageHeader& header, Bytes body);

  CAdapter& adapter_;
  WaitHost& host_;

  ProtocolSettings settings_;
  std::uint16_t transactionCounter_ = 0;

  bool replyArrived_ = false;
  bool waitInProgress_ = false;

  PendingDiscovery discovery_;
  PendingConnect connect_;
  PendingUtility utility_;
  ConnectionTable connections_;

  // Each waiting request kind encodes into a buffer of its own, so that a request started during
  // another one's wait cannot overwrite a message that is still to be sent again. Disconnect and
  // probe answers are sent at once and never wait, so they share one.
  std::array<std::uint8_t, kMaxFrameSize + kDiscoveryFiller> discoveryMessage_{};
  FrameBuffer connectMessage_{};
  FrameBuffer utilityMessage_{};
  MessageBuffer immediateMessage_{};
  FrameBuffer sendBuffer_{};
};

// The wait and the attempt loop run once per exchange; they are defined here so that they fold
// into the request operations: each call level between an exchange and its blocking wait costs a
// mispredicted return after the wake-up, when the processor's return predictions are gone.
inline bool RequestEngine::WaitForReply(Millis interval) {
  waitInProgress_ = true;
  adapter_.SetReceiveHandler(this);
  replyArrived_ = false;
  host_.StartTimer(interval);
  while (host_.TimerRunning()) {
    host_.Pump(adapter_, interval);
    if (replyArrived_) break;
    // The timer's expiry is noticed here, and window events may start nested requests, which
    // share the timer, the reply flag and WaitInProgress with this wait.
    host_.ProcessEvents();
  }
  adapter_.CancelReceive();
  waitInProgress_ = false;
  return replyArrived_;
}

inline void RequestEngine::RunAttempts(const PeerAddress& target, FrameBuffer& frame,
                                       std::size_t length, const std::uint16_t& status) {
  for (int attempt = 0; attempt <= settings_.retryCount; ++attempt) {
    SendFramed(target, frame, length);
    WaitForReply(Millis(settings_.waitTime));
    if (status != kStatusBusy) break;
  }
}

}  // namespace kx
