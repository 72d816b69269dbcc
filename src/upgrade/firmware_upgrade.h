// Sending a firmware image to the logged-in bridge.
//
// The image file is read into memory once (LoadImageFile); that copy is checked with the rules of
// image_file.h and that same copy is sent, so what the bridge gets is what was checked even when
// the file changes or shrinks on disk meanwhile.
//
// TransferImage sends the image in chunks: each chunk is written to the bridge's upload area
// (uploadAddress) in WriteMemory pieces of at most 512 bytes, then ProgramImage tells the bridge
// to program it at imageAddress + the chunk's offset. A chunk is the smaller of the bridge's
// uploadChunkSize and the 16384-byte chunk buffer. ProgramImage carries in its length field what
// the chunk's last WriteMemory left there (the length of that piece); the bridge programs what
// was uploaded since the last program.
//
// RunUpgrade is the whole upgrade: at most four attempts, each one either an upgrade restart
// (when the bridge says it needs one: UpgradeRestart, a pause of 500 ms, Relogin) or a transfer
// from the image's first byte. The caller restarts the bridge after a success (the window does it
// once its message has closed) and shows the outcome. The loop runs over an UpgradePort: the
// command channel of the window and of kx520ctl on one bridge (ChannelUpgradePort), or a device
// session of a run on many bridges at once (SessionUpgradePort).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "common/clock.h"
#include "device/command_channel.h"
#include "device/device_session.h"
#include "upgrade/image_file.h"

namespace kx {

namespace upgrade {
// The chunk buffer: no chunk is longer, whatever the bridge announces.
inline constexpr std::size_t kChunkBufferSize = 16384;
// Attempts of RunUpgrade, restart attempts included.
inline constexpr int kAttempts = 4;
// The pause between UpgradeRestart and the new login.
inline constexpr Millis kRestartPause{500};
// The progress shown at the start of each attempt.
inline constexpr int kAttemptStartPercent = 3;
}  // namespace upgrade

// An image file as read into memory, with the verdict on that copy.
struct LoadedImage {
  ImageCheck verdict = ImageCheck::kCannotOpen;
  FileReadError file;               // kCannotOpen: why
  ImageHeader header;               // all zero when fewer than 424 bytes were read
  std::vector<std::uint8_t> bytes;  // the whole file; empty unless the verdict is kValid
  bool valid() const { return verdict == ImageCheck::kValid; }
};

// Checks bytes already in memory as an image file of exactly that length.
LoadedImage CheckImageBytes(std::vector<std::uint8_t> bytes, std::uint32_t image_max_size);

// Reads the whole file at path into memory and checks what was read: the length that counts is
// the number of bytes the file yielded, not what it measured before. A file longer than
// image_max_size is refused (kTooLarge) after reading at most image_max_size + 1 bytes; a file
// that cannot be opened, is not a regular file or fails to read is kCannotOpen.
LoadedImage LoadImageFile(const std::string& path, std::uint32_t image_max_size);

// Where a transfer stopped.
enum class TransferStep {
  kNone,         // it did not stop: success
  kNoChunkRoom,  // the bridge announces an uploadChunkSize of 0; nothing was sent
  kWrite,        // WriteDeviceMemory of a chunk to the upload area failed
  kProgram,      // ProgramImage of a chunk failed
};

struct TransferOutcome {
  TransferStep failedStep = TransferStep::kNone;
  RequestOutcome request = RequestOutcome::Ok();  // of the failed step
  // Offset of the chunk that failed: every byte before it was programmed and acknowledged.
  std::size_t failedOffset = 0;
  bool ok() const { return failedStep == TransferStep::kNone; }
};

// The progress of a transfer: percent = done * 100 / total (integer division) after each chunk,
// and 0 once the transfer ends, whether it succeeded or not (then done is 0 too).
using TransferProgress = std::function<void(int percent, std::size_t done, std::size_t total)>;

// The chunk length for a bridge that announces `uploadChunkSize`: never above the chunk buffer.
std::size_t ChunkLength(std::uint32_t uploadChunkSize);

using TransferDone = std::function<void(const TransferOutcome&)>;
// Sends the image from its first byte to the bridge's offset 0 over `port`, to the upload and
// image addresses of `info`; `done` gets the outcome, once. `progress` may be empty. The image and
// `info` outlive the transfer.
void TransferImage(CommandPort& port, const DeviceInfo& info, Bytes image,
                   TransferProgress progress, TransferDone done);
// TransferImage over the channel with the DeviceInfo it holds; returns when it has ended.
TransferOutcome TransferImage(CommandChannel& channel, Bytes image,
                              const TransferProgress& progress = {});

// One attempt of RunUpgrade.
struct UpgradeAttempt {
  enum class Kind {
    kRestart,   // UpgradeRestart and Relogin; no image sent
    kTransfer,  // the image was sent (or its sending failed)
  };
  Kind kind = Kind::kTransfer;
  RequestOutcome relogin = RequestOutcome::Ok();  // kRestart: the outcome of Relogin
  TransferOutcome transfer;                       // kTransfer
};

// What the bridge's flash holds after an upgrade that did not succeed. Until it restarts the
// bridge runs, and reports, the firmware it started with. The image's header is its first bytes,
// so once the first chunk is programmed a restart makes the bridge report the new version
// although the rest of the image may be missing.
enum class FlashState {
  kUntouched,  // no chunk was programmed
  kMaybePart,  // no chunk was acknowledged, but the program command of the first one went out
               // unanswered: the bridge may have programmed it
  kPart,       // the first ProgrammedBytes() bytes of the new image are programmed, not the rest
};

struct UpgradeOutcome {
  bool ok = false;       // one transfer succeeded
  bool stopped = false;  // UpgradeHooks::stop ended it before a transfer succeeded
  std::vector<UpgradeAttempt> attempts;
  std::size_t imageSize = 0;  // bytes of the image that was to be sent
  // How many attempts were restart attempts.
  int RestartAttempts() const;
  // The failed transfer that got furthest into the image (the highest failedOffset; the earliest
  // of equals): where the upgrade was cut short. Every attempt starts again at offset 0, so the
  // last attempt often fails earlier (a bridge that went silent fails every later attempt at
  // byte 0). Null when no transfer failed.
  const TransferOutcome* FurthestFailure() const;
  // How many bytes from the image's start the bridge acknowledged as programmed (the furthest
  // failure's offset); 0 after a success or when no transfer was tried.
  std::size_t ProgrammedBytes() const;
  // What a failed upgrade left in the flash (kUntouched after a success).
  FlashState Flash() const;
};

struct UpgradeHooks {
  // Every change of the progress: 3 at the start of each attempt, then as TransferImage reports.
  TransferProgress progress;
  // Waits the pause after UpgradeRestart; the window keeps its events running, kx520ctl may be
  // interrupted, tests move a virtual clock. Empty: no pause.
  std::function<void(Millis)> wait;
  // Asked before each attempt; true ends the upgrade (kx520ctl on an interrupt). May be empty.
  std::function<bool()> stop;
};

// The upgrade loop. The bridge is not restarted here after a success.
UpgradeOutcome RunUpgrade(CommandChannel& channel, Bytes image, const UpgradeHooks& hooks = {});

// What a caller that must not wait inside the upgrade gives it: the pause after UpgradeRestart
// ends when the caller calls `resume` (the window from a timer), so the caller's own events run
// in between.
struct PausingUpgradeHooks {
  // As UpgradeHooks::progress and UpgradeHooks::stop.
  TransferProgress progress;
  std::function<bool()> stop;
  // Starts the pause of `pause`; the upgrade goes on when `resume` is called, once. Empty: no
  // pause.
  std::function<void(Millis pause, std::function<void()> resume)> pause;
};
using UpgradeDone = std::function<void(const UpgradeOutcome&)>;

// What the upgrade loop needs of the logged-in bridge: where its commands go, its DeviceInfo as
// the last login read it, and a new login after an upgrade restart.
class UpgradePort {
 public:
  virtual CommandPort& Port() = 0;
  virtual const DeviceInfo& Info() const = 0;
  // Logs in to the bridge again and reads its records; `done` gets the outcome, once (possibly
  // before StartRelogin returns).
  virtual void StartRelogin(CommandPort::Done done) = 0;

