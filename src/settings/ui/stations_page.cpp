#include "settings/ui/stations_page.h"

#include <QHeaderView>
#include <QPushButton>

#include "ui/form_controls.h"
#include "ui/toolkit.h"

namespace kx::ui {

StationsPage::StationsPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("tsStations"));

  StringGrid1 = new TStringGrid(5, 20, this);
  StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
  StringGrid1->setGeometry(4, 4, 322, 296);
  constexpr int kWidths[] = {121, kMacColumnWidth, 68, 94, 67};
  for (int c = 0; c < 5; ++c)
    StringGrid1->setColumnWidth(c, kWidths[c]);
  StringGrid1->verticalHeader()->setMinimumSectionSize(16);
  StringGrid1->verticalHeader()->setDefaultSectionSize(16);

  btReScan = Button(this, "btReScan", "Re-Scan", QRect(251, 306, 75, 25));
  connect(btReScan, &QPushButton::clicked, this, &StationsPage::reScanClicked);
}

void StationsPage::SetHeadings(const QStringList& headings) {
  for (int c = 0; c < headings.size(); ++c)
    StringGrid1->SetCell(c, 0, headings[c]);
}

void StationsPage::ShowSurvey(const std::array<SurveyCells, kSurveyGridRows>& grid) {
  for (std::size_t entry = 0; entry < grid.size(); ++entry) {
    const int row = static_cast<int>(entry) + 1;
    for (std::size_t c = 0; c < grid[entry].size(); ++c) {
      const std::string& text = grid[entry][c];
      // Texts from the bridge are 8-bit.
      StringGrid1->SetCell(static_cast<int>(c), row,
                           QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
    }
  }
}

QString StationsPage::Cell(int column, int row) const {
  return StringGrid1->Cell(column, row);
}

}  // namespace kx::ui
