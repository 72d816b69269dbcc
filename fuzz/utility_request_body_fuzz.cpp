// DecodeUtilityRequest on any body: the payload is there exactly when the body carries all the
// bytes its length announces, and it is those bytes.
#include <cstddef>
#include <cstdint>

#include "body_checks.h"
#include "protocol/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kx::fuzz::Check;
  const kx::Bytes body(data, size);
  const auto request = kx::DecodeUtilityRequest(body);
  Check(request.has_value() == (size >= 4));
  if (!request) return 0;
  Check(request->payload.has_value() == (size - 4 >= request->payloadLength));
  if (request->payload) {
    Check(request->payload->data() == data + 4);
    Check(request->payload->size() == request->payloadLength);
  }
  return 0;
}
