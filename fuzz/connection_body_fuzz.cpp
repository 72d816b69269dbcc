// DecodeConnectionMessage on any body: the head needs 6 bytes, and only a connect request's
// texts are looked for, inside the body.
#include <cstddef>
#include <cstdint>

#include "body_checks.h"
#include "protocol/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kx::fuzz::Check;
  const kx::Bytes body(data, size);
  const auto m = kx::DecodeConnectionMessage(body);
  Check(m.has_value() == (size >= 6));
  if (!m) return 0;
  Check(m->subType == kx::LoadBe16(data));
  Check(kx::fuzz::Inside(body, m->userName) && kx::fuzz::Inside(body, m->password));
  if (m->subType != kx::kSubTypeConnectRequest) Check(!m->userName && !m->password);
  return 0;
}
