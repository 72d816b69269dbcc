// What align prints: the live line as wide as the terminal, the bell only on a new peak, one
// timestamped line or JSON object per read elsewhere, and the summary at the end.
#include "cli/align_printer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

namespace kx {
namespace {

// A linked read with the signal under test. The percentage is narrowed to eight bits, so a caller
// must stay within 0 to 255; the tests use 30 to 60.
LinkStatus Reading(int percent) {
  LinkStatus link;
  link.set_state(100);
  link.set_signal(static_cast<std::uint8_t>(percent));
  return link;
}

// 1'781'611'200 seconds after the epoch is 2026-06-16 12:00:00 UTC. The extra 250 ms make the
// fraction visible, so the expected stamp ends in .250Z; a printer that dropped milliseconds would
// fail.
const std::chrono::system_clock::time_point kNoon =
    std::chrono::system_clock::time_point(std::chrono::seconds(1'781'611'200)) +
    std::chrono::milliseconds(250);

TEST(AlignPrinter, LiveLineFillsTheTerminalAndRingsOnlyOnANewPeak) {
  std::ostringstream out;
  AlignPrinter printer(out, {.terminal = true, .columns = 72, .beep = true}, "02-4b-58-35-32-01");
  // The order matters: 40 sets the first peak, 30 stays below it and 60 raises it. The average to
  // expect is (40 + 30 + 60) / 3 = 43.3.
  for (const int percent : {40, 30, 60}) {
    const LinkStatus link = Reading(percent);
    printer.Print(kNoon, &link);
  }
  printer.Print(kNoon, nullptr);  // no answer: the line says N/A, the peak stays
  std::string text = out.str();
  std::vector<std::string> lines;
  std::size_t bells = 0;
  // Every live line starts with a carriage return, so start rests on one and the search for the
  // next begins a character later. The last line has no successor and runs to the end of the text.
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t next = text.find('\r', start + 1);
    std::string line = text.substr(start + 1, next == std::string::npos ? next : next - start - 1);
    // Bells are counted and then erased before the line is stored, because they take no column on
    // the screen and would spoil the width check below.
    bells += static_cast<std::size_t>(std::count(line.begin(), line.end(), '\a'));
    std::erase(line, '\a');
    lines.push_back(line);
    start = next == std::string::npos ? text.size() : next;
  }
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(bells, 2u);  // 40 and 60 were new peaks
  // With 72 columns the line is 71 characters, one short of the full width.
  for (const std::string& line : lines)
    EXPECT_EQ(line.size(), 71u) << line;
  EXPECT_NE(lines[2].find(" 60% [####"), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("peak  60% avg  43.3%"), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find(" N/A [....."), std::string::npos) << lines[3];
  printer.Summary(std::chrono::seconds(12));
  // The read without an answer is not among the 3 readings and does not pull the average down. The
  // leading line feed ends the live line, which has none of its own.
  EXPECT_NE(out.str().find("\nAligned 02-4b-58-35-32-01 for 12 s: 3 readings, peak 60%, "
                           "average 43.3%.\n"),
            std::string::npos);
}

TEST(AlignPrinter, TimestampedLinesOrJsonWhenNotATerminal) {
  std::ostringstream plain;
  AlignPrinter lines(plain, {}, "02-4b-58-35-32-01");
  const LinkStatus link = Reading(57);
  lines.Print(kNoon, &link);
  lines.Print(kNoon, nullptr);
  // The match covers the whole output, so an extra line would fail it. The missed read keeps peak
  // and average at 57 instead of counting as zero.
  EXPECT_TRUE(std::regex_match(plain.str(),
                               std::regex("2026-06-16T12:00:00.250Z  02-4b-58-35-32-01   57%  "
                                          "peak  57%  avg  57.0%\n"
                                          "2026-06-16T12:00:00.250Z  02-4b-58-35-32-01  no answer  "
                                          "peak  57%  avg  57.0%\n")))
      << plain.str();

  std::ostringstream json;
  AlignPrinter objects(json, {.json = true}, "02-4b-58-35-32-01");
  // One read and one summary give two lines, each parsed as an object of its own.
  objects.Print(kNoon, &link);
  objects.Summary(std::chrono::seconds(3));
  std::istringstream in(json.str());
  std::string first;
  std::string second;
  std::getline(in, first);
  std::getline(in, second);
  const nlohmann::json read = nlohmann::json::parse(first);
  EXPECT_EQ(read["time"], "2026-06-16T12:00:00.250Z");
  EXPECT_EQ(read["mac"], "02-4b-58-35-32-01");
  EXPECT_EQ(read["signal"], 57);
  EXPECT_EQ(nlohmann::json::parse(second)["readings"], 1);
}

}  // namespace
}  // namespace kx
