#pragma once
// The console control: paints the visible lines straight from the ConsoleModel, so the cost
// of a refresh depends on the window size, never on how much text arrived. Appends only mark
// the view dirty; a short timer lets it catch up a few dozen times a second at most.
#include <QAbstractScrollArea>
#include <QColor>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <vector>

#include "console.h"

namespace koru::app {

class ConsoleView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  static constexpr int kRefreshIntervalMs = 30;
  static constexpr int kMargin = 2;

  explicit ConsoleView(QWidget* parent = nullptr);

  // The model stays owned by the session; nullptr detaches.
  void SetModel(const ConsoleModel* model);
  // Called for every change of the model: only schedules a refresh.
  void ModelChanged();
  // Catches up with the model now: scroll range, scrolling by the new lines, repaint.
  void Refresh();
  bool RefreshPending() const { return refreshPending_; }
  uint64_t RefreshCount() const { return refreshes_; }

  // "Lucida Console", bold, 15 pixels; a bold monospace font of that height where it is missing.
  static QFont ConsoleFont();

  // What row r of the viewport shows (r from 0 at the top): pieces of text in their colours.
  struct Segment {
    QString text;
    QColor colour;
  };
  int FirstVisibleLine() const;  // model line index of row 0
  int VisibleRows() const;       // rows the viewport has room for
  int LineHeight() const;
  std::vector<Segment> RowSegments(int row) const;
  QString RowText(int row) const;
  QString VisibleText() const;  // rows joined by "\n", up to the last line of the model

  // Selection in model lines; copying gives the console text (Windows-1252 shown as Unicode).
  void SelectAll();
  void ClearSelection();
  bool HasSelection() const;
  QString SelectedText() const;
  void CopySelection() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  // A place in the text: absolute line number (counting removed lines) and byte column.
  struct Pos {
    uint64_t line = 0;
    int column = 0;
    bool operator<(const Pos& o) const { return line < o.line || (line == o.line && column < o.column); }
    bool operator==(const Pos& o) const { return line == o.line && column == o.column; }
  };
  void UpdateScrollBars();
  Pos PosAt(const QPoint& viewportPoint) const;
  // The selection, ordered and clipped to the lines the model still holds.
  bool SelectionRange(Pos& from, Pos& to) const;

  const ConsoleModel* model_ = nullptr;
  QTimer timer_;
  uint64_t top_ = 0;      // absolute line number of row 0
  uint64_t seenEnd_ = 0;  // absolute end of the text at the last refresh
  uint64_t refreshes_ = 0;
  bool refreshPending_ = false;  // timer_ runs; every stop of it goes through Refresh()
  int charWidth_ = 9;
  int lineHeight_ = 17;
  int widestColumns_ = 0;
  Pos anchor_, cursor_;
  bool selecting_ = false;
  bool hasSelection_ = false;
};

}  // namespace koru::app
