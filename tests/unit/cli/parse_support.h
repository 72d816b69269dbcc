// kx520ctl's command line parsed as the tool parses it, with what it printed.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "cli/invocation.h"

namespace kx {

struct Parsed {
  ParseOutcome outcome;
  std::string out;
  std::string err;
};

inline Parsed Parse(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"kx520ctl"};
  for (const std::string& a : args)
    argv.push_back(a.c_str());
  std::ostringstream out;
  std::ostringstream err;
  Parsed p;
  p.outcome = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), out, err);
  p.out = out.str();
  p.err = err.str();
  return p;
}

}  // namespace kx
