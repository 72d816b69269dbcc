// The bridge's records as named fields over their raw bytes.
//
// Each record owns exactly its N bytes (zero when default-constructed) and is read and written
// whole through bytes(). The getters and setters below touch only their own field, so every byte
// the utility does not interpret survives a read/modify/write untouched. Texts are read up to
// their NUL and never beyond their room; they are written with their NUL, cut to room - 1
// characters, and the rest of the room keeps its old bytes. No operation can reach outside the
// record, whatever the bytes hold. Layouts: device/record_layout.h.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "device/record_layout.h"

namespace kx {

// Values of the byte fields, as the bridge firmware defines them.
inline constexpr std::uint8_t kWepTypeNone = 0;
inline constexpr std::uint8_t kWepType64 = 1;   // 5-byte keys
inline constexpr std::uint8_t kWepType128 = 2;  // 13-byte keys
inline constexpr std::uint8_t kAuthAuto = 0xFF;
inline constexpr std::uint8_t kAuthOpenSystem = 0;
inline constexpr std::uint8_t kAuthSharedKey = 1;
inline constexpr std::uint8_t kNetworkModeInfrastructure = 1;  // anything else: ad hoc
inline constexpr std::uint8_t kDhcpOn = 1;                     // anything else: fixed address
inline constexpr std::uint8_t kLinkStateSignal = 100;          // linked, signal reading valid
inline constexpr std::uint8_t kLinkStateNoSignal = 101;        // linked, no signal reading
inline constexpr std::uint16_t kCapabilityPrivacyBits = 0x0016;
inline constexpr int kFirstChannel = 1;
inline constexpr int kLastChannel = 14;

// True when bit (channel - 1) of the mask is set, for channels 1..14; bits 14 and 15 offer
// nothing.
constexpr bool ChannelOffered(std::uint16_t mask, int channel) {
  return channel >= kFirstChannel && channel <= kLastChannel &&
         (mask & (1U << (channel - kFirstChannel))) != 0;
}

// The raw bytes of a record of N bytes and typed access to fields given by layout::Field. Field
// positions are checked against N at compile time.
template <std::size_t N>
class ByteRecord {
 public:
  static constexpr std::size_t kSize = N;

  ByteRecord() = default;
  explicit ByteRecord(std::span<const std::uint8_t, N> raw) {
    std::copy(raw.begin(), raw.end(), bytes_.begin());
  }

  std::span<const std::uint8_t, N> bytes() const { return bytes_; }
  std::span<std::uint8_t, N> bytes() { return bytes_; }

  // Replaces the whole record when raw holds exactly N bytes; otherwise returns false and leaves
  // the record as it was.
  bool Assign(Bytes raw) {
    if (raw.size() != N) return false;
    std::copy(raw.begin(), raw.end(), bytes_.begin());
    return true;
  }

  bool operator==(const ByteRecord&) const = default;

 protected:
  template <layout::Field F>
  std::uint8_t U8() const {
    static_assert(F.width == 1 && layout::Inside(F, N));
    return bytes_[F.offset];
  }
  template <layout::Field F>
  void SetU8(std::uint8_t v) {
    static_assert(F.width == 1 && layout::Inside(F, N));
    bytes_[F.offset] = v;
  }
  template <layout::Field F>
  std::uint16_t U16() const {
    static_assert(F.width == 2 && layout::Inside(F, N));
    return LoadLe16(bytes_.data() + F.offset);
  }
  template <layout::Field F>
  void SetU16(std::uint16_t v) {
    static_assert(F.width == 2 && layout::Inside(F, N));
    StoreLe16(bytes_.data() + F.offset, v);
  }
  template <layout::Field F>
  std::uint32_t U32() const {
    static_assert(F.width == 4 && layout::Inside(F, N));
    return LoadLe32(bytes_.data() + F.offset);
  }
  template <layout::Field F>
  void SetU32(std::uint32_t v) {
    static_assert(F.width == 4 && layout::Inside(F, N));
    StoreLe32(bytes_.data() + F.offset, v);
  }
  template <layout::Field F>
  std::string Text() const {
    static_assert(layout::Inside(F, N));
    return ReadText(Bytes(bytes_).subspan(F.offset, F.width));
  }
  template <layout::Field F>
  void SetText(std::string_view text) {
    static_assert(layout::Inside(F, N));
    WriteText(MutableBytes(bytes_).subspan(F.offset, F.width), text);
  }
  template <layout::Field F, std::size_t W>
  std::array<std::uint8_t, W> Array() const {
    static_assert(F.width == W && layout::Inside(F, N));
    std::array<std::uint8_t, W> out{};
    std::copy_n(bytes_.begin() + F.offset, W, out.begin());
    return out;
  }
  template <layout::Field F, std::size_t W>
  void SetArray(const std::array<std::uint8_t, W>& v) {
    static_assert(F.width == W && layout::Inside(F, N));
    std::copy(v.begin(), v.end(), bytes_.begin() + F.offset);
  }
  template <layout::Field F>
  MacAddress Mac() const {
    return Array<F, 6>();
  }
  template <layout::Field F>
  IpOctets Ip() const {
    return Array<F, 4>();
  }

