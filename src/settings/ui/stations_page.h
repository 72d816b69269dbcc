// StationsPage (tsStations): the access points the bridge can hear, as a site survey grid
// StringGrid1 (row 0 is the heading row), and the Re-Scan button.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>

#include "settings/status_display.h"

class QPushButton;

namespace kx::ui {

class TStringGrid;

class StationsPage final : public QWidget {
  Q_OBJECT

 public:
  // Rows of the grid that a survey fills (rows 1 to kSurveyRows); the rows below are never
  // written.
  static constexpr int kSurveyRows = static_cast<int>(kSurveyGridRows);

  explicit StationsPage(QWidget* parent = nullptr);

  // Writes the heading row, one text per column.
  void SetHeadings(const QStringList& headings);
  // Fills survey rows 1 to kSurveyRows from grid[0..15] (an empty row stays empty).
  void ShowSurvey(const std::array<SurveyCells, kSurveyGridRows>& grid);
  // The text of a cell, row 0 being the heading; empty outside the grid.
  QString Cell(int column, int row) const;

 signals:
  // The user asked for a new survey.
  void reScanClicked();

 private:
  TStringGrid* StringGrid1;
  QPushButton* btReScan;
};

}  // namespace kx::ui
