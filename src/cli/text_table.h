// Aligned text columns with a header row, for the people-facing output of kx520ctl.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kx {

class TextTable {
 public:
  explicit TextTable(std::vector<std::string> headers) : headers_(std::move(headers)) {}

  // A row with fewer cells than headers is padded with empty cells; extra cells are dropped.
  void AddRow(std::vector<std::string> cells);

  // Header and rows, columns separated by two blanks, each column as wide as its widest cell;
  // the last column carries no trailing blanks.
  void Print(std::ostream& out) const;

  // For rows printed one at a time under a header printed once (status --watch): the widths are
  // those of the headers raised to `minWidths`; a wider cell widens only its own row.
  void SetMinWidths(std::vector<std::size_t> minWidths);
  void PrintHeader(std::ostream& out) const;
  void PrintRow(std::ostream& out, std::vector<std::string> cells) const;

 private:
  std::vector<std::size_t> FixedWidths() const;
  void PrintLine(std::ostream& out, const std::vector<std::string>& cells,
                 const std::vector<std::size_t>& widths) const;

  std::vector<std::string> headers_;
  std::vector<std::size_t> min_widths_;
  std::vector<std::vector<std::string>> rows_;
};

// Label/value pairs, the labels left-aligned in one column ("Bridge Name:  lab-1").
void PrintFields(std::ostream& out, const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace kx