 private:
  std::array<std::uint8_t, N> bytes_{};
};

// The information record (GetInfo reply data): where the image, the upload area and the
// configuration block live in the bridge's memory.
class DeviceInfo : public ByteRecord<layout::info::kSize> {
 public:
  using ByteRecord::ByteRecord;
  std::uint32_t imageAddress() const { return U32<layout::info::kImageAddress>(); }
  std::uint32_t imageMaxSize() const { return U32<layout::info::kImageMaxSize>(); }
  std::uint32_t uploadAddress() const { return U32<layout::info::kUploadAddress>(); }
  std::uint32_t uploadChunkSize() const { return U32<layout::info::kUploadChunkSize>(); }
  std::uint32_t configAddress() const { return U32<layout::info::kConfigAddress>(); }
  std::uint32_t upgradeRestartNeeded() const { return U32<layout::info::kUpgradeRestartNeeded>(); }

  void set_imageAddress(std::uint32_t v) { SetU32<layout::info::kImageAddress>(v); }
  void set_imageMaxSize(std::uint32_t v) { SetU32<layout::info::kImageMaxSize>(v); }
  void set_uploadAddress(std::uint32_t v) { SetU32<layout::info::kUploadAddress>(v); }
  void set_uploadChunkSize(std::uint32_t v) { SetU32<layout::info::kUploadChunkSize>(v); }
  void set_configAddress(std::uint32_t v) { SetU32<layout::info::kConfigAddress>(v); }
  void set_upgradeRestartNeeded(std::uint32_t v) { SetU32<layout::info::kUpgradeRestartNeeded>(v); }
};

// The 424-byte header of a firmware image file; the bridge's running image starts with the same
// header, read at login as DeviceStatus.
class ImageHeader : public ByteRecord<layout::image::kSize> {
 public:
  using ByteRecord::ByteRecord;
  // Total image size in bytes, this header included.
  std::uint32_t imageSize() const { return U32<layout::image::kImageSize>(); }
  std::string firmwareDate() const { return Text<layout::image::kFirmwareDate>(); }
  std::string firmwareTime() const { return Text<layout::image::kFirmwareTime>(); }
  std::string firmwareVersion() const { return Text<layout::image::kFirmwareVersion>(); }
  std::string firmwareVendor() const { return Text<layout::image::kFirmwareVendor>(); }
  std::string firmwareProduct() const { return Text<layout::image::kFirmwareProduct>(); }

  void set_imageSize(std::uint32_t v) { SetU32<layout::image::kImageSize>(v); }
  void set_firmwareDate(std::string_view t) { SetText<layout::image::kFirmwareDate>(t); }
  void set_firmwareTime(std::string_view t) { SetText<layout::image::kFirmwareTime>(t); }
  void set_firmwareVersion(std::string_view t) { SetText<layout::image::kFirmwareVersion>(t); }
  void set_firmwareVendor(std::string_view t) { SetText<layout::image::kFirmwareVendor>(t); }
  void set_firmwareProduct(std::string_view t) { SetText<layout::image::kFirmwareProduct>(t); }
};

using DeviceStatus = ImageHeader;

// One WEP key slot. A key of n bytes (5 or 13) is stored as 3 zero bytes, the key, 3 zero bytes;
// the bytes after that keep what the slot held.
class WepKeyRecord : public ByteRecord<layout::wep_key::kSize> {
 public:
  using ByteRecord::ByteRecord;
  // The n key bytes at offset 3; n is cut to the 14 that fit.
  Bytes key(std::size_t n) const;
  // Writes the key with its zero padding. A key longer than 14 bytes does not fit: returns false
  // and writes nothing.
  bool set_key(Bytes key);
};

// The 4096-byte configuration block. Apply changes it in place; CommitConfig stamps its crc and
// writes it back whole.
class DeviceConfig : public ByteRecord<layout::config::kSize> {
 public:
  using ByteRecord::ByteRecord;

