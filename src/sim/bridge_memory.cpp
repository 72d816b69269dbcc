// Device commands and the bridge's memory: information record, configuration block, upload area,
// flash image, link status and site survey.
#include <algorithm>
#include <cmath>

#include "device/config_crc.h"
#include "sim/bridge_model.h"
#include "sim/device_command.h"
#include "sim/memory_map.h"

namespace kx::sim {
namespace {

// [address, address + length) lies inside [start, start + size); 64-bit so nothing wraps.
bool Inside(std::uint32_t address, std::uint32_t length, std::uint32_t start, std::uint64_t size) {
  // For address 0xFFFFFFFF and length 2 a 32-bit sum would be 1 and could pass; here it is
  // 0x100000001. A zero length is accepted at any address from the start up to and including the
  // end of the region.
  return address >= start && std::uint64_t{address} + length <= std::uint64_t{start} + size;
}

// Gives the reply its own bytes, because the records it is called with are often temporaries that
// end with the statement.
std::vector<std::uint8_t> Copy(Bytes bytes) {
  return {bytes.begin(), bytes.end()};
}

// Traffic counters grow with the time since boot, as user data passes the bridge.
constexpr std::int64_t kRxPerSecond = 473;
// Applied per millisecond in CurrentLinkStatus: 2000 ms after boot this adds 622 to the count.
constexpr std::int64_t kTxPerSecond = 311;
constexpr int kSignalSwing = 12;  // the reading wanders this far around its base

}  // namespace

// Runs one command and gives its status and data; an empty result means a restart, for which the
// caller sends no reply. The size check comes first because opcode, address and length are read
// from the header for all commands, including those that ignore the last two.
std::optional<BridgeModel::CommandResult> BridgeModel::Execute(TimePoint now, Bytes payload) {
  if (payload.size() < command::kHeaderSize) return CommandResult{kStatusBadCommand, {}};
  const std::uint8_t opcode = payload[command::kOpcodeOffset];
  const std::uint32_t address = LoadLe32(payload.data() + command::kAddressOffset);
  const std::uint32_t length = LoadLe32(payload.data() + command::kLengthOffset);

  // There is no default: an opcode without a case falls through to the bad-command result at the
  // end.
  switch (static_cast<Opcode>(opcode)) {
    case Opcode::kRestart:
    case Opcode::kUpgradeRestart:
      Restart(now, static_cast<Opcode>(opcode) == Opcode::kUpgradeRestart);
      return std::nullopt;
    case Opcode::kReadMemory:
      return ReadMemory(address, length);
    case Opcode::kWriteMemory:
      // The rest of the payload may be longer or shorter than the length field says; WriteMemory
      // compares the two.
      return WriteMemory(address, length, payload.subspan(command::kHeaderSize));
    case Opcode::kGetInfo:
      return CommandResult{kStatusOk, Copy(Info().bytes())};
    case Opcode::kProgramImage:
      // The length field carries only the last piece's length; what counts is what was uploaded.
      return ProgramImage(address);
    case Opcode::kCommit:
      return Commit();
    case Opcode::kGetLinkStatus:
      return CommandResult{kStatusOk, Copy(CurrentLinkStatus(now).bytes())};
    case Opcode::kSiteSurvey: {
      const std::optional<SurveyList> survey = CurrentSurvey();
      // No access point heard: the reply is the header alone (length 16).
      return CommandResult{kStatusOk, survey ? Copy(survey->bytes()) : std::vector<std::uint8_t>{}};
    }
  }
  return CommandResult{kStatusBadCommand, {}};
}

// Tells the utility where to read and write. The chunk size appears twice, as the size of the
// upload area and as the largest chunk, because upload_ holds exactly one chunk.
DeviceInfo BridgeModel::Info() const {
  DeviceInfo info;
  info.set_imageAddress(kImageAddress);
  info.set_imageMaxSize(kImageMaxSize);
  StoreLe32(info.bytes().data() + 8, settings_.uploadChunkSize);  // the upload area's size
  info.set_uploadAddress(kUploadAddress);
  info.set_uploadChunkSize(settings_.uploadChunkSize);
  info.set_configAddress(kConfigAddress);
  StoreLe32(info.bytes().data() + 24, kConfigSize);
  info.set_upgradeRestartNeeded(upgradeRestartNeeded_ ? 1 : 0);
  return info;
}

// The range must lie wholly inside one region; one that runs over a region's end gets
// kStatusBadAddress. The length limit comes first and so bounds the buffer allocated for an image
// read. Configuration reads come from working_, so they show written pieces before Commit.
BridgeModel::CommandResult BridgeModel::ReadMemory(std::uint32_t address,
                                                   std::uint32_t length) const {
  if (length > command::kMaxPiece) return {kStatusBadLength, {}};
  if (Inside(address, length, kConfigAddress, kConfigSize)) {
    return {kStatusOk, Copy(Bytes(working_.bytes()).subspan(address - kConfigAddress, length))};
  }
  if (Inside(address, length, kUploadAddress, upload_.size())) {
    return {kStatusOk, Copy(Bytes(upload_).subspan(address - kUploadAddress, length))};
  }
  // Reads the image the bridge booted with, not flash_, so programmed chunks show up after a
  // restart. Past the image's end the region reads as erased: with 10 image bytes left, a read of
  // 16 gives those 10 and 6 erased bytes.
  if (Inside(address, length, kImageAddress, kImageMaxSize)) {
    std::vector<std::uint8_t> data(length, kErasedByte);
    const std::size_t offset = address - kImageAddress;
    // Without this test the subtraction below would wrap for an offset past the image.
    if (offset < runningImage_.size()) {
      const std::size_t n = std::min<std::size_t>(length, runningImage_.size() - offset);
      std::copy_n(runningImage_.begin() + static_cast<std::ptrdiff_t>(offset), n, data.begin());
    }
    return {kStatusOk, std::move(data)};
  }
  return {kStatusBadAddress, {}};
}

// Surplus data is cut to the length and too little is refused. Configuration pieces change
// working_ alone until Commit; the image region is not writable here and is filled through the
// upload area and ProgramImage.
BridgeModel::CommandResult BridgeModel::WriteMemory(std::uint32_t address, std::uint32_t length,
                                                    Bytes data) {
  if (length > command::kMaxPiece || data.size() < length) return {kStatusBadLength, {}};
  data = data.first(length);
  if (Inside(address, length, kConfigAddress, kConfigSize)) {
    const std::uint32_t offset = address - kConfigAddress;
    // Pieces count from 1: offset 0 is piece 1 and offset kMaxPiece is piece 2. A fault set to 0
    // therefore matches no piece.
    const auto piece = static_cast<int>(offset / command::kMaxPiece) + 1;
    const Faults& f = settings_.faults;
    // Refused before the copy, so working_ keeps its old bytes.
    if (piece == f.refuseConfigPiece) return {kStatusWriteFailed, {}};
    std::copy(data.begin(), data.end(), working_.bytes().begin() + offset);
    // Inverts the first byte of the piece while the reply still reports success. A zero-length
    // write may sit exactly at the end of the block, where there is no byte to invert.
    if (piece == f.garbleConfigPiece && length != 0) working_.bytes()[offset] ^= 0xFF;
    // Takes effect in OnUtilityRequest once the reply to this write has been emitted.
    if (piece == f.muteAfterConfigPiece) muteAfterReply_ = true;
    return {kStatusOk, {}};
  }
  if (Inside(address, length, kUploadAddress, upload_.size())) {
    const std::size_t offset = address - kUploadAddress;
    std::copy(data.begin(), data.end(), upload_.begin() + static_cast<std::ptrdiff_t>(offset));
    // Keeps the furthest end written: 512 bytes followed by a repeat of the first 256 still count
    // as 512.
    uploadFilled_ = std::max(uploadFilled_, offset + length);
    return {kStatusOk, {}};
  }
  return {kStatusBadAddress, {}};
}

// Moves the uploaded bytes into flash_ at the given address. The running image stays as it is
// until PowerOn copies flash_ again, and nothing is programmed while an upgrade restart is still
// needed.
BridgeModel::CommandResult BridgeModel::ProgramImage(std::uint32_t address) {
  if (upgradeRestartNeeded_) return {kStatusNotReady, {}};
  const auto n = static_cast<std::uint32_t>(uploadFilled_);
  if (!Inside(address, n, kImageAddress, kImageMaxSize)) return {kStatusBadAddress, {}};
  // Nothing uploaded since the last program (a repeat of a command whose answer was lost):
  // there is nothing left to do.
  if (n == 0) return {kStatusOk, {}};
  const std::size_t offset = address - kImageAddress;
  Faults& f = settings_.faults;
  // Chunks count from 1 by their place in the image: with a chunk size of 1024, offset 2048 is
  // chunk 3. The constructor keeps the size at 1 or more, so the division is defined.
  const auto chunk = static_cast<int>(offset / settings_.uploadChunkSize) + 1;
  if (chunk == f.refuseImageChunk) {
    // Clearing the fault makes it strike once. The upload is dropped as well, so the chunk has to
    // be uploaded again before a retry can write it.
    f.refuseImageChunk = 0;
    uploadFilled_ = 0;
    return {kStatusWriteFailed, {}};
  }
  if (chunk == f.muteAfterImageChunk) {
    f.muteAfterImageChunk = 0;
    muteAfterReply_ = true;
  }
  // Grows the flash as chunks arrive; a gap before the new chunk reads as erased.
  if (flash_.size() < offset + n) flash_.resize(offset + n, kErasedByte);
  std::copy_n(upload_.begin(), n, flash_.begin() + static_cast<std::ptrdiff_t>(offset));
  // Marks the upload as used, which is how a repeated command finds nothing left to write.
  uploadFilled_ = 0;
  ++storageRevision_;
  return {kStatusOk, {}};
}

// A checksum mismatch leaves stored_ untouched. A successful commit does not change running_, so
// new settings apply from the next restart.
BridgeModel::CommandResult BridgeModel::Commit() {
  if (!ConfigCrcMatches(working_)) return {kStatusBadCrc, {}};
  stored_ = working_;
  ++storageRevision_;
  return {kStatusOk, {}};
}

// Needs at least kSize bytes in the running image: ValidImageOr rejects a shorter one and
// ProgramImage does not shrink the flash.
ImageHeader BridgeModel::RunningHeader() const {
  ImageHeader header;
  header.Assign(Bytes(runningImage_).first(layout::image::kSize));
  return header;
}

// Fills the record in stages and returns early: counters and IP address come first, a scanning
// bridge stops there, and one without signal adds the network but no signal value. Each full
// report moves signal_ and draws from random_, so calling this changes the model.
LinkStatus BridgeModel::CurrentLinkStatus(TimePoint now) {
  LinkStatus link;
  const auto since_boot = std::chrono::duration_cast<Millis>(now - bootTime_).count();
  // bootTime_ lies in the future while the bridge restarts, which would make the time negative.
  const std::int64_t ms = std::max<std::int64_t>(since_boot, 0);
  // Multiplying before dividing keeps parts of a second: 500 ms gives 236. The cast to 32 bits
  // makes the counter wrap instead of stopping.
  link.set_rxCount(static_cast<std::int32_t>(
      static_cast<std::uint32_t>(ms * kRxPerSecond / 1000 + framesHeard_)));
  link.set_txCount(static_cast<std::int32_t>(
      static_cast<std::uint32_t>(ms * kTxPerSecond / 1000 + framesSent_)));
  // The leased address ends in 100 to 199: a MAC whose last byte is 42 gives 192.168.1.142.
  if (running_.dhcpEnabled() == kDhcpOn) {
    // The address a DHCP server on the wired side would have leased.
    link.set_ipAddress({192, 168, 1, static_cast<std::uint8_t>(100 + mac_[5] % 100)});
  } else {
    link.set_ipAddress(running_.ipAddress());
  }

  const bool scanning =
      settings_.link == LinkMode::kScanning || now < bootTime_ + settings_.scanAfterRestart;
  if (scanning) {
    link.set_state(0);
    return link;
  }
  // The configured network, or the strongest one heard when any network will do.
  std::string ssid = running_.ssid();
  // The strict comparison lets the first of equal signals win: of 40, 70 and 70 the second entry
  // is taken.
  const AccessPoint* ap = nullptr;
  for (const AccessPoint& candidate : settings_.survey) {
    const bool wanted = ssid.empty() || candidate.ssid == ssid;
    if (wanted && (ap == nullptr || candidate.signal > ap->signal)) ap = &candidate;
  }
  if (ap != nullptr) {
    ssid = ap->ssid;
    link.set_bssid(ap->bssid);
    link.set_channel(ap->channel);
  } else {
    // The configured network is not in the survey, so a BSSID is derived from the bridge's own MAC
    // and stays the same between calls. A configured channel outside the valid range is reported
    // as 6.
    link.set_bssid({0x06, mac_[3], mac_[4], mac_[5], 0xB0, 0x01});
    const std::uint8_t channel = running_.channel();
    link.set_channel(channel >= kFirstChannel && channel <= kLastChannel ? channel : 6);
  }
  link.set_ssid(ssid);

  if (settings_.link == LinkMode::kNoSignal) {
    link.set_state(kLinkStateNoSignal);
    return link;
  }
  link.set_state(kLinkStateSignal);
  // A random walk of at most 4 per report: a base of 50 keeps it within 38 to 62, a base of 95
  // within 83 to 100.
  const int step = std::uniform_int_distribution<int>(-4, 4)(random_);
  const int base = settings_.signalBase;
  const int next = std::clamp(int{signal_} + step, std::max(0, base - kSignalSwing),
                              std::min(100, base + kSignalSwing));
  signal_ = static_cast<std::uint8_t>(next);
  link.set_signal(signal_);
  return link;
}

// Entries beyond kMaxEntries are left out. An empty survey gives no list at all, not a list with
// count 0, which is what lets Execute answer without data.
std::optional<SurveyList> BridgeModel::CurrentSurvey() const {
  if (settings_.survey.empty()) return std::nullopt;
  SurveyList list;
  const std::size_t n = std::min(settings_.survey.size(), layout::survey::kMaxEntries);
  list.set_count(static_cast<std::uint32_t>(n));
  for (std::size_t i = 0; i < n; ++i) {
    const AccessPoint& ap = settings_.survey[i];
    SurveyEntry entry;
    entry.set_bssid(ap.bssid);
    entry.set_ssid(ap.ssid);
    entry.set_capability(ap.capability);
    entry.set_channel(ap.channel);
    entry.set_signal(ap.signal);
    list.set_entry(i, entry);
  }
  return list;
}

}  // namespace kx::sim
