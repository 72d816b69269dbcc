#include "settings/ui/stations_page.h"

#include <QHeaderView>
#include <QPushButton>

#include "app/ui/form_controls.h"
#include "app/ui/toolkit.h"

namespace kx::ui {

StationsPage::StationsPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("tsStations"));

  StringGrid1 = new TStringGrid(5, 20, this);
  StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
  StringGrid1->setGeometry(4, 4, 322, 296);
  constexpr int kWidths[] = {121, 102, 68, 94, 67};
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

void StationsPage::ShowSurvey(const QList<QStringList>& rows) {
  for (int row = 1; row <= kSurveyRows; ++row) {
    const qsizetype entry = row - 1;
    const QStringList* cells = entry < rows.size() ? &rows[entry] : nullptr;
    for (int c = 0; c < StringGrid1->ColCount(); ++c) {
      StringGrid1->SetCell(c, row, cells != nullptr && c < cells->size() ? (*cells)[c] : QString());
    }
  }
}

QString StationsPage::Cell(int column, int row) const {
  return StringGrid1->Cell(column, row);
}

}  // namespace kx::ui
