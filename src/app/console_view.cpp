#include "console_view.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

#include "qt_text.h"

namespace koru::app {

namespace {

// Control characters have no glyph; they keep their column as a blank so that columns and
// bytes stay one to one.
QString DisplayText(std::string_view bytes) {
  QString s = FromCp1252(bytes);
  for (QChar& c : s) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = QLatin1Char(' ');
  }
  return s;
}

}  // namespace

QFont ConsoleView::ConsoleFont() {
  QFont f(QStringLiteral("Lucida Console"));
  f.setPixelSize(15);
  f.setBold(true);
  f.setStyleHint(QFont::Monospace);
  f.setFixedPitch(true);
  if (QFontInfo(f).fixedPitch()) return f;
  QFont g = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  g.setPixelSize(15);
  g.setBold(true);
  return g;
}

ConsoleView::ConsoleView(QWidget* parent) : QAbstractScrollArea(parent) {
  setFont(ConsoleFont());
  const QFontMetricsF fm(font());
  charWidth_ = std::max(1, int(std::ceil(fm.horizontalAdvance(QLatin1Char('M')))));
  lineHeight_ = std::max(1, int(std::ceil(fm.lineSpacing())));
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setAutoFillBackground(true);
  QPalette pal = viewport()->palette();
  pal.setColor(QPalette::Base, Qt::white);
  pal.setColor(QPalette::Window, Qt::white);
  viewport()->setPalette(pal);
  timer_.setSingleShot(true);
  timer_.setInterval(kRefreshIntervalMs);
  connect(&timer_, &QTimer::timeout, this, &ConsoleView::Refresh);
}

void ConsoleView::SetModel(const ConsoleModel* model) {
  model_ = model;
  timer_.stop();
  hasSelection_ = selecting_ = false;
  if (model_) {
    seenEnd_ = model_->RemovedLines() + model_->LineCount();
    top_ = seenEnd_;  // clamped to the last page below
  } else {
    seenEnd_ = top_ = 0;
  }
  Refresh();
}

void ConsoleView::ModelChanged() {
  // Runs for every appended piece: a flag of our own instead of asking the timer each time.
  if (refreshPending_) return;
  refreshPending_ = true;
  timer_.start();
}

void ConsoleView::Refresh() {
  timer_.stop();
  refreshPending_ = false;
  ++refreshes_;
  if (model_) {
    model_->Commit();
    const uint64_t end = model_->RemovedLines() + model_->LineCount();
    // Scroll down by the lines that arrived, as the console always did: the newest text
    // comes into view, and a view at the bottom stays there.
    if (end > seenEnd_) top_ += end - seenEnd_;
    seenEnd_ = end;
    size_t widest = 0;
    for (size_t i = 0, n = model_->LineCount(); i < n; ++i) widest = std::max(widest, model_->Line(i).text.size());
    widestColumns_ = int(std::min<size_t>(widest, 1 << 20));
  } else {
    widestColumns_ = 0;
  }
  UpdateScrollBars();
  viewport()->update();
}

int ConsoleView::LineHeight() const { return lineHeight_; }

int ConsoleView::VisibleRows() const { return std::max(1, viewport()->height() / lineHeight_); }

int ConsoleView::FirstVisibleLine() const {
  if (!model_) return 0;
  return int(top_ - std::min(top_, model_->RemovedLines()));
}

void ConsoleView::UpdateScrollBars() {
  const int count = model_ ? int(model_->LineCount()) : 0;
  const int rows = VisibleRows();
  const int maxFirst = std::max(0, count - rows);
  const uint64_t removed = model_ ? model_->RemovedLines() : 0;
  const int first = int(std::clamp<int64_t>(int64_t(top_) - int64_t(removed), 0, maxFirst));
  top_ = removed + uint64_t(first);
  {
    QSignalBlocker block(verticalScrollBar());
    verticalScrollBar()->setRange(0, maxFirst);
    verticalScrollBar()->setPageStep(rows);
    verticalScrollBar()->setSingleStep(1);
    verticalScrollBar()->setValue(first);
  }
  const int contentWidth = widestColumns_ * charWidth_ + 2 * kMargin;
  horizontalScrollBar()->setRange(0, std::max(0, contentWidth - viewport()->width()));
  horizontalScrollBar()->setPageStep(viewport()->width());
  horizontalScrollBar()->setSingleStep(charWidth_);
}

