#include "settings/ui/stations_page.h"

#include <QHeaderView>
#include <QPushButton>
#include <QResizeEvent>

#include "ui/form_controls.h"
#include "ui/toolkit.h"

namespace kx::ui {

StationsPage::StationsPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("stationsPage"));

  surveyGrid_ = new TextGrid(5, 20, this);
  surveyGrid_->setObjectName(QStringLiteral("surveyGrid"));
  surveyGrid_->setGeometry(QRect(QPoint(4, 4), kGridSize));
  constexpr int kWidths[] = {121, kMacColumnWidth, 68, 94, 67};
  for (int c = 0; c < 5; ++c)
    surveyGrid_->setColumnWidth(c, kWidths[c]);
  surveyGrid_->verticalHeader()->setMinimumSectionSize(16);
  surveyGrid_->verticalHeader()->setDefaultSectionSize(16);

  reScanButton_ = Button(this, "reScanButton", "Re-Scan", QRect(251, 306, 75, 25));
  designedReScan_ = reScanButton_->pos();
  connect(reScanButton_, &QPushButton::clicked, this, &StationsPage::reScanClicked);
}

void StationsPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The grid takes the room the page has beyond its designed size, so that a larger window shows
  // every column; Re-Scan keeps its place below the grid's right edge.
  const QSize gained = size().expandedTo(kDesignedSize) - kDesignedSize;
  surveyGrid_->resize(kGridSize + gained);
  reScanButton_->move(designedReScan_ + QPoint(gained.width(), gained.height()));
}

void StationsPage::SetHeadings(const QStringList& headings) {
  for (int c = 0; c < headings.size(); ++c)
    surveyGrid_->SetCell(c, 0, headings[c]);
}

void StationsPage::ShowSurvey(const std::array<SurveyCells, kSurveyGridRows>& grid) {
  for (std::size_t entry = 0; entry < grid.size(); ++entry) {
    const int row = static_cast<int>(entry) + 1;
    for (std::size_t c = 0; c < grid[entry].size(); ++c) {
      const std::string& text = grid[entry][c];
      // Texts from the bridge are 8-bit.
      surveyGrid_->SetCell(static_cast<int>(c), row, Latin1(text));
    }
  }
}

QString StationsPage::Cell(int column, int row) const {
  return surveyGrid_->Cell(column, row);
}

}  // namespace kx::ui
