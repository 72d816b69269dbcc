/*
 * Copies or views one fixed-size slot of a record's repeated area: the WEP keys of a configuration
 * block or the entries of a survey list. The slot accessors share one bounds check, which turns an
 * index out of range into an empty span. Readers then return an all-zero record, and writers
 * return false.
 */
#include "device/records.h"

namespace kx {
namespace {

// Slot i of `count` slots of `width` bytes starting at `first`; empty when i is out of range.
template <typename Span>
Span Slot(Span record, std::size_t first, std::size_t width, std::size_t count, std::size_t i) {
  // Checked before the arithmetic, since subspan is undefined past the record's end. WEP slot 3
  // starts at 1072 + 3 * 20 = 1132 and ends just before 1152, the next field.
  if (i >= count) return {};
  return record.subspan(first + i * width, width);
}

MutableBytes WepSlot(std::span<std::uint8_t, DeviceConfig::kSize> raw, std::size_t i) {
  return Slot(MutableBytes(raw), layout::config::kWepKeys.offset, layout::wep_key::kSize,
              layout::config::kWepKeyCount, i);
}

}  // namespace

// The result is a view into this record, so it must not outlive it; keep the copy wepKey() returns
// in a variable first.
Bytes WepKeyRecord::key(std::size_t n) const {
  return Bytes(bytes()).subspan(layout::wep_key::kKeyOffset,
                                std::min(n, layout::wep_key::kMaxKeyBytes));
}

bool WepKeyRecord::set_key(Bytes key) {
  if (key.size() > layout::wep_key::kMaxKeyBytes) return false;
  const auto raw = bytes();
  std::fill_n(raw.begin(), layout::wep_key::kKeyOffset, std::uint8_t{0});
  std::copy(key.begin(), key.end(), raw.begin() + layout::wep_key::kKeyOffset);
  // A 13-byte key fills 3..15 and these zeros 16..18, leaving byte 19 alone; a 14-byte key's zeros
  // end at byte 19, the last.
  std::fill_n(raw.begin() + static_cast<std::ptrdiff_t>(layout::wep_key::kKeyOffset + key.size()),
              layout::wep_key::kPadding, std::uint8_t{0});
  return true;
}

WepKeyRecord DeviceConfig::wepKey(std::size_t i) const {
  WepKeyRecord out;
  const Bytes slot = Slot(Bytes(bytes()), layout::config::kWepKeys.offset, layout::wep_key::kSize,
                          layout::config::kWepKeyCount, i);
  out.Assign(slot);  // an empty slot leaves the record all zero
  return out;
}

MutableBytes DeviceConfig::wepKeyBytes(std::size_t i) {
  return WepSlot(bytes(), i);
}

// Leaves the crc field stale.
bool DeviceConfig::set_wepKey(std::size_t i, const WepKeyRecord& key) {
  const MutableBytes slot = WepSlot(bytes(), i);
  if (slot.empty()) return false;
  std::copy(key.bytes().begin(), key.bytes().end(), slot.begin());
  return true;
}

std::size_t SurveyList::entriesUsed() const {
  return static_cast<std::size_t>(std::min<std::uint32_t>(count(), layout::survey::kMaxEntries));
}

SurveyEntry SurveyList::entry(std::size_t i) const {
  SurveyEntry out;
  // Assign refuses an empty span, so the entry stays zero and empty() holds.
  out.Assign(Slot(Bytes(bytes()), layout::survey::kFirstEntry, layout::survey::kEntrySize,
                  layout::survey::kMaxEntries, i));
  return out;
}

// Does not touch the count, so entriesUsed() ignores a slot beyond it until set_count raises it.
bool SurveyList::set_entry(std::size_t i, const SurveyEntry& e) {
  const MutableBytes slot = Slot(MutableBytes(bytes()), layout::survey::kFirstEntry,
                                 layout::survey::kEntrySize, layout::survey::kMaxEntries, i);
  if (slot.empty()) return false;
  std::copy(e.bytes().begin(), e.bytes().end(), slot.begin());
  return true;
}

}  // namespace kx