void ConsoleView::scrollContentsBy(int, int) {
  const uint64_t removed = model_ ? model_->RemovedLines() : 0;
  top_ = removed + uint64_t(verticalScrollBar()->value());
  viewport()->update();
}

void ConsoleView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBars();
}

std::vector<ConsoleView::Segment> ConsoleView::RowSegments(int row) const {
  std::vector<Segment> out;
  if (!model_ || row < 0) return out;
  const size_t index = size_t(FirstVisibleLine()) + size_t(row);
  if (index >= model_->LineCount()) return out;
  const ConsoleLine& line = model_->Line(index);
  const QString text = DisplayText(line.text);
  const auto& runs = line.runs;
  if (runs.empty()) {
    if (!text.isEmpty()) out.push_back({text, QColor(Qt::black)});
    return out;
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    const qsizetype from = std::min<qsizetype>(runs[i].start, text.size());
    const qsizetype to = i + 1 < runs.size() ? std::min<qsizetype>(runs[i + 1].start, text.size()) : text.size();
    if (to <= from) continue;
    const Colour c = runs[i].colour;
    out.push_back({text.mid(from, to - from), QColor(c.r, c.g, c.b)});
  }
  return out;
}

QString ConsoleView::RowText(int row) const {
  QString s;
  for (const Segment& seg : RowSegments(row)) s += seg.text;
  return s;
}

QString ConsoleView::VisibleText() const {
  QStringList rows;
  if (!model_) return {};
  const int available = int(model_->LineCount()) - FirstVisibleLine();
  for (int r = 0, n = std::min(VisibleRows(), available); r < n; ++r) rows << RowText(r);
  return rows.join(QLatin1Char('\n'));
}

void ConsoleView::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  p.setFont(font());
  if (!model_) return;
  model_->Commit();  // the CSV log holds whatever is painted
  const QFontMetricsF fm(font());
  const qreal ascent = fm.ascent();
  const qreal x0 = kMargin - horizontalScrollBar()->value();
  const int height = viewport()->height();
  const size_t first = size_t(FirstVisibleLine());
  Pos selFrom, selTo;
  const bool selection = SelectionRange(selFrom, selTo);
  QColor highlight = palette().color(QPalette::Highlight);
  highlight.setAlpha(80);
  for (int row = 0; row * lineHeight_ < height; ++row) {
    const size_t index = first + size_t(row);
    if (index >= model_->LineCount()) break;
    const int y = row * lineHeight_;
    const uint64_t abs = model_->RemovedLines() + index;
    const std::vector<Segment> segments = RowSegments(row);
    if (selection && abs >= selFrom.line && abs <= selTo.line) {
      const QString text = DisplayText(model_->Line(index).text);
      const int len = int(text.size());
      const int c0 = abs == selFrom.line ? std::min(selFrom.column, len) : 0;
      const int c1 = abs == selTo.line ? std::min(selTo.column, len) : len;
      const qreal left = x0 + fm.horizontalAdvance(text.left(c0));
      qreal right = x0 + fm.horizontalAdvance(text.left(c1));
      if (abs != selTo.line) right += charWidth_;  // the line break is part of the selection
      if (right > left) p.fillRect(QRectF(left, y, right - left, lineHeight_), highlight);
    }
    qreal x = x0;
    for (const Segment& seg : segments) {
      p.setPen(seg.colour);
      p.drawText(QPointF(x, y + ascent), seg.text);
      x += fm.horizontalAdvance(seg.text);
    }
  }
}

ConsoleView::Pos ConsoleView::PosAt(const QPoint& pt) const {
  Pos pos;
  if (!model_) return pos;
  const int count = int(model_->LineCount());
  const int row = pt.y() < 0 ? -1 : pt.y() / lineHeight_;
  const int index = std::clamp(FirstVisibleLine() + row, 0, std::max(0, count - 1));
  pos.line = model_->RemovedLines() + uint64_t(index);
  if (!count) return pos;
  const QString text = DisplayText(model_->Line(size_t(index)).text);
  const QFontMetricsF fm(font());
  const qreal x = pt.x() - kMargin + horizontalScrollBar()->value();
  // The column whose left edge is nearest: binary search over the prefix widths.
  int lo = 0, hi = int(text.size());
  while (lo < hi) {
    const int mid = (lo + hi + 1) / 2;
    const qreal edge = (fm.horizontalAdvance(text.left(mid - 1)) + fm.horizontalAdvance(text.left(mid))) / 2;
    if (edge <= x) lo = mid; else hi = mid - 1;
  }
  pos.column = lo;
  return pos;
}

