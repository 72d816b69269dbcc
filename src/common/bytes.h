// Byte-order helpers and bounded readers/writers for every byte layout of the system.
//
// Protocol frames are big-endian; device commands and device records are little-endian. Nothing
// in the project casts a struct over a buffer: every field is read and written through these
// helpers. The pointer forms only touch the bytes [p, p + width); callers check the bounds first
// (ByteReader and ByteWriter do that for them).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kx {

using Bytes = std::span<const std::uint8_t>;
using MutableBytes = std::span<std::uint8_t>;
using MacAddress = std::array<std::uint8_t, 6>;
// An IPv4 address or mask, first octet of the dotted form first.
using IpOctets = std::array<std::uint8_t, 4>;

// The value of one hexadecimal digit of either case; nullopt for any other character.
constexpr std::optional<std::uint8_t> HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  return std::nullopt;
}

inline std::uint16_t LoadBe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t LoadBe32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}
inline std::uint16_t LoadLe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t LoadLe32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}
inline void StoreBe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
inline void StoreBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}
inline void StoreLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void StoreLe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// A NUL-terminated 8-bit text inside a fixed room: read up to the first NUL, never beyond the
// room (a room without a NUL yields all of its bytes).
inline std::string ReadText(Bytes room) {
  const auto end = std::find(room.begin(), room.end(), std::uint8_t{0});
  return std::string(room.begin(), end);
}

// Writes text and its NUL into the room, cut to room.size() - 1 characters. Bytes after the NUL
// keep their old values (device records carry them unchanged). An empty room is left alone.
inline void WriteText(MutableBytes room, std::string_view text) {
  if (room.empty()) return;
  const std::size_t n = std::min(text.size(), room.size() - 1);
  if (n != 0) std::memcpy(room.data(), text.data(), n);
  room[n] = 0;
}

// Reads fields in order from [data, data + size); every read fails instead of running past the
// end, and a failed read consumes nothing.
class ByteReader {
 public:
  explicit ByteReader(Bytes data) : data_(data) {}

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return data_.size() - pos_; }

  bool U8(std::uint8_t& out) {
    if (remaining() < 1) return false;
    out = data_[pos_++];
    return true;
  }
  bool Be16(std::uint16_t& out) { return Fixed(2, out, LoadBe16); }
  bool Be32(std::uint32_t& out) { return Fixed(4, out, LoadBe32); }
  bool Le16(std::uint16_t& out) { return Fixed(2, out, LoadLe16); }
  bool Le32(std::uint32_t& out) { return Fixed(4, out, LoadLe32); }

  // The next n bytes as a view into the input.
  bool Take(std::size_t n, Bytes& out) {
    if (remaining() < n) return false;
    out = data_.subspan(pos_, n);
    pos_ += n;
    return true;
  }
  bool Skip(std::size_t n) {
    if (remaining() < n) return false;
    pos_ += n;
    return true;
  }

 private:
  template <typename T, typename Load>
  bool Fixed(std::size_t width, T& out, Load load) {
    if (remaining() < width) return false;
    out = load(data_.data() + pos_);
    pos_ += width;
    return true;
  }

  Bytes data_;
  std::size_t pos_ = 0;
};

// Writes fields in order into [data, data + size); a write that does not fit writes nothing and
// returns false.
class ByteWriter {
 public:
  explicit ByteWriter(MutableBytes data) : data_(data) {}

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return data_.size() - pos_; }

  bool U8(std::uint8_t v) {
    if (remaining() < 1) return false;
    data_[pos_++] = v;
    return true;
  }
  bool Be16(std::uint16_t v) { return Fixed(2, v, StoreBe16); }
  bool Be32(std::uint32_t v) { return Fixed(4, v, StoreBe32); }
  bool Le16(std::uint16_t v) { return Fixed(2, v, StoreLe16); }
  bool Le32(std::uint32_t v) { return Fixed(4, v, StoreLe32); }
  bool Put(Bytes bytes) {
    if (remaining() < bytes.size()) return false;
    if (!bytes.empty()) std::memcpy(data_.data() + pos_, bytes.data(), bytes.size());
    pos_ += bytes.size();
    return true;
  }

 private:
  template <typename T, typename Store>
  bool Fixed(std::size_t width, T v, Store store) {
    if (remaining() < width) return false;
    store(data_.data() + pos_, v);
    pos_ += width;
    return true;
  }

  MutableBytes data_;
  std::size_t pos_ = 0;
};

}  // namespace kx
