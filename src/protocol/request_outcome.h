// What became of a request to a bridge (connect, utility exchange, and the device commands built
// on them): success, one of the engine's own refusals, silence, or the bridge's status word.
//
// The protocol's numeric results (kResult*) put the engine's results and the bridge's status in
// one int, so a bridge status 1, 3 or 4 reads like the engine's own 1, 3 or 4. RequestOutcome
// keeps them apart; ResultCode() gives the numeric result where it is still wanted.
#pragma once

#include <cstdint>

#include "protocol/bridge_status.h"

namespace kx {

// Numeric results of the request operations. Any other value is the status word of the bridge's
// reply (connect, utility exchange).
inline constexpr int kResultOk = 0;
inline constexpr int kResultTooLarge = 1;  // the request does not fit a frame; nothing was sent
inline constexpr int kResultNoReply = 2;   // no reply accepted after all attempts (or status 2)
inline constexpr int kResultBusy = 3;      // a request of this kind is waiting; nothing was sent
inline constexpr int kResultBadIndex = 4;  // connection index outside 1..8

struct [[nodiscard]] RequestOutcome {
  enum class Kind {
    kOk,            // the bridge accepted the request
    kTooLarge,      // the request does not fit a frame; nothing was sent
    kNoReply,       // no reply accepted after all attempts
    kBridgeBusy,    // the bridge answered, but only with status 2 (busy, ask again)
    kBusy,          // a request of this kind is already waiting; nothing was sent
    kBadIndex,      // connection index outside 1..8 (given, or named by the bridge)
    kNoBridge,      // no bridge is chosen to send to; nothing was sent
    kBridgeStatus,  // the bridge refused with the status word in bridgeStatus
  };

  Kind kind = Kind::kOk;
  // The bridge's status word; set only for kBridgeStatus.
  std::uint16_t bridgeStatus = kStatusOk;

  static constexpr RequestOutcome Ok() { return {}; }
  static constexpr RequestOutcome Of(Kind k) { return {k, kStatusOk}; }
  // The outcome of a request that got the bridge's status word `status` in its last accepted
  // reply: 0 is success, 2 (busy, ask again) is kBridgeBusy, anything else a refusal.
  static constexpr RequestOutcome FromBridgeStatus(std::uint16_t status) {
    if (status == kStatusOk) return Ok();
    if (status == kStatusBusy) return Of(Kind::kBridgeBusy);
    return {Kind::kBridgeStatus, status};
  }
  // The engine's own numeric results 0..4; any other value is taken as a bridge status word.
  static constexpr RequestOutcome FromEngineResult(int result) {
    switch (result) {
      case kResultOk:
        return Ok();
      case kResultTooLarge:
        return Of(Kind::kTooLarge);
      case kResultNoReply:
        return Of(Kind::kNoReply);
      case kResultBusy:
        return Of(Kind::kBusy);
      case kResultBadIndex:
        return Of(Kind::kBadIndex);
      default:
        return {Kind::kBridgeStatus, static_cast<std::uint16_t>(result)};
    }
  }

  constexpr bool ok() const { return kind == Kind::kOk; }
  constexpr explicit operator bool() const { return ok(); }
  // True when the bridge refused with exactly this status word.
  constexpr bool IsBridgeStatus(std::uint16_t status) const {
    return kind == Kind::kBridgeStatus && bridgeStatus == status;
  }
  // True when no usable answer came back (silence, or only "busy, ask again"): the cases in which
  // the bridge may have moved to another address.
  constexpr bool Unanswered() const { return kind == Kind::kNoReply || kind == Kind::kBridgeBusy; }
  // The numeric result: kResult* for the engine's own results, the status word read as a signed
  // 16-bit value for a refusal. kNoBridge, which the engine never gives, reads as kResultBadIndex.
  constexpr int ResultCode() const {
    switch (kind) {
      case Kind::kOk:
        return kResultOk;
      case Kind::kTooLarge:
        return kResultTooLarge;
      case Kind::kNoReply:
      case Kind::kBridgeBusy:
        return kResultNoReply;
      case Kind::kBusy:
        return kResultBusy;
      case Kind::kBadIndex:
      case Kind::kNoBridge:
        return kResultBadIndex;
      case Kind::kBridgeStatus:
        break;
    }
    return static_cast<std::int16_t>(bridgeStatus);
  }

  friend constexpr bool operator==(const RequestOutcome&, const RequestOutcome&) = default;
};

}  // namespace kx
