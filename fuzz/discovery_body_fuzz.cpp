// DecodeDiscoveryRequest and DecodeDiscoveryAnswer on any body: every text and the identity lie
// inside the body, and the request's filters are the answer's first three texts.
#include <cstddef>
#include <cstdint>

#include "body_checks.h"
#include "protocol/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kx::fuzz::Check;
  using kx::fuzz::Inside;
  const kx::Bytes body(data, size);
  const kx::DiscoveryAnswerFields answer = kx::DecodeDiscoveryAnswer(body);
  Check(Inside(body, answer.vendor) && Inside(body, answer.product) && Inside(body, answer.brand) &&
        Inside(body, answer.name) && Inside(body, answer.identity));
  const kx::DiscoveryRequestFields request = kx::DecodeDiscoveryRequest(body);
  Check(request.filters[0] == answer.vendor.value_or(""));
  Check(request.filters[1] == answer.product.value_or(""));
  Check(request.filters[2] == answer.brand.value_or(""));
  return 0;
}