  MacAddress macAddress() const { return Mac<layout::config::kMacAddress>(); }
  std::uint16_t channelMask() const { return U16<layout::config::kChannelMask>(); }
  bool offersChannel(int channel) const { return ChannelOffered(channelMask(), channel); }
  IpOctets ipAddress2() const { return Ip<layout::config::kIpAddress2>(); }
  IpOctets subnetMask2() const { return Ip<layout::config::kSubnetMask2>(); }
  IpOctets gateway2() const { return Ip<layout::config::kGateway2>(); }
  std::uint8_t domainCode() const { return U8<layout::config::kDomainCode>(); }
  std::uint8_t ipSettings2Flag() const { return U8<layout::config::kIpSettings2Flag>(); }
  std::string bridgeName() const { return Text<layout::config::kBridgeName>(); }
  std::string password() const { return Text<layout::config::kPassword>(); }
  std::string ssid() const { return Text<layout::config::kSsid>(); }
  std::uint8_t channel() const { return U8<layout::config::kChannel>(); }
  std::uint8_t wepType() const { return U8<layout::config::kWepType>(); }
  std::uint8_t wepEnabled() const { return U8<layout::config::kWepEnabled>(); }
  // WEP is on only when both wepEnabled and wepType are nonzero.
  bool wepOn() const { return wepEnabled() != 0 && wepType() != 0; }
  std::uint8_t defaultKeyIndex() const { return U8<layout::config::kDefaultKeyIndex>(); }
  // Key slot i (0..3); a slot outside 0..3 reads as an all-zero record.
  WepKeyRecord wepKey(std::size_t i) const;
  // The 20 bytes of key slot i in place (0..3); empty for a slot outside 0..3.
  MutableBytes wepKeyBytes(std::size_t i);
  std::uint8_t ipSettingsMark() const { return U8<layout::config::kIpSettingsMark>(); }
  std::uint8_t dhcpEnabled() const { return U8<layout::config::kDhcpEnabled>(); }
  std::uint8_t region() const { return U8<layout::config::kRegion>(); }
  IpOctets ipAddress() const { return Ip<layout::config::kIpAddress>(); }
  IpOctets subnetMask() const { return Ip<layout::config::kSubnetMask>(); }
  IpOctets gateway() const { return Ip<layout::config::kGateway>(); }
  std::uint8_t networkMode() const { return U8<layout::config::kNetworkMode>(); }
  std::uint8_t authType() const { return U8<layout::config::kAuthType>(); }
  std::uint32_t crc() const { return U32<layout::config::kCrc>(); }

  void set_macAddress(const MacAddress& v) { SetArray<layout::config::kMacAddress>(v); }
  void set_channelMask(std::uint16_t v) { SetU16<layout::config::kChannelMask>(v); }
  void set_ipAddress2(const IpOctets& v) { SetArray<layout::config::kIpAddress2>(v); }
  void set_subnetMask2(const IpOctets& v) { SetArray<layout::config::kSubnetMask2>(v); }
  void set_gateway2(const IpOctets& v) { SetArray<layout::config::kGateway2>(v); }
  void set_domainCode(std::uint8_t v) { SetU8<layout::config::kDomainCode>(v); }
  void set_ipSettings2Flag(std::uint8_t v) { SetU8<layout::config::kIpSettings2Flag>(v); }
  void set_bridgeName(std::string_view t) { SetText<layout::config::kBridgeName>(t); }
  void set_password(std::string_view t) { SetText<layout::config::kPassword>(t); }
  void set_ssid(std::string_view t) { SetText<layout::config::kSsid>(t); }
  void set_channel(std::uint8_t v) { SetU8<layout::config::kChannel>(v); }
  void set_wepType(std::uint8_t v) { SetU8<layout::config::kWepType>(v); }
  void set_wepEnabled(std::uint8_t v) { SetU8<layout::config::kWepEnabled>(v); }
  void set_defaultKeyIndex(std::uint8_t v) { SetU8<layout::config::kDefaultKeyIndex>(v); }
  // Replaces key slot i (0..3) whole; false and nothing written for a slot outside 0..3.
  bool set_wepKey(std::size_t i, const WepKeyRecord& key);
  void set_ipSettingsMark(std::uint8_t v) { SetU8<layout::config::kIpSettingsMark>(v); }
  void set_dhcpEnabled(std::uint8_t v) { SetU8<layout::config::kDhcpEnabled>(v); }
  void set_region(std::uint8_t v) { SetU8<layout::config::kRegion>(v); }
  void set_ipAddress(const IpOctets& v) { SetArray<layout::config::kIpAddress>(v); }
  void set_subnetMask(const IpOctets& v) { SetArray<layout::config::kSubnetMask>(v); }
  void set_gateway(const IpOctets& v) { SetArray<layout::config::kGateway>(v); }
  void set_networkMode(std::uint8_t v) { SetU8<layout::config::kNetworkMode>(v); }
  void set_authType(std::uint8_t v) { SetU8<layout::config::kAuthType>(v); }
  void set_crc(std::uint32_t v) { SetU32<layout::config::kCrc>(v); }
};

// The link-status record (GetLinkStatus reply data).
class LinkStatus : public ByteRecord<layout::link_status::kSize> {
 public:
  using ByteRecord::ByteRecord;
  std::uint8_t state() const { return U8<layout::link_status::kState>(); }
  // Linked to a network (state 100 or 101); any other state means the bridge is scanning.
  bool linked() const { return state() == kLinkStateSignal || state() == kLinkStateNoSignal; }
  // The signal reading is valid only in state 100.
  bool signalAvailable() const { return state() == kLinkStateSignal; }
  std::uint8_t channel() const { return U8<layout::link_status::kChannel>(); }
  std::string ssid() const { return Text<layout::link_status::kSsid>(); }
  MacAddress bssid() const { return Mac<layout::link_status::kBssid>(); }
  std::uint8_t signal() const { return U8<layout::link_status::kSignal>(); }
  // The counters are shown as signed numbers.
  std::int32_t rxCount() const {
    return static_cast<std::int32_t>(U32<layout::link_status::kRxCount>());
  }
  std::int32_t txCount() const {
    return static_cast<std::int32_t>(U32<layout::link_status::kTxCount>());
  }
  IpOctets ipAddress() const { return Ip<layout::link_status::kIpAddress>(); }

