// The MD5 message digest (RFC 1321), used by the 128-bit passphrase key generator; the digest
// itself is nettle's.
//
// CMD5 holds no data: every call works on an MD5Context that the caller owns. Use it in the
// order Init, Update (any number of times, any lengths), Final. Final writes the 16-byte digest
// and then sets the whole context to zero bytes; Init it again before hashing another message.
#pragma once

#include <nettle/md5.h>

#include <array>
#include <cstdint>

#include "common/bytes.h"

namespace kx {

using Md5Digest = std::array<std::uint8_t, 16>;

struct MD5Context {
  md5_ctx state{};
  // True when every byte of the context is zero (as after Final).
  bool IsClear() const;
};

class CMD5 {
 public:
  virtual ~CMD5() = default;

  // Sets the standard initial chaining value and a length of zero.
  void Init(MD5Context& context) const;
  // Hashes input after everything given since Init. Reads only the bytes of input.
  void Update(MD5Context& context, Bytes input) const;
  // Pads the message, writes its digest and zeroes the context.
  void Final(Md5Digest& digest, MD5Context& context) const;
};

// The digest of one whole message: Init, one Update, Final.
Md5Digest ComputeMd5(Bytes message);

}  // namespace kx
