// CommandPort: where a device command goes, and the operations built from device commands as step
// machines over any port.
//
// A port sends one command and reports its outcome through a callback: the command channel
// (which waits for the reply before it returns, so the callback has run when Send returns) and a
// device session (which returns at once and calls back from the engine's Receive or Advance).
// The operations below run the same steps, in the same order, over either, so that each of them
// is written once whether its caller waits or not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "common/bytes.h"
#include "device/command_layout.h"
#include "device/records.h"
#include "protocol/request_outcome.h"

namespace kx {

namespace command {
// Room of the request area and of the reply area: the head and 1024 data bytes.
inline constexpr std::size_t kAreaSize = kHeaderSize + 1024;
// How often RepeatCommand sends its command.
inline constexpr int kRepeatCount = 4;
}  // namespace command

class CommandPort {
 public:
  using Done = std::function<void(RequestOutcome)>;

  // Writes `opcode` and `address` into the request area's head and sends its first `areaLength`
  // bytes followed by `data` as one command. `done` gets the outcome; on Ok the reply payload is
  // in ReplyArea() (bytes beyond it keep older contents). `done` may run before Send returns.
  virtual void Send(CommandOpcode opcode, std::uint32_t address, std::size_t areaLength, Bytes data,
                    Done done) = 0;
  // The request area (kAreaSize bytes) in which commands are assembled; its length field is
  // carried by every command after the memory transfer that wrote it.
  virtual MutableBytes RequestArea() = 0;
  // A copy of the last reply payload accepted (kAreaSize bytes).
  virtual Bytes ReplyArea() const = 0;

  // A header-only command: the request area's head alone.
  void SendHead(CommandOpcode opcode, std::uint32_t address, Done done) {
    Send(opcode, address, command::kHeaderSize, {}, std::move(done));
  }
  // The reply's data, from offset 16.
  Bytes ReplyData() const { return ReplyArea().subspan(command::kHeaderSize); }

 protected:
  ~CommandPort() = default;
};

// Reads destination.size() bytes of device memory from `address` in pieces of at most 512 bytes,
// one ReadMemory each. The first failing piece ends it with its outcome; bytes of earlier pieces
// stay in destination. Nothing is sent for an empty destination (Ok). `destination` outlives the
// operation.
void ReadDeviceMemory(CommandPort& port, MutableBytes destination, std::uint32_t address,
                      CommandPort::Done done);
// Writes source to device memory at `address` in pieces of at most 512 bytes, one WriteMemory
// each. The first failing piece ends it with its outcome (earlier pieces stay written on the
// bridge). `source` outlives the operation.
void WriteDeviceMemory(CommandPort& port, Bytes source, std::uint32_t address,
                       CommandPort::Done done);

// The records read after a login.
struct DeviceRecords {
  DeviceInfo info;
  DeviceStatus status;
  DeviceConfig config;
};
// GetInfo into records.info, then the status header (424 bytes from the image address) and the
// configuration block (4096 bytes from the configuration address). The first failure ends it; the
// records are then partly filled. `records` outlives the operation.
void LoadDeviceRecords(CommandPort& port, DeviceRecords& records, CommandPort::Done done);

// Sends a header-only command with address 0 kRepeatCount times, whatever each send gives (the
// restarts are not answered), then runs `done`.
void RepeatCommand(CommandPort& port, CommandOpcode opcode, std::function<void()> done);

}  // namespace kx