  void set_state(std::uint8_t v) { SetU8<layout::link_status::kState>(v); }
  void set_channel(std::uint8_t v) { SetU8<layout::link_status::kChannel>(v); }
  void set_ssid(std::string_view t) { SetText<layout::link_status::kSsid>(t); }
  void set_bssid(const MacAddress& v) { SetArray<layout::link_status::kBssid>(v); }
  void set_signal(std::uint8_t v) { SetU8<layout::link_status::kSignal>(v); }
  void set_rxCount(std::int32_t v) {
    SetU32<layout::link_status::kRxCount>(static_cast<std::uint32_t>(v));
  }
  void set_txCount(std::int32_t v) {
    SetU32<layout::link_status::kTxCount>(static_cast<std::uint32_t>(v));
  }
  void set_ipAddress(const IpOctets& v) { SetArray<layout::link_status::kIpAddress>(v); }
};

// One access point of a site survey.
class SurveyEntry : public ByteRecord<layout::survey::kEntrySize> {
 public:
  using ByteRecord::ByteRecord;
  MacAddress bssid() const { return Mac<layout::survey::kBssid>(); }
  // An all-zero bssid marks an empty entry.
  bool empty() const { return bssid() == MacAddress{}; }
  std::string ssid() const { return Text<layout::survey::kSsid>(); }
  std::uint16_t capability() const { return U16<layout::survey::kCapability>(); }
  // Encrypted when any of the capability bits 0x0016 is set (not only the privacy bit 0x0010).
  bool encrypted() const { return (capability() & kCapabilityPrivacyBits) != 0; }
  std::uint8_t channel() const { return U8<layout::survey::kChannel>(); }
  std::uint8_t signal() const { return U8<layout::survey::kSignal>(); }

  void set_bssid(const MacAddress& v) { SetArray<layout::survey::kBssid>(v); }
  void set_ssid(std::string_view t) { SetText<layout::survey::kSsid>(t); }
  void set_capability(std::uint16_t v) { SetU16<layout::survey::kCapability>(v); }
  void set_channel(std::uint8_t v) { SetU8<layout::survey::kChannel>(v); }
  void set_signal(std::uint8_t v) { SetU8<layout::survey::kSignal>(v); }
};

// The site-survey list (SiteSurvey reply data): a count and 16 entry slots.
class SurveyList : public ByteRecord<layout::survey::kListSize> {
 public:
  using ByteRecord::ByteRecord;
  // The count as the bridge sent it; it may exceed the 16 slots.
  std::uint32_t count() const { return U32<layout::survey::kCount>(); }
  // The number of entries to read: count, but never more than 16.
  std::size_t entriesUsed() const;
  // Entry slot i (0..15); a slot outside 0..15 reads as an empty entry.
  SurveyEntry entry(std::size_t i) const;

  void set_count(std::uint32_t v) { SetU32<layout::survey::kCount>(v); }
  // Replaces entry slot i (0..15) whole; false and nothing written for a slot outside 0..15.
  bool set_entry(std::size_t i, const SurveyEntry& e);
};

}  // namespace kx