 protected:
  ~UpgradePort() = default;
};

// The command channel's login: its Relogin, ending through the callback.
class ChannelUpgradePort final : public UpgradePort {
 public:
  explicit ChannelUpgradePort(CommandChannel& channel) : channel_(channel) {}
  CommandPort& Port() override { return channel_; }
  const DeviceInfo& Info() const override { return channel_.Info(); }
  void StartRelogin(CommandPort::Done done) override {
    channel_.StartRelogin(command::kReloginAttempts, std::move(done));
  }

 private:
  CommandChannel& channel_;
};

// A device session's login: the relogin logs in again with the same password, up to
// command::kReloginAttempts tries as the channel does, each on the session's engine.
class SessionUpgradePort final : public UpgradePort {
 public:
  // Both outlive the port.
  SessionUpgradePort(DeviceSession& session, std::string_view password)
      : session_(session), password_(password) {}
  CommandPort& Port() override { return session_; }
  const DeviceInfo& Info() const override { return session_.Records().info; }
  void StartRelogin(CommandPort::Done done) override;

 private:
  void Try(int attempt, CommandPort::Done done);

  DeviceSession& session_;
  std::string_view password_;
};

// The upgrade loop of RunUpgrade with the same attempts and steps over `port`, ending through
// `done`, once. Returns when the upgrade has ended or a pause or a relogin has started. The port
// and the image outlive the upgrade.
void RunUpgrade(UpgradePort& port, Bytes image, PausingUpgradeHooks hooks, UpgradeDone done);
// The same over the command channel. The channel and the image outlive the upgrade.
void RunUpgrade(CommandChannel& channel, Bytes image, PausingUpgradeHooks hooks, UpgradeDone done);

}  // namespace kx
