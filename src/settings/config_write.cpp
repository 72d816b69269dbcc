#include "settings/config_write.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace kx {

namespace {

constexpr std::size_t kPieceCount = DeviceConfig::kSize / command::kMaxPiece;
static_assert(kPieceCount * command::kMaxPiece == DeviceConfig::kSize);

std::uint32_t PieceAddress(std::uint32_t base, std::size_t index) {
  return base + static_cast<std::uint32_t>(index * command::kMaxPiece);
}

}  // namespace

ConfigWriteOutcome WriteConfigSafely(CommandChannel& channel, const DeviceConfig& block) {
  const std::uint32_t base = channel.Info().configAddress();
  const Bytes sent = block.bytes();

  for (std::size_t i = 0; i < kPieceCount; ++i) {
    const Bytes piece = sent.subspan(i * command::kMaxPiece, command::kMaxPiece);
    const RequestOutcome written = channel.WriteDeviceMemory(piece, PieceAddress(base, i));
    if (!written) return {ConfigWriteStep::kWritePiece, i + 1, 0, written};
  }

  std::array<std::uint8_t, DeviceConfig::kSize> readBack{};
  for (std::size_t i = 0; i < kPieceCount; ++i) {
    const MutableBytes piece =
        MutableBytes(readBack).subspan(i * command::kMaxPiece, command::kMaxPiece);
    const RequestOutcome read = channel.ReadDeviceMemory(piece, PieceAddress(base, i));
    if (!read) return {ConfigWriteStep::kReadPiece, i + 1, 0, read};
  }
  const auto differs = std::mismatch(sent.begin(), sent.end(), readBack.begin());
  if (differs.first != sent.end()) {
    return {ConfigWriteStep::kReadBackDiffers, 0,
            static_cast<std::size_t>(differs.first - sent.begin()), RequestOutcome::Ok()};
  }

  const RequestOutcome committed = channel.SendCommand(
      CommandOpcode::kCommit, 0, static_cast<std::int32_t>(command::kHeaderSize));
  if (!committed) return {ConfigWriteStep::kCommit, 0, 0, committed};
  return {};
}

ConfigWriteOutcome WriteConfigAndRestart(CommandChannel& channel, const DeviceConfig& block) {
  const ConfigWriteOutcome outcome = WriteConfigSafely(channel, block);
  if (!outcome.ok()) return outcome;
  channel.Config() = block;
  channel.RepeatCommand(CommandOpcode::kRestart);
  return outcome;
}

ApplyOutcome RunApply(CommandChannel& channel, const ConfigEdit& edit, const ApplyHooks& hooks) {
  const ApplyPlan plan = PlanApply(edit, channel.Config(), hooks);
  ApplyOutcome outcome{plan.check, plan.changed, plan.regionChanged, {}};
  if (plan.check == ApplyCheck::kPassed && plan.changed) {
    outcome.write = WriteConfigAndRestart(channel, plan.block);
  }
  return outcome;
}

}  // namespace kx
