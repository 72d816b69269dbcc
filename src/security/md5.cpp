/*
 * Runs nettle's MD5 over a context the caller owns, and offers a one-call digest whose local
 * context is wiped by the final step.
 */
#include "security/md5.h"

#include <strings.h>

#include <algorithm>

namespace kx {

bool MD5Context::IsClear() const {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&state);
  return std::all_of(bytes, bytes + sizeof state, [](unsigned char b) { return b == 0; });
}

void CMD5::Init(MD5Context& context) const {
  md5_init(&context.state);
}

void CMD5::Update(MD5Context& context, Bytes input) const {
  // An empty span may carry a null pointer, so it is not passed on.
  if (!input.empty()) md5_update(&context.state, input.size(), input.data());
}

void CMD5::Final(Md5Digest& digest, MD5Context& context) const {
  // nettle sets the context up afresh after writing the digest, so the wipe has to follow.
  md5_digest(&context.state, digest.size(), digest.data());
  // The context held the passphrase's block; nothing of it stays behind.
  explicit_bzero(&context.state, sizeof context.state);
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
