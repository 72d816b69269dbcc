/*
 * Turns each status read into one piece of output while the antenna is being aimed. Print feeds
 * the reading to the tracker first and then writes the tracker's running figures in one of three
 * forms: JSON, a plain line, or the live line from LiveLine, with JSON taking precedence over the
 * terminal. Summary closes the run from the same tracker, and drawn_ tells it whether a live line
 * still needs ending.
 */
#include "cli/align_printer.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "common/time_text.h"

namespace kx {

namespace {

// The parts of the live line around the bar: "  57% [" and "] peak  63% avg  55.2%".
constexpr int kLeftWidth = 7;
// The 22 columns are "] peak " (7), a percentage (4), " avg " (5) and the average (6); change them
// together with LiveLine.
constexpr int kRightWidth = 22;
constexpr int kNarrowestBar = 10;

// Takes four columns with or without a value, so the bar does not shift when a reading goes
// missing.
std::string PercentText(const std::optional<int>& percent) {
  char text[8];
  if (!percent) return " N/A";
  std::snprintf(text, sizeof text, "%3d%%", *percent);
  return text;
}

std::string AverageText(const std::optional<double>& average) {
  char text[16];
  if (!average) return "  N/A";
  std::snprintf(text, sizeof text, "%5.1f%%", *average);
  return text;
}

// Good leaves the switch for the green at the end, so every value yields a colour.
const char* LevelColour(SignalLevel level) {
  switch (level) {
    case SignalLevel::kPoor:
      return "\033[31m";
    case SignalLevel::kFair:
      return "\033[33m";
    case SignalLevel::kGood:
      break;
  }
  return "\033[32m";
}

}  // namespace

// A terminal may answer the request with a width of 0 when it does not know its size, hence the
// second test.
int TerminalColumns(int fd, int fallback) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return fallback;
}

AlignPrinter::AlignPrinter(std::ostream& out, AlignOutput output, std::string mac)
    : out_(out), output_(output), mac_(std::move(mac)) {}

void AlignPrinter::Print(std::chrono::system_clock::time_point wallTime, const LinkStatus* link) {
  const std::optional<int> reading = link != nullptr ? SignalReading(*link) : std::optional<int>();
  // A read without an answer is added too, as an empty reading, and this happens before the output
  // form is chosen.
  const AlignmentReadout& readout = tracker_.Add(reading);
  if (output_.json) {
    nlohmann::json line{
        {"time", UtcTimestamp(wallTime)}, {"mac", mac_}, {"answered", link != nullptr}};
    // Missing figures are written as null, so every object has the same keys.
    line["signal"] = reading ? nlohmann::json(*reading) : nlohmann::json();
    line["peak_signal"] = readout.peak ? nlohmann::json(*readout.peak) : nlohmann::json();
    line["average_signal"] = readout.average ? nlohmann::json(*readout.average) : nlohmann::json();
    out_ << line.dump() << '\n' << std::flush;
    return;
  }
  if (!output_.terminal) {
    out_ << UtcTimestamp(wallTime) << "  " << mac_ << "  "
         << (link == nullptr ? std::string("no answer") : PercentText(reading)) << "  peak "
         << PercentText(readout.peak) << "  avg " << AverageText(readout.average) << '\n'
         << std::flush;
    return;
  }
  // The carriage return without a newline makes the next line overwrite this one.
  out_ << '\r' << LiveLine();
  if (readout.newPeak && output_.beep) out_ << '\a';
  out_ << std::flush;
  drawn_ = true;
}

std::string AlignPrinter::LiveLine() const {
  const AlignmentReadout& readout = tracker_.Readout();
  // The extra 1 keeps the last column free so the line does not wrap: 80 columns give a bar of 50
  // and a line of 79.
  const int width = std::max(output_.columns - kLeftWidth - kRightWidth - 1, kNarrowestBar);
  // Rounds down: 57 on a bar of 50 fills 28, leaving 22 dots. The reading has to stay within 0 to
  // 100, or one of the two lengths would be negative.
  const int filled = readout.current ? *readout.current * width / 100 : 0;
  std::string line = " ";
  line += PercentText(readout.current);
  line += " [";
  if (output_.colour && readout.current) line += LevelColour(LevelOf(*readout.current));
  line += std::string(static_cast<std::size_t>(filled), '#');
  if (output_.colour && readout.current) line += "\033[0m";
  line += std::string(static_cast<std::size_t>(width - filled), '.');
  line += "] peak " + PercentText(readout.peak) + " avg " + AverageText(readout.average);
  return line;
}

void AlignPrinter::Summary(std::chrono::seconds elapsed) {
  // The cursor still stands at the end of the live line, and the summary would be appended to it.
  if (drawn_) out_ << '\n';
  const AlignmentReadout& readout = tracker_.Readout();
  if (output_.json) {
    nlohmann::json summary{{"summary", true},
                           {"mac", mac_},
                           {"seconds", elapsed.count()},
                           {"readings", readout.readings}};
    summary["peak_signal"] = readout.peak ? nlohmann::json(*readout.peak) : nlohmann::json();
    summary["average_signal"] =
        readout.average ? nlohmann::json(*readout.average) : nlohmann::json();
    out_ << summary.dump() << '\n' << std::flush;
    return;
  }
  out_ << "Aligned " << mac_ << " for " << elapsed.count() << " s: " << readout.readings
       << " readings, peak" << PercentText(readout.peak) << ", average"
       << AverageText(readout.average) << ".\n"
       << std::flush;
}

}  // namespace kx
