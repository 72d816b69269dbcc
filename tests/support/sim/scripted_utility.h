// ScriptedUtility: speaks to bridges the way the utility does, built from the protocol layer
// alone: discovery with the utility's filters, login as "user", 16-byte device commands, memory
// in pieces of at most 512 bytes. It lets the bridge model and kx520-sim be tested without the
// device layer. Works on any RequestEngine (virtual segment or real interface); results are the
// engine's result codes.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "device/command_layout.h"
#include "protocol/product_identity.h"
#include "protocol/request_engine.h"

namespace kx {

class ScriptedUtility {
 public:
  static constexpr std::size_t kPiece = command::kMaxPiece;

  // The engine outlives this object.
  explicit ScriptedUtility(RequestEngine& engine) : engine_(engine) {}

  RequestEngine& engine() { return engine_; }

  // One discovery with the utility's filters (the bridge's vendor, product and brand).
  std::vector<BridgeInfo> Discover();
  int Connect(const MacAddress& bridge, std::string_view password, std::uint16_t& index,
              std::string_view user = kLoginUserName);

  // One device command: opcode, address, the `length` field, then `data`. On kResultOk `reply`
  // (when given) receives the reply payload. Restart and UpgradeRestart are not answered, so
  // they are sent with the 1 ms wait the utility uses for them.
  int Command(std::uint16_t index, std::uint8_t opcode, std::uint32_t address, std::uint32_t length,
              Bytes data = {}, std::vector<std::uint8_t>* reply = nullptr);
  // The reply data of a header-only command (the payload after its 16-byte header).
  int Query(std::uint16_t index, std::uint8_t opcode, std::vector<std::uint8_t>& data);
  int Read(std::uint16_t index, std::uint32_t address, std::size_t length,
           std::vector<std::uint8_t>& out);
  int Write(std::uint16_t index, std::uint32_t address, Bytes data);

 private:
  RequestEngine& engine_;
};

}  // namespace kx
