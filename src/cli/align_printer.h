// What `kx520ctl align` prints for each status read while someone aims an antenna.
//
// On a terminal: one live line, redrawn in place, as wide as the terminal: the signal, a bar
// coloured from poor to good (no colour when NO_COLOR is set), the peak and the average, and
// the terminal's bell on a new peak with --beep. Elsewhere: one line per read with its time
// (UTC) and the bridge's MAC address, or one JSON object per read with --json. At the end, a
// summary: how long, how many reads, the peak and the average.
#pragma once

#include <chrono>
#include <ostream>
#include <string>

#include "common/clock.h"
#include "device/records.h"
#include "settings/signal_history.h"

namespace kx {

struct AlignOutput {
  bool terminal = false;  // draw the live line
  int columns = 80;       // the terminal's width
  bool colour = false;    // colour the bar
  bool beep = false;      // the bell on a new peak
  bool json = false;
};

class AlignPrinter {
 public:
  // `out` outlives the printer; `mac` names the bridge in every line and object.
  AlignPrinter(std::ostream& out, AlignOutput output, std::string mac);

  // One read at `wallTime`: its link status, or none when the bridge did not answer.
  void Print(std::chrono::system_clock::time_point wallTime, const LinkStatus* link);
  // Ends the live line and prints the summary of a run that lasted `elapsed`.
  void Summary(std::chrono::seconds elapsed);
  const AlignmentReadout& Readout() const { return tracker_.Readout(); }

 private:
  std::string LiveLine() const;

  std::ostream& out_;
  AlignOutput output_;
  std::string mac_;
  AlignmentTracker tracker_;
  bool drawn_ = false;  // a live line is on the screen
};

// The terminal's width in columns for descriptor `fd`; `fallback` when it is not a terminal or
// says nothing.
int TerminalColumns(int fd, int fallback = 80);

}  // namespace kx