bool ConsoleView::SelectionRange(Pos& from, Pos& to) const {
  if (!model_ || !hasSelection_) return false;
  from = std::min(anchor_, cursor_);
  to = std::max(anchor_, cursor_);
  const uint64_t removed = model_->RemovedLines();
  const uint64_t last = removed + model_->LineCount() - 1;
  if (to.line < removed || from.line > last) return false;
  if (from.line < removed) from = Pos{removed, 0};
  if (to.line > last) to = Pos{last, int(model_->Line(model_->LineCount() - 1).text.size())};
  return from < to;
}

bool ConsoleView::HasSelection() const {
  Pos a, b;
  return SelectionRange(a, b);
}

void ConsoleView::SelectAll() {
  if (!model_) return;
  const size_t n = model_->LineCount();
  anchor_ = Pos{model_->RemovedLines(), 0};
  cursor_ = Pos{model_->RemovedLines() + n - 1, int(model_->Line(n - 1).text.size())};
  hasSelection_ = true;
  viewport()->update();
}

void ConsoleView::ClearSelection() {
  hasSelection_ = false;
  viewport()->update();
}

QString ConsoleView::SelectedText() const {
  Pos from, to;
  if (!SelectionRange(from, to)) return {};
  const uint64_t removed = model_->RemovedLines();
  QStringList parts;
  for (uint64_t abs = from.line; abs <= to.line; ++abs) {
    const std::string& text = model_->Line(size_t(abs - removed)).text;
    const size_t c0 = abs == from.line ? std::min<size_t>(size_t(from.column), text.size()) : 0;
    const size_t c1 = abs == to.line ? std::min<size_t>(size_t(to.column), text.size()) : text.size();
    parts << FromCp1252(std::string_view(text).substr(c0, c1 > c0 ? c1 - c0 : 0));
  }
  return parts.join(QLatin1Char('\n'));
}

void ConsoleView::CopySelection() const {
  if (HasSelection()) QApplication::clipboard()->setText(SelectedText());
}

void ConsoleView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    CopySelection();
    return;
  }
  if (event->matches(QKeySequence::SelectAll)) {
    SelectAll();
    return;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

void ConsoleView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  setFocus(Qt::MouseFocusReason);
  anchor_ = cursor_ = PosAt(event->position().toPoint());
  hasSelection_ = false;
  selecting_ = true;
  viewport()->update();
}

void ConsoleView::mouseMoveEvent(QMouseEvent* event) {
  if (!selecting_ || !(event->buttons() & Qt::LeftButton)) return;
  const QPoint pt = event->position().toPoint();
  // Dragging past the top or the bottom scrolls one line per move.
  if (pt.y() < 0) verticalScrollBar()->setValue(verticalScrollBar()->value() - 1);
  if (pt.y() >= viewport()->height()) verticalScrollBar()->setValue(verticalScrollBar()->value() + 1);
  cursor_ = PosAt(pt);
  hasSelection_ = !(anchor_ == cursor_);
  viewport()->update();
}

void ConsoleView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mouseReleaseEvent(event);
    return;
  }
  selecting_ = false;
  QClipboard* clipboard = QApplication::clipboard();
  if (HasSelection() && clipboard->supportsSelection()) clipboard->setText(SelectedText(), QClipboard::Selection);
}

void ConsoleView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (!model_ || event->button() != Qt::LeftButton) return;
  const Pos at = PosAt(event->position().toPoint());
  anchor_ = Pos{at.line, 0};
  cursor_ = Pos{at.line, int(model_->Line(size_t(at.line - model_->RemovedLines())).text.size())};
  hasSelection_ = true;
  selecting_ = false;
  viewport()->update();
}

}  // namespace koru::app
