#pragma once
// The console control: paints the visible lines straight from the ConsoleModel, and of each
// only the visible columns, so the cost of a refresh depends on the window size, never on how
// much text arrived or how long a line is. Appends only mark the view dirty; a short timer lets
// it catch up a few dozen times a second at most.
#include <QAbstractScrollArea>
#include <QColor>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "console.h"

namespace koru::app {

class ConsoleView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  static constexpr int kRefreshIntervalMs = 30;
  static constexpr int kMargin = 2;
  static constexpr int kDefaultFontSize = 15;
  static constexpr int kMinFontSize = 6;
  static constexpr int kMaxFontSize = 72;

  explicit ConsoleView(QWidget* parent = nullptr);

  // The model stays owned by the session; nullptr detaches.
  void SetModel(const ConsoleModel* model);
  // Called for every change of the model: only schedules a refresh.
  void ModelChanged();
  // Catches up with the model now: scroll range, the bottom followed if the view is there,
  // find counts, repaint.
  void Refresh();
  bool RefreshPending() const { return refreshPending_; }
  uint64_t RefreshCount() const { return refreshes_; }

  // "Lucida Console", bold, of the given pixel size; where it is missing (or is not truly
  // monospace), the first bold font whose i, W and 0 have equal advances.
  static QFont ConsoleFont(int pixelSize = kDefaultFontSize);
  static bool IsMonospace(const QFont& font);

  // Zoom: the console font's pixel size, clamped to [kMinFontSize, kMaxFontSize].
  int FontSize() const { return fontSize_; }
  void SetFontSize(int pixelSize);
  void ZoomIn() { SetFontSize(fontSize_ + 1); }
  void ZoomOut() { SetFontSize(fontSize_ - 1); }
  void ResetZoom() { SetFontSize(kDefaultFontSize); }

  // What row r of the viewport shows (r from 0 at the top): pieces of text in their colours.
  struct Segment {
    QString text;
    QColor colour;
  };
  int FirstVisibleLine() const;  // model line index of row 0
  int VisibleRows() const;       // rows the viewport has room for
  int LineHeight() const;
  qreal CharWidth() const { return advance_; }
  bool FollowsBottom() const { return follow_; }
  std::vector<Segment> RowSegments(int row) const;  // the whole line of the row
  QString RowText(int row) const;
  QString VisibleText() const;  // rows joined by "\n", up to the last line of the model
  // Characters of text the last paint converted and drew: bounded by the viewport's width.
  int64_t LastPaintCharacters() const { return lastPaintChars_; }

  // The live end (followed from then on) and the oldest line.
  void ScrollToEnd();
  void ScrollToStart();

  // Selection in model lines; copying gives the console text (Windows-1252 shown as Unicode).
  void SelectAll();
  void ClearSelection();
  bool HasSelection() const;
  QString SelectedText() const;
  void CopySelection() const;

  // Find: every place the pattern occurs in the text the model holds. Case-insensitive unless
  // asked; the count follows appends and trims.
  void SetFindPattern(const QString& pattern, bool caseSensitive = false);
  QString FindPattern() const { return findText_; }
  bool FindNext();      // the next match after the current one (or from the top row); wraps
  bool FindPrevious();  // the one before; wraps
  int64_t MatchCount() const { return matchTotal_; }
  // 1-based rank of the current match among all of them; 0 without a current match.
  int64_t CurrentMatchIndex() const;
  // The current match as model line index and byte column; false without one.
  bool CurrentMatch(int& line, int& column) const;

 signals:
  void FontSizeChanged(int pixelSize);
  void FindResultsChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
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
  void ApplyFont(const QFont& font);
  void UpdateScrollBars();
  Pos PosAt(const QPoint& viewportPoint) const;
  // The selection, ordered and clipped to the lines the model still holds.
  bool SelectionRange(Pos& from, Pos& to) const;
  // Find: matches of line text starting in [from, to), and the per-line counts kept in step
  // with the model.
  bool MatchesAt(const std::string& text, size_t at) const;
  int64_t CountMatches(const std::string& text, size_t from, size_t to) const;
  void UpdateMatchCounts();
  bool Find(bool forward);
  void ShowPos(const Pos& pos, int length);

  const ConsoleModel* model_ = nullptr;
  QTimer timer_;
  uint64_t top_ = 0;      // absolute line number of row 0
  bool follow_ = true;    // the view is at the bottom and stays there
  bool placing_ = false;  // UpdateScrollBars sets the bar: its value says nothing of the operator
  uint64_t refreshes_ = 0;
  bool refreshPending_ = false;  // timer_ runs; every stop of it goes through Refresh()
  int fontSize_ = kDefaultFontSize;
  qreal advance_ = 9;   // every character's advance: the font is monospace
  qreal ascent_ = 12;
  int lineHeight_ = 17;
  int widestColumns_ = 0;
  int64_t lastPaintChars_ = 0;
  Pos anchor_, cursor_;
  bool selecting_ = false;
  bool hasSelection_ = false;

  QString findText_;
  std::string findBytes_;  // the pattern in Windows-1252, folded unless case-sensitive
  bool findCaseSensitive_ = false;
  bool findImpossible_ = false;  // the pattern holds a character the text cannot hold
  std::deque<uint32_t> lineMatches_;  // matches per line, from the absolute line matchesFrom_
  uint64_t matchesFrom_ = 0;
  int64_t matchTotal_ = 0;
  Pos current_;
  bool hasCurrent_ = false;
};

}  // namespace koru::app
