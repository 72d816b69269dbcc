// The MD5 message digest (RFC 1321), used by the 128-bit passphrase key generator.
//
// CMD5 holds no data: every call works on an MD5Context that the caller owns. Use it in the
// order Init, Update (any number of times, any lengths), Final. Final writes the 16-byte digest
// and then sets the whole context to zero bytes; Init it again before hashing another message.
#pragma once

#include <array>
#include <cstdint>

#include "common/bytes.h"

namespace kx {

using Md5Digest = std::array<std::uint8_t, 16>;

struct MD5Context {
  std::array<std::uint32_t, 4> state{};   // chaining value A, B, C, D
  std::array<std::uint32_t, 2> count{};   // message length in bits modulo 2^64, low word first
  std::array<std::uint8_t, 64> buffer{};  // bytes of the current, not yet complete block
};

class CMD5 {
 public:
  virtual ~CMD5() = default;

  // Sets the standard initial chaining value and a bit count of zero.
  void Init(MD5Context& context) const;
  // Hashes input after everything given since Init. Reads only the bytes of input.
  void Update(MD5Context& context, Bytes input) const;
  // Pads the message, writes its digest and zeroes the context.
  void Final(Md5Digest& digest, MD5Context& context) const;
};

// The digest of one whole message: Init, one Update, Final.
Md5Digest ComputeMd5(Bytes message);

}  // namespace kx
