// DecodeUtilityReply on any body: the data is there exactly when the body carries all the bytes
// its length announces, and it is those bytes.
#include <cstddef>
#include <cstdint>

#include "body_checks.h"
#include "protocol/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kx::fuzz::Check;
  const kx::Bytes body(data, size);
  const auto reply = kx::DecodeUtilityReply(body);
  Check(reply.has_value() == (size >= 6));
  if (!reply) return 0;
  Check(reply->data.has_value() == (size - 6 >= reply->dataLength));
  if (reply->data) {
    Check(reply->data->data() == data + 6);
    Check(reply->data->size() == reply->dataLength);
  }
  return 0;
}
