// StationsPage (tsStations): the access points the bridge can hear, as a site survey grid
// StringGrid1 (row 0 is the heading row), and the Re-Scan button.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class QPushButton;

namespace kx::ui {

class TStringGrid;

class StationsPage final : public QWidget {
  Q_OBJECT

 public:
  // Rows of the grid that a survey fills (rows 1 to kSurveyRows); the rows below are never
  // written.
  static constexpr int kSurveyRows = 16;

  explicit StationsPage(QWidget* parent = nullptr);

  // Writes the heading row, one text per column.
  void SetHeadings(const QStringList& headings);
  // Empties survey rows 1 to kSurveyRows, then fills row i + 1 from rows[i] (one text per
  // column; an empty list leaves its row empty). Rows beyond kSurveyRows are ignored.
  void ShowSurvey(const QList<QStringList>& rows);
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
