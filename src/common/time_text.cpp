/*
 * Turns a system_clock time point into UTC text in two layouts. Both split it into calendar fields
 * with gmtime_r first, so the local time zone plays no part, and strftime then writes the fields.
 */
#include "common/time_text.h"

#include <cstdio>
#include <ctime>

namespace kx {

namespace {

std::tm UtcParts(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  return parts;
}

}  // namespace

std::string UtcTimestamp(std::chrono::system_clock::time_point at) {
  const std::tm parts = UtcParts(at);
  // Milliseconds of a time before 1970 count back from the second: keep them in 0..999.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch());
  const long long millis = ((ms.count() % 1000) + 1000) % 1000;
  char text[40];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  // For a four-digit year n is 19, terminator not counted, so the suffix overwrites that
  // terminator and the text is 24 characters long.
  std::snprintf(text + n, sizeof text - n, ".%03lldZ", millis);
  return text;
}

std::string UtcFileStamp(std::chrono::system_clock::time_point at) {
  const std::tm parts = UtcParts(at);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

}  // namespace kx
