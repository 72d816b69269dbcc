// Wall-clock times as text, always in UTC: the one place the programs format a time of day.
#pragma once

#include <chrono>
#include <string>

namespace kx {

// "2026-12-16T06:30:00.250Z": ISO 8601 with milliseconds, for log lines and timestamped output.
std::string UtcTimestamp(std::chrono::system_clock::time_point at);
// "20261216T063000Z": whole seconds without separators, for file names.
std::string UtcFileStamp(std::chrono::system_clock::time_point at);

}  // namespace kx
