/*
 * Lays out text in columns by padding cells with blanks to a width per column. Print measures all
 * stored rows first, whereas PrintHeader and PrintRow rely on FixedWidths and store nothing, so
 * rows can be written as they arrive. Widths count bytes, not displayed characters.
 */
#include "cli/text_table.h"

#include <algorithm>

namespace kx {

void TextTable::AddRow(std::vector<std::string> cells) {
  // Print indexes each row by header position, so every stored row must have exactly that many
  // cells.
  cells.resize(headers_.size());
  rows_.push_back(std::move(cells));
}

void TextTable::PrintLine(std::ostream& out, const std::vector<std::string>& cells,
                          const std::vector<std::size_t>& widths) const {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i != 0) line += "  ";
    line += cells[i];
    // The comparison keeps the unsigned subtraction from wrapping when a cell is wider than its
    // column.
    if (cells[i].size() < widths[i]) line.append(widths[i] - cells[i].size(), ' ');
  }
  while (!line.empty() && line.back() == ' ')
    line.pop_back();
  out << line << '\n';
}

void TextTable::Print(std::ostream& out) const {
  std::vector<std::size_t> widths(headers_.size());
  for (std::size_t i = 0; i < headers_.size(); ++i) {
    widths[i] = headers_[i].size();
    for (const auto& row : rows_)
      widths[i] = std::max(widths[i], row[i].size());
  }
  PrintLine(out, headers_, widths);
  for (const auto& row : rows_)
    PrintLine(out, row, widths);
}

void TextTable::SetMinWidths(std::vector<std::size_t> minWidths) {
  min_widths_ = std::move(minWidths);
}

std::vector<std::size_t> TextTable::FixedWidths() const {
  std::vector<std::size_t> widths(headers_.size());
  for (std::size_t i = 0; i < headers_.size(); ++i) {
    widths[i] = headers_[i].size();
    // Columns without a minimum keep their header's width. "Rx (count)" has 10 characters, so a
    // minimum of 11 gives 11.
    if (i < min_widths_.size()) widths[i] = std::max(widths[i], min_widths_[i]);
  }
  return widths;
}

void TextTable::PrintHeader(std::ostream& out) const {
  PrintLine(out, headers_, FixedWidths());
}

void TextTable::PrintRow(std::ostream& out, std::vector<std::string> cells) const {
  cells.resize(headers_.size());
  PrintLine(out, cells, FixedWidths());
}

void PrintFields(std::ostream& out,
                 const std::vector<std::pair<std::string, std::string>>& fields) {
  std::size_t width = 0;
  for (const auto& [label, value] : fields)
    width = std::max(width, label.size());
  for (const auto& [label, value] : fields) {
    std::string line = label;
    // With "Regulatory Domain:" (18) as the widest label, "MAC Address:" (12) gets 18 - 12 + 2 = 8
    // blanks.
    line.append(width - label.size() + 2, ' ');
    line += value;
    while (!line.empty() && line.back() == ' ')
      line.pop_back();
    out << line << '\n';
  }
}

}  // namespace kx
