#include "security/md5.h"

#include <bit>
#include <cstddef>
#include <cstring>

namespace kx {
namespace {

// T[i] = floor(2^32 * |sin(i + 1)|), i = 0..63.
constexpr std::array<std::uint32_t, 64> kSineTable = {
    0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
    0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
    0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
    0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
    0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
    0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
    0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
    0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391,
};

// Left-rotation amounts, four per round; step i of a round uses entry i mod 4.
constexpr std::array<std::array<int, 4>, 4> kShifts = {{
    {7, 12, 17, 22},
    {5, 9, 14, 20},
    {4, 11, 16, 23},
    {6, 10, 15, 21},
}};

// Processes one 64-byte block into the chaining value.
void Transform(std::array<std::uint32_t, 4>& state, const std::uint8_t* block) {
  std::array<std::uint32_t, 16> x{};
  for (std::size_t i = 0; i < 16; ++i)
    x[i] = LoadLe32(block + 4 * i);

  std::uint32_t a = state[0];
  std::uint32_t b = state[1];
  std::uint32_t c = state[2];
  std::uint32_t d = state[3];
  for (std::size_t i = 0; i < 64; ++i) {
    const std::size_t round = i / 16;
    std::uint32_t f = 0;
    std::size_t word = 0;
    switch (round) {
      case 0:  // F(b, c, d) = (b & c) | (~b & d)
        f = (b & c) | (~b & d);
        word = i;
        break;
      case 1:  // G(b, c, d) = (b & d) | (c & ~d)
        f = (b & d) | (c & ~d);
        word = (1 + 5 * i) % 16;
        break;
      case 2:  // H(b, c, d) = b ^ c ^ d
        f = b ^ c ^ d;
        word = (5 + 3 * i) % 16;
        break;
      default:  // I(b, c, d) = c ^ (b | ~d)
        f = c ^ (b | ~d);
        word = (7 * i) % 16;
        break;
    }
    const std::uint32_t sum = a + f + kSineTable[i] + x[word];
    a = d;
    d = c;
    c = b;
    b = b + std::rotl(sum, kShifts[round][i % 4]);
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void CMD5::Init(MD5Context& context) const {
  context.state = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
  context.count = {0, 0};
}

void CMD5::Update(MD5Context& context, Bytes input) const {
  const std::size_t index = (context.count[0] >> 3) & 0x3F;

  // The bit count is the message length modulo 2^64; the carry runs from the low word into the
  // high word.
  std::uint64_t bits = (std::uint64_t{context.count[1]} << 32) | context.count[0];
  bits += static_cast<std::uint64_t>(input.size()) << 3;
  context.count[0] = static_cast<std::uint32_t>(bits);
  context.count[1] = static_cast<std::uint32_t>(bits >> 32);

  const std::size_t room = 64 - index;
  std::size_t used = 0;
  if (input.size() >= room) {
    std::memcpy(context.buffer.data() + index, input.data(), room);
    Transform(context.state, context.buffer.data());
    used = room;
    for (; used + 64 <= input.size(); used += 64)
      Transform(context.state, input.data() + used);
    std::memcpy(context.buffer.data(), input.data() + used, input.size() - used);
  } else if (!input.empty()) {
    std::memcpy(context.buffer.data() + index, input.data(), input.size());
  }
}

void CMD5::Final(Md5Digest& digest, MD5Context& context) const {
  // The length is taken before padding changes the count.
  std::array<std::uint8_t, 8> length{};
  StoreLe32(length.data(), context.count[0]);
  StoreLe32(length.data() + 4, context.count[1]);

  // One 0x80 byte, then zero bytes up to 56 modulo 64, then the 8 length bytes.
  static constexpr std::array<std::uint8_t, 64> kPadding = {0x80};
  const std::size_t index = (context.count[0] >> 3) & 0x3F;
  const std::size_t padLength = index < 56 ? 56 - index : 120 - index;
  Update(context, Bytes(kPadding.data(), padLength));
  Update(context, length);

  for (std::size_t i = 0; i < 4; ++i)
    StoreLe32(digest.data() + 4 * i, context.state[i]);
  context = MD5Context{};
}

Md5Digest ComputeMd5(Bytes message) {
  const CMD5 md5;
  MD5Context context;
  md5.Init(context);
  md5.Update(context, message);
  Md5Digest digest{};
  md5.Final(digest, context);
  return digest;
}

}  // namespace kx
