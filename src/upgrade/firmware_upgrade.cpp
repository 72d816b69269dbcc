#include "upgrade/firmware_upgrade.h"

#include <algorithm>
#include <utility>

#include "common/small_file.h"

namespace kx {
namespace {

void Report(const TransferProgress& progress, int percent, std::size_t done, std::size_t total) {
  if (progress) progress(percent, done, total);
}

}  // namespace

LoadedImage CheckImageBytes(std::vector<std::uint8_t> bytes, std::uint32_t image_max_size) {
  LoadedImage image;
  image.verdict = CheckImageHeader(Bytes(bytes), bytes.size(), image_max_size);
  if (bytes.size() >= ImageHeader::kSize)
    image.header.Assign(Bytes(bytes).first(ImageHeader::kSize));
  if (image.valid()) image.bytes = std::move(bytes);
  return image;
}

LoadedImage LoadImageFile(const std::string& path, std::uint32_t image_max_size) {
  // One byte more than the bridge accepts is enough to know the file is too large.
  SmallFile file = ReadSmallFile(path, ImageReadOptions(std::size_t{image_max_size} + 1, true));
  if (!file.ok()) {
    LoadedImage image;
    image.file = file.error;
    return image;
  }
  return CheckImageBytes(std::move(file.bytes), image_max_size);
}

std::size_t ChunkLength(std::uint32_t uploadChunkSize) {
  return std::min<std::size_t>(uploadChunkSize, upgrade::kChunkBufferSize);
}

TransferOutcome TransferImage(CommandChannel& channel, Bytes image,
                              const TransferProgress& progress) {
  const DeviceInfo& info = channel.Info();
  const std::size_t total = image.size();
  const std::size_t chunk = ChunkLength(info.uploadChunkSize());
  TransferOutcome outcome;
  if (chunk == 0 && total != 0) {
    outcome.failedStep = TransferStep::kNoChunkRoom;
    Report(progress, 0, 0, total);
    return outcome;
  }
  std::size_t offset = 0;
  while (offset < total) {
    const std::size_t n = std::min(total - offset, chunk);
    const Bytes piece = image.subspan(offset, n);
    outcome.request = channel.WriteDeviceMemory(piece, info.uploadAddress());
    if (!outcome.request.ok()) {
      outcome.failedStep = TransferStep::kWrite;
      outcome.failedOffset = offset;
      Report(progress, 0, 0, total);
      return outcome;
    }
    // The length field keeps what the write's last piece put there.
    outcome.request = channel.SendCommand(CommandOpcode::kProgramImage,
                                          info.imageAddress() + static_cast<std::uint32_t>(offset),
                                          command::kHeaderSize);
    if (!outcome.request.ok()) {
      outcome.failedStep = TransferStep::kProgram;
      outcome.failedOffset = offset;
      Report(progress, 0, 0, total);
      return outcome;
    }
    offset += n;
    Report(progress, static_cast<int>(std::uint64_t{offset} * 100 / total), offset, total);
  }
  Report(progress, 0, 0, total);
  return outcome;
}

int UpgradeOutcome::RestartAttempts() const {
  return static_cast<int>(std::count_if(attempts.begin(), attempts.end(), [](const auto& a) {
    return a.kind == UpgradeAttempt::Kind::kRestart;
  }));
}

const TransferOutcome* UpgradeOutcome::FurthestFailure() const {
  const TransferOutcome* furthest = nullptr;
  for (const UpgradeAttempt& attempt : attempts) {
    const TransferOutcome& t = attempt.transfer;
    if (attempt.kind != UpgradeAttempt::Kind::kTransfer || t.ok()) continue;
    if (furthest == nullptr || t.failedOffset > furthest->failedOffset) furthest = &t;
  }
  return furthest;
}

std::size_t UpgradeOutcome::ProgrammedBytes() const {
  const TransferOutcome* furthest = ok ? nullptr : FurthestFailure();
  return furthest != nullptr ? furthest->failedOffset : 0;
}

FlashState UpgradeOutcome::Flash() const {
  if (ok) return FlashState::kUntouched;
  if (ProgrammedBytes() > 0) return FlashState::kPart;
  const bool unansweredProgram =
      std::any_of(attempts.begin(), attempts.end(), [](const UpgradeAttempt& a) {
        return a.kind == UpgradeAttempt::Kind::kTransfer &&
               a.transfer.failedStep == TransferStep::kProgram && a.transfer.request.Unanswered();
      });
  return unansweredProgram ? FlashState::kMaybePart : FlashState::kUntouched;
}

UpgradeOutcome RunUpgrade(CommandChannel& channel, Bytes image, const UpgradeHooks& hooks) {
  UpgradeOutcome outcome;
  outcome.imageSize = image.size();
  for (int attempt = 0; attempt < upgrade::kAttempts; ++attempt) {
    if (hooks.stop && hooks.stop()) {
      outcome.stopped = true;
      break;
    }
    Report(hooks.progress, upgrade::kAttemptStartPercent, 0, image.size());
    UpgradeAttempt done;
    if (channel.Info().upgradeRestartNeeded() != 0) {
      done.kind = UpgradeAttempt::Kind::kRestart;
      (void)channel.RepeatCommand(CommandOpcode::kUpgradeRestart);
      if (hooks.wait) hooks.wait(upgrade::kRestartPause);
      // A failed Relogin does not end the upgrade: the next attempt sees DeviceInfo as it stands.
      done.relogin = channel.Relogin();
      outcome.attempts.push_back(done);
      continue;
    }
    done.kind = UpgradeAttempt::Kind::kTransfer;
    done.transfer = TransferImage(channel, image, hooks.progress);
    outcome.attempts.push_back(done);
    if (done.transfer.ok()) {
      outcome.ok = true;
      break;
    }
  }
  return outcome;
}

}  // namespace kx
