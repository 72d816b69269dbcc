// Every device record built from arbitrary bytes: all getters run, setting a field to what it
// reads changes nothing, and writing any text changes only its own room.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "device/config_crc.h"
#include "device/records.h"

namespace kx {
namespace {

// Aborting, unlike assert, still works in builds with NDEBUG, and it stops the run on the input
// that broke the rule.
void Require(bool ok) {
  if (!ok) std::abort();
}

// Input shorter than the record leaves the tail as the default constructor set it; longer input is
// cut. So any input gives a record, while Assign has to accept the exact size alone. When it does
// accept, it stores the same bytes the copy already placed.
template <typename R>
R FromPrefix(Bytes in) {
  R r;
  const Bytes part = in.first(std::min(in.size(), R::kSize));
  std::copy(part.begin(), part.end(), r.bytes().begin());
  Require(r.Assign(in) == (in.size() == R::kSize));
  return r;
}

// Writing back what a setter's getter reads leaves every byte as it was.
template <typename R, typename Touch>
void Unchanged(const R& r, Touch touch) {
  // The work is done on a copy and the whole record is compared, so a setter that spills into a
  // neighbouring field shows up as well.
  R copy = r;
  touch(copy);
  Require(copy == r);
}

// A text written into [offset, offset + room) reads back cut at its first NUL and at room - 1,
// and no byte outside the room changes. Writing back a text that fits changes nothing.
template <typename R, typename Get, typename Set>
void TextField(const R& r, Get get, Set set, layout::Field f, std::string_view text) {
  // A room without any NUL reads back at its full width. Such a text can't be written back whole,
  // because a setter keeps at most width - 1 characters, so that case is skipped. For shorter
  // texts the bytes behind the terminator must survive too: writing "ab" over "ab", NUL, "xyz" has
  // to leave "xyz" alone.
  const std::string old = get(r);
  Require(old.size() <= f.width);
  if (old.size() < f.width) Unchanged(r, [&](R& x) { set(x, old); });

  R w = r;
  set(w, text);
  // With a width of 4, "abcdef" gives "abc", and "ab", NUL, "cd" is first cut to three characters
  // and then to "ab". Without a NUL, find returns npos and the second cut keeps everything.
  std::string expect(text.substr(0, std::min(text.size(), f.width - 1)));
  expect = expect.substr(0, expect.find('\0'));
  Require(get(w) == expect);
  for (std::size_t i = 0; i < R::kSize; ++i) {
    if (i < f.offset || i >= f.offset + f.width) Require(w.bytes()[i] == r.bytes()[i]);
  }
}

void Info(Bytes in) {
  const auto r = FromPrefix<DeviceInfo>(in);
  // The fields hold arbitrary values here, so a getter and setter pair must carry the stored value
  // in full. Reducing a flag to 0 or 1 on the way would fail the comparison.
  Unchanged(r, [](DeviceInfo& x) {
    x.set_imageAddress(x.imageAddress());
    x.set_imageMaxSize(x.imageMaxSize());
    x.set_uploadAddress(x.uploadAddress());
    x.set_uploadChunkSize(x.uploadChunkSize());
    x.set_configAddress(x.configAddress());
    x.set_upgradeRestartNeeded(x.upgradeRestartNeeded());
  });
}

void Image(Bytes in, std::string_view text) {
  namespace l = layout::image;
  // Each text check below starts again from r, so a write to one room never affects the check of
  // the next.
  const auto r = FromPrefix<ImageHeader>(in);
  Unchanged(r, [](ImageHeader& x) { x.set_imageSize(x.imageSize()); });
  // clang-format off
  TextField(r, [](const ImageHeader& x) { return x.firmwareDate(); },
            [](ImageHeader& x, std::string_view t) { x.set_firmwareDate(t); }, l::kFirmwareDate, text);
  TextField(r, [](const ImageHeader& x) { return x.firmwareTime(); },
            [](ImageHeader& x, std::string_view t) { x.set_firmwareTime(t); }, l::kFirmwareTime, text);
  TextField(r, [](const ImageHeader& x) { return x.firmwareVersion(); },
            [](ImageHeader& x, std::string_view t) { x.set_firmwareVersion(t); }, l::kFirmwareVersion, text);
  TextField(r, [](const ImageHeader& x) { return x.firmwareVendor(); },
            [](ImageHeader& x, std::string_view t) { x.set_firmwareVendor(t); }, l::kFirmwareVendor, text);
  TextField(r, [](const ImageHeader& x) { return x.firmwareProduct(); },
            [](ImageHeader& x, std::string_view t) { x.set_firmwareProduct(t); }, l::kFirmwareProduct, text);
  // clang-format on
}

void Config(Bytes in, std::string_view text, std::size_t slot) {
  namespace l = layout::config;
  const auto r = FromPrefix<DeviceConfig>(in);
  Unchanged(r, [](DeviceConfig& x) {
    x.set_macAddress(x.macAddress());
    x.set_channelMask(x.channelMask());
    x.set_ipAddress2(x.ipAddress2());
    x.set_subnetMask2(x.subnetMask2());
    x.set_gateway2(x.gateway2());
    x.set_domainCode(x.domainCode());
    x.set_ipSettings2Flag(x.ipSettings2Flag());
    x.set_channel(x.channel());
    x.set_wepType(x.wepType());
    x.set_wepEnabled(x.wepEnabled());
    x.set_defaultKeyIndex(x.defaultKeyIndex());
    for (std::size_t i = 0; i < 4; ++i)
      Require(x.set_wepKey(i, x.wepKey(i)));
    x.set_ipSettingsMark(x.ipSettingsMark());
    x.set_dhcpEnabled(x.dhcpEnabled());
    x.set_region(x.region());
    x.set_ipAddress(x.ipAddress());
    x.set_subnetMask(x.subnetMask());
    x.set_gateway(x.gateway());
    x.set_networkMode(x.networkMode());
    x.set_authType(x.authType());
    x.set_crc(x.crc());
  });
  // Both fields must be nonzero: enabled set to 1 with type 0 still counts as off.
  Require(r.wepOn() == (r.wepEnabled() != 0 && r.wepType() != 0));
  // The loop runs past both ends of 1..14 to cover refused channels. Channel 11 is bit 10 of the
  // mask, 0x0400. The range tests come before the shift, so a negative shift count is never
  // evaluated.
  for (int ch = -2; ch <= 17; ++ch) {
    Require(r.offersChannel(ch) ==
            (ch >= 1 && ch <= 14 && ((r.channelMask() >> (ch - 1)) & 1) != 0));
  }
  // clang-format off
  TextField(r, [](const DeviceConfig& x) { return x.bridgeName(); },
            [](DeviceConfig& x, std::string_view t) { x.set_bridgeName(t); }, l::kBridgeName, text);
  TextField(r, [](const DeviceConfig& x) { return x.password(); },
            [](DeviceConfig& x, std::string_view t) { x.set_password(t); }, l::kPassword, text);
  TextField(r, [](const DeviceConfig& x) { return x.ssid(); },
            [](DeviceConfig& x, std::string_view t) { x.set_ssid(t); }, l::kSsid, text);
  // clang-format on

  // Slots outside 0..3 read as zero and refuse writes.
  DeviceConfig w = r;
  // The slot is read before the write below, which clears it when the index is valid.
  const WepKeyRecord key = w.wepKey(slot);
  Require(w.set_wepKey(slot, WepKeyRecord{}) == (slot < 4));
  Require(w.wepKeyBytes(slot).size() == (slot < 4 ? 20u : 0u));
  if (slot >= 4) Require(key == WepKeyRecord{} && w == r);

  // Start again from r, since the slot test may have cleared a key. Stamping should alter the
  // checksum field alone, so the value computed for w also decides whether r's stored checksum
  // matches.
  w = r;
  const std::uint32_t crc = StampConfigCrc(w);
  Require(ConfigCrcMatches(w) && w.crc() == crc);
  Require(ConfigCrcMatches(r) == (r.crc() == crc));
}

void WepKey(Bytes in, Bytes key) {
  const auto r = FromPrefix<WepKeyRecord>(in);
  WepKeyRecord w = r;
  // The caller passes up to 19 key bytes, so both outcomes occur. A refused key must leave the
  // record untouched.
  const bool fits = key.size() <= layout::wep_key::kMaxKeyBytes;
  Require(w.set_key(key) == fits);
  if (!fits) {
    Require(w == r);
    return;
  }
  // The four-iterator form also fails when the lengths differ. For a 5-byte key, bytes 0-2 are
  // zero, 3-7 hold the key, 8-10 are zero and 11-19 keep their old contents.
  Require(std::equal(key.begin(), key.end(), w.key(key.size()).begin(), w.key(key.size()).end()));
  for (std::size_t i = 0; i < 3; ++i)
    Require(w.bytes()[i] == 0 && w.bytes()[3 + key.size() + i] == 0);
  for (std::size_t i = 6 + key.size(); i < 20; ++i)
    Require(w.bytes()[i] == r.bytes()[i]);
}

void Link(Bytes in, std::string_view text) {
  const auto r = FromPrefix<LinkStatus>(in);
  Unchanged(r, [](LinkStatus& x) {
    x.set_state(x.state());
    x.set_channel(x.channel());
    x.set_bssid(x.bssid());
    x.set_signal(x.signal());
    x.set_rxCount(x.rxCount());
    x.set_txCount(x.txCount());
    x.set_ipAddress(x.ipAddress());
  });
  Require(r.linked() == (r.state() == 100 || r.state() == 101));
  // This holds in one direction only: a linked record may still have no signal to report.
  Require(!r.signalAvailable() || r.linked());
  TextField(
      r, [](const LinkStatus& x) { return x.ssid(); },
      [](LinkStatus& x, std::string_view t) { x.set_ssid(t); }, layout::link_status::kSsid, text);
}

void Survey(Bytes in, std::string_view text, std::size_t slot) {
  const auto r = FromPrefix<SurveyList>(in);
  Unchanged(r, [](SurveyList& x) {
    x.set_count(x.count());
    // All 16 entries are copied back whatever the count says, so those beyond it must keep their
    // bytes too.
    for (std::size_t i = 0; i < 16; ++i)
      Require(x.set_entry(i, x.entry(i)));
  });
  // The count is raw input and may exceed the array: 5 gives 5, 0xFFFFFFFF gives 16. The loop
  // below relies on this cap.
  Require(r.entriesUsed() == std::min<std::uint32_t>(r.count(), 16));
  for (std::size_t i = 0; i < r.entriesUsed(); ++i) {
    const SurveyEntry e = r.entry(i);
    // Any one of bits 1, 2 and 4 is enough: 0x0010 counts as encrypted, 0x0021 does not.
    Require(e.encrypted() == ((e.capability() & 0x0016) != 0));
    Require(e.empty() == (e.bssid() == MacAddress{}));
    Unchanged(e, [](SurveyEntry& x) {
      x.set_bssid(x.bssid());
      x.set_capability(x.capability());
      x.set_channel(x.channel());
      x.set_signal(x.signal());
    });
    TextField(
        e, [](const SurveyEntry& x) { return x.ssid(); },
        [](SurveyEntry& x, std::string_view t) { x.set_ssid(t); }, layout::survey::kSsid, text);
  }
  SurveyList w = r;
  // Slots 16 to 23 must refuse the write and read as a default entry.
  Require(w.set_entry(slot, SurveyEntry{}) == (slot < 16));
  if (slot >= 16) Require(w == r && r.entry(slot) == SurveyEntry{});
}

}  // namespace
}  // namespace kx

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kx;
  const Bytes in(data, size);
  // The first byte picks a slot index and the length of a text taken from the end of the input.
  const std::size_t pick = size > 0 ? data[0] : 0;
  // The pieces overlap on purpose of coverage, not consumption: records read from the front, first
  // byte included, while text and key come from the end. With 100 bytes and a first byte of 30,
  // the text is all 100 bytes (120 capped), the key the last 10 and the slot 6. Empty input makes
  // every piece empty and the slot 0.
  const std::size_t text_len = std::min(size, pick * 4);
  const std::string_view text(reinterpret_cast<const char*>(data + size - text_len), text_len);
  const Bytes key = in.last(std::min(size, pick % 20));
  // The range 0..23 goes past both the 4 key slots and the 16 survey entries.
  const std::size_t slot = pick % 24;

  Info(in);
  Image(in, text);
  Config(in, text, slot);
  WepKey(in, key);
  Link(in, text);
  Survey(in, text, slot);
  return 0;
}
