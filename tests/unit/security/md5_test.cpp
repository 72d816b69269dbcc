#include "security/md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace kx {
namespace {

Bytes AsBytes(std::string_view text) {
  return Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::string Hex(const Md5Digest& digest) {
  std::string text;
  for (const std::uint8_t b : digest) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", b);
    text += pair;
  }
  return text;
}

struct Vector {
  std::string message;
  std::string digest;
};

// RFC 1321, appendix A.5 "Test suite".
TEST(Md5, Rfc1321TestSuite) {
  const Vector vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.message);
    EXPECT_EQ(Hex(ComputeMd5(AsBytes(v.message))), v.digest);
  }
}

// Messages of n letters "a" around the padding boundaries (the length field must move to a
// second block from 56 bytes on). Digests worked out with Python's hashlib.md5.
TEST(Md5, PaddingBoundaries) {
  const struct {
    std::size_t length;
    const char* digest;
  } cases[] = {
      {55, "ef1772b6dff9a122358552954ad0df65"},  {56, "3b0c8ac703f828b04c6c197006d17218"},
      {57, "652b906d60af96844ebd21b674f35e93"},  {63, "b06521f39153d618550606be297466d5"},
      {64, "014842d480b571495a4a0363793f7367"},  {65, "c743a45e0d2e6a95cb859adae0248435"},
      {119, "8a7bd0732ed6a28ce75f6dabc90e1613"}, {120, "5f61c0ccad4cac44c75ff505e1f1e537"},
      {127, "020406e1d05cdc2aa287641f7ae2cc39"}, {128, "e510683b3f5ffe4093d021808bc6ff70"},
      {129, "b325dc1c6f5e7a2b7cf465b9feab7948"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(Hex(ComputeMd5(AsBytes(std::string(c.length, 'a')))), c.digest);
  }
}

// However the message is cut into Update calls, the digest is that of the whole message.
TEST(Md5, UpdateSplitAcrossCalls) {
  const std::string message(1000, 'a');
  const std::string expected = "cabe45dcc9ae5b66ba86600cca6b8ba8";  // Python hashlib.md5
  const CMD5 md5;

  const std::size_t chunks[] = {1, 3, 55, 56, 63, 64, 65, 128, 999};
  for (const std::size_t chunk : chunks) {
    SCOPED_TRACE(chunk);
    MD5Context context;
    md5.Init(context);
    for (std::size_t at = 0; at < message.size(); at += chunk) {
      md5.Update(context, AsBytes(std::string_view(message).substr(at, chunk)));
    }
    Md5Digest digest{};
    md5.Final(digest, context);
    EXPECT_EQ(Hex(digest), expected);
  }

  // Two calls split at every point, with empty updates at both ends.
  for (std::size_t split = 0; split <= 130; ++split) {
    SCOPED_TRACE(split);
    MD5Context context;
    md5.Init(context);
    md5.Update(context, AsBytes(std::string_view(message).substr(0, split)));
    md5.Update(context, AsBytes(std::string_view(message).substr(split, 1000 - split)));
    md5.Update(context, {});
    Md5Digest digest{};
    md5.Final(digest, context);
    EXPECT_EQ(Hex(digest), expected);
  }
}

TEST(Md5, FinalZeroesTheContextAndInitStartsAfresh) {
  const CMD5 md5;
  MD5Context context;
  md5.Init(context);
  md5.Update(context, AsBytes("message digest"));
  Md5Digest digest{};
  md5.Final(digest, context);

  EXPECT_TRUE(context.IsClear());

  // The same context serves the next message.
  md5.Init(context);
  md5.Update(context, AsBytes("abc"));
  md5.Final(digest, context);
  EXPECT_EQ(Hex(digest), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
}  // namespace kx
