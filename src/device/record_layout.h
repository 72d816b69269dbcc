// Byte layouts of the records the bridge firmware shares with the utility, written down once.
//
// Every offset is a byte offset from the start of its record. Numbers are little-endian (unlike
// the big-endian protocol frames). For a text, `width` is its room: the bytes up to the next field
// the utility knows, NUL included. Bytes not named here are never interpreted and are carried
// unchanged from a read to the write-back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx::layout {

struct Field {
  std::size_t offset;
  std::size_t width;
};

constexpr bool Inside(Field f, std::size_t record_size) {
  return f.offset <= record_size && f.width <= record_size - f.offset;
}

// DeviceInfo: the GetInfo reply data, eight u32 words of which six are read.
namespace info {
inline constexpr std::size_t kSize = 32;
inline constexpr Field kImageAddress{0, 4};
inline constexpr Field kImageMaxSize{4, 4};
inline constexpr Field kUploadAddress{12, 4};
inline constexpr Field kUploadChunkSize{16, 4};
inline constexpr Field kConfigAddress{20, 4};
inline constexpr Field kUpgradeRestartNeeded{28, 4};
}  // namespace info

// ImageHeader: the first bytes of a firmware image file, and of the image the bridge runs (read
// from imageAddress as DeviceStatus).
namespace image {
inline constexpr std::size_t kSize = 424;
inline constexpr Field kImageSize{0, 4};
inline constexpr Field kFirmwareDate{8, 16};
inline constexpr Field kFirmwareTime{24, 16};
inline constexpr Field kFirmwareVersion{40, 16};
inline constexpr Field kFirmwareVendor{56, 80};
inline constexpr Field kFirmwareProduct{136, 288};
}  // namespace image

// DeviceConfig: the configuration block, read from and written back to configAddress.
namespace config {
inline constexpr std::size_t kSize = 4096;
inline constexpr Field kMacAddress{0, 6};
inline constexpr Field kChannelMask{6, 2};
inline constexpr Field kIpAddress2{8, 4};
inline constexpr Field kSubnetMask2{12, 4};
inline constexpr Field kGateway2{16, 4};
inline constexpr Field kDomainCode{20, 1};
inline constexpr Field kIpSettings2Flag{21, 1};
inline constexpr Field kBridgeName{472, 80};
inline constexpr Field kPassword{552, 480};
inline constexpr Field kSsid{1032, 36};
inline constexpr Field kChannel{1068, 1};
inline constexpr Field kWepType{1069, 1};
inline constexpr Field kWepEnabled{1070, 1};
inline constexpr Field kDefaultKeyIndex{1071, 1};
inline constexpr Field kWepKeys{1072, 80};  // four WepKeyRecord of 20 bytes
inline constexpr std::size_t kWepKeyCount = 4;
inline constexpr Field kIpSettingsMark{1152, 1};
inline constexpr Field kDhcpEnabled{1153, 1};
inline constexpr Field kRegion{1154, 1};
inline constexpr Field kIpAddress{1156, 4};
inline constexpr Field kSubnetMask{1160, 4};
inline constexpr Field kGateway{1164, 4};
inline constexpr Field kNetworkMode{1364, 1};
inline constexpr Field kAuthType{1365, 1};
inline constexpr Field kCrc{4084, 4};
// The crc covers every byte before it; bytes 4088..4095 are outside it.
inline constexpr std::size_t kCrcCovered = 4084;
}  // namespace config

// WepKeyRecord: one of the four key slots of DeviceConfig. A key of n bytes sits at 3..2+n with
// three zero bytes before and after it, so at most 14 key bytes fit.
namespace wep_key {
inline constexpr std::size_t kSize = 20;
inline constexpr std::size_t kKeyOffset = 3;
inline constexpr std::size_t kPadding = 3;
inline constexpr std::size_t kMaxKeyBytes = kSize - kKeyOffset - kPadding;
}  // namespace wep_key

// LinkStatus: the GetLinkStatus reply data.
namespace link_status {
inline constexpr std::size_t kSize = 64;
inline constexpr Field kState{0, 1};
inline constexpr Field kChannel{1, 1};
inline constexpr Field kSsid{2, 34};
inline constexpr Field kBssid{36, 6};
inline constexpr Field kSignal{43, 1};
inline constexpr Field kRxCount{44, 4};
inline constexpr Field kTxCount{48, 4};
inline constexpr Field kIpAddress{52, 4};
}  // namespace link_status

// SurveyList: the SiteSurvey reply data, a u32 count and 16 SurveyEntry slots.
namespace survey {
inline constexpr std::size_t kListSize = 964;
inline constexpr Field kCount{0, 4};
inline constexpr std::size_t kFirstEntry = 4;
inline constexpr std::size_t kEntrySize = 60;
inline constexpr std::size_t kMaxEntries = 16;
// Inside one SurveyEntry.
inline constexpr Field kBssid{0, 6};
inline constexpr Field kSsid{6, 36};
inline constexpr Field kCapability{42, 2};
inline constexpr Field kChannel{44, 1};
inline constexpr Field kSignal{50, 1};
}  // namespace survey

static_assert(config::kWepKeys.width == config::kWepKeyCount * wep_key::kSize);
static_assert(config::kCrc.offset == config::kCrcCovered);
static_assert(survey::kFirstEntry + survey::kMaxEntries * survey::kEntrySize == survey::kListSize);

}  // namespace kx::layout
