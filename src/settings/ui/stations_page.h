// StationsPage ("stationsPage"): the access points the bridge can hear, as a site survey grid
// "surveyGrid" (row 0 is the heading row), and the Re-Scan button.
#pragma once

#include <QList>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>

#include "settings/status_display.h"

class QPushButton;

namespace kx::ui {

class TextGrid;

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

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The room the page control gives a page in the designed window, and the grid's size in it.
  static constexpr QSize kDesignedSize{340, 355};
  static constexpr QSize kGridSize{322, 296};

  TextGrid* surveyGrid_;
  QPoint designedReScan_;
  QPushButton* reScanButton_;
};

}  // namespace kx::ui
