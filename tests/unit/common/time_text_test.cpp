/*
 * Formats a system clock time as UTC text, with milliseconds or as a compact file stamp.
 */
#include "common/time_text.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

TEST(TimeText, UtcWithMillisecondsAndAsAFileStamp) {
  using std::chrono::milliseconds;
  using std::chrono::system_clock;
  const system_clock::time_point noon(milliseconds(1'781'611'200'250));  // 2026-06-16 12:00:00.250
  EXPECT_EQ(UtcTimestamp(noon), "2026-06-16T12:00:00.250Z");
  // The stamp drops the .250 and the separators.
  EXPECT_EQ(UtcFileStamp(noon), "20260616T120000Z");
  // Milliseconds are padded to three digits.
  EXPECT_EQ(UtcTimestamp(system_clock::time_point(milliseconds(7))), "1970-01-01T00:00:00.007Z");
}

}  // namespace
}  // namespace kx
