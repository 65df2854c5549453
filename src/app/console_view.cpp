/*
 * Draws a ConsoleModel as a grid of monospace columns, one column per byte, and handles scrolling,
 * mouse selection, zoom and find on top of it. Model changes only start a single-shot timer;
 * Refresh then recomputes the scroll ranges and find counts and repaints, so a burst of appends
 * costs one refresh. Row 0 is kept as an absolute line number (top_) and every Pos counts trimmed
 * lines, so a scrolled-back view, the selection and the current match stay on their text when old
 * lines are removed. Find keeps a per-line match count in a deque that UpdateMatchCounts trims at
 * the front and extends at the back, which serves both the total and the rank of the current
 * match.
 */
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
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "qt_text.h"

namespace koru::app {

namespace {

// Control characters have no glyph; they keep their column as a blank so that columns and
// bytes stay one to one.
QString DisplayText(std::string_view bytes) {
  QString s = FromCp1252(bytes);
  for (QChar& c : s) {
    // Both the C0 range below 0x20 and 0x7F are blanked in place, so the string keeps its length
    // and column c still draws byte c.
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = QLatin1Char(' ');
  }
  return s;
}

// Windows-1252 lower case, byte for byte: what a case-insensitive find compares.
struct Fold {
  unsigned char to[256];
  // Built at compile time: every byte maps to itself, then upper-case letters move 32 up, for
  // example 'A' 0x41 becomes 0x61.
  constexpr Fold() : to{} {
    for (int c = 0; c < 256; ++c) to[c] = (unsigned char)c;
    for (int c = 'A'; c <= 'Z'; ++c) to[c] = (unsigned char)(c + 32);
    // Upper-case Latin letters 0xC0 to 0xDE fold to 0xE0 to 0xFE; 0xD7 is the multiplication sign,
    // not a letter, so it keeps its value.
    for (int c = 0xC0; c <= 0xDE; ++c)
      if (c != 0xD7) to[c] = (unsigned char)(c + 32);
    to[0x8A] = 0x9A;  // S caron
    to[0x8C] = 0x9C;  // OE
    to[0x8E] = 0x9E;  // Z caron
    to[0x9F] = 0xFF;  // Y diaeresis
  }
};
// One shared table: SetFindPattern folds the pattern once, and MatchesAt and CountMatches then
// fold only the text bytes.
constexpr Fold kFold;

}  // namespace

// The advances are compared exactly; a zero advance, as for a font with no glyphs, counts as not
// monospace.
bool ConsoleView::IsMonospace(const QFont& font) {
  const QFontMetricsF fm(font);
  const qreal i = fm.horizontalAdvance(QLatin1Char('i'));
  return i > 0 && i == fm.horizontalAdvance(QLatin1Char('W')) && i == fm.horizontalAdvance(QLatin1Char('0'));
}

QFont ConsoleView::ConsoleFont(int pixelSize) {
  // Checked by what each font is, not by its name or by what it declares: some monospace
  // faces do not say so, and a missing family resolves to a proportional substitute.
  QStringList families{QStringLiteral("Lucida Console")};
  families << QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
  families << QStringLiteral("DejaVu Sans Mono") << QStringLiteral("Liberation Mono")
           << QStringLiteral("Noto Mono") << QStringLiteral("Noto Sans Mono") << QStringLiteral("Nimbus Mono PS")
           << QStringLiteral("Courier New") << QStringLiteral("monospace");
  // Kept so that, if no candidate measures as monospace, the requested first family is returned
  // rather than nothing.
  QFont first;
  for (int k = 0; k < families.size(); ++k) {
    QFont f(families[k]);
    f.setPixelSize(pixelSize);
    f.setBold(true);
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    if (k == 0) first = f;
    // The first candidate that passes wins, so the platform's fixed font is preferred over the
    // generic list after it.
    if (IsMonospace(f)) return f;
  }
  return first;
}

// The timer is single-shot and restarted only by ModelChanged, so appends arriving faster than
// kRefreshIntervalMs produce one Refresh per interval.
ConsoleView::ConsoleView(QWidget* parent) : QAbstractScrollArea(parent) {
  ApplyFont(ConsoleFont(fontSize_));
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

void ConsoleView::ApplyFont(const QFont& font) {
  setFont(font);
  const QFontMetricsF fm(font);
  // At least 1 pixel, because paintEvent and PosAt divide by advance_.
  advance_ = std::max<qreal>(1, fm.horizontalAdvance(QLatin1Char('W')));
  ascent_ = fm.ascent();
  // Rounded up to whole pixels and at least 1, since VisibleRows and PosAt divide by it.
  lineHeight_ = std::max(1, int(std::ceil(fm.lineSpacing())));
}

void ConsoleView::SetFontSize(int pixelSize) {
  // For example 80 becomes 72; a size equal to the current one then returns without repainting or
  // emitting FontSizeChanged.
  pixelSize = std::clamp(pixelSize, int(kMinFontSize), int(kMaxFontSize));
  if (pixelSize == fontSize_) return;
  fontSize_ = pixelSize;
  ApplyFont(ConsoleFont(fontSize_));
  UpdateScrollBars();
  viewport()->update();
  emit FontSizeChanged(fontSize_);
}

void ConsoleView::SetModel(const ConsoleModel* model) {
  model_ = model;
  timer_.stop();
  // Selection and current match refer to lines of the previous model, so they are dropped; the
  // pattern itself is kept and recounted against the new model in Refresh.
  hasSelection_ = selecting_ = hasCurrent_ = false;
  lineMatches_.clear();
  matchTotal_ = 0;
  follow_ = true;
  // Set past the end on purpose: with follow_ true, UpdateScrollBars moves it to the first line of
  // the last page.
  top_ = model_ ? model_->RemovedLines() + model_->LineCount() : 0;  // clamped to the last page
  Refresh();
}

void ConsoleView::ModelChanged() {
  // Runs for every appended piece: a flag of our own instead of asking the timer each time.
  if (refreshPending_) return;
  refreshPending_ = true;
  timer_.start();
}

void ConsoleView::Refresh() {
  // Refresh can also be called directly, as Find does, so the pending timer is stopped to avoid a
  // second refresh.
  timer_.stop();
  refreshPending_ = false;
  ++refreshes_;
  if (model_) {
    model_->Commit();  // the CSV log holds whatever is shown
    // top_ is an absolute line number: new lines and trims leave a scrolled-back view on the
    // text it shows; a view at the bottom is moved to the new bottom by UpdateScrollBars.
    size_t widest = 0;
    for (size_t i = 0, n = model_->LineCount(); i < n; ++i) widest = std::max(widest, model_->Line(i).text.size());
    // The cap keeps widestColumns_ * advance_ within int range for the horizontal scroll width in
    // UpdateScrollBars.
    widestColumns_ = int(std::min<size_t>(widest, 1 << 20));
  } else {
    widestColumns_ = 0;
  }
  const int64_t before = matchTotal_;
  const bool hadCurrent = hasCurrent_;
  UpdateMatchCounts();
  UpdateScrollBars();
  viewport()->update();
  // With a current match the signal is always sent, because its rank can change when lines before
  // it are trimmed even if the total stays the same.
  if (before != matchTotal_ || hadCurrent != hasCurrent_ || hasCurrent_) emit FindResultsChanged();
}

int ConsoleView::LineHeight() const { return lineHeight_; }

// At least one row even when the viewport is shorter than a line.
int ConsoleView::VisibleRows() const { return std::max(1, viewport()->height() / lineHeight_); }

int ConsoleView::FirstVisibleLine() const {
  if (!model_) return 0;
  const int count = int(model_->LineCount());
  const uint64_t removed = model_->RemovedLines();
  // Between refreshes the model may have grown or been trimmed: stay on the same text.
  return int(std::min<uint64_t>(top_ - std::min(top_, removed), uint64_t(std::max(0, count - 1))));
}

void ConsoleView::UpdateScrollBars() {
  const int count = model_ ? int(model_->LineCount()) : 0;
  const int rows = VisibleRows();
  const int maxFirst = std::max(0, count - rows);
  const uint64_t removed = model_ ? model_->RemovedLines() : 0;
  // Example: 100 lines, 30 rows gives maxFirst 70; following, first is 70, otherwise top_ 150 with
  // removed 100 gives 50, clamped into [0, 70].
  const int first = follow_ ? maxFirst : int(std::clamp<int64_t>(int64_t(top_) - int64_t(removed), 0, maxFirst));
  top_ = removed + uint64_t(first);
  // Reaching the last page by any route turns following back on, so new lines then scroll into
  // view.
  if (first == maxFirst) follow_ = true;
  {
    // The bar's own signals stay on: the scroll area shows or hides the bar when its range
    // changes (a queued reaction to rangeChanged). Only our reaction to the value is held.
    const bool wasPlacing = placing_;
    // The previous value is restored rather than cleared so a nested call leaves an outer
    // placement still held.
    placing_ = true;
    verticalScrollBar()->setRange(0, maxFirst);
    verticalScrollBar()->setPageStep(rows);
    verticalScrollBar()->setSingleStep(1);
    // Triggers scrollContentsBy, which sees placing_ and only repaints instead of reading the
    // value back into top_ and follow_.
    verticalScrollBar()->setValue(first);
    placing_ = wasPlacing;
  }
  // Example: 100 columns at 9 px plus 2 margins is 904 px; in a 500 px viewport the bar ranges
  // over 0 to 404.
  const int contentWidth = int(std::ceil(widestColumns_ * advance_)) + 2 * kMargin;
  horizontalScrollBar()->setRange(0, std::max(0, contentWidth - viewport()->width()));
  horizontalScrollBar()->setPageStep(viewport()->width());
  horizontalScrollBar()->setSingleStep(std::max(1, int(advance_)));
}

// The deltas are ignored: paintEvent reads both bar values directly, so only top_ and follow_ need
// updating here.
void ConsoleView::scrollContentsBy(int, int) {
  if (placing_) {
    viewport()->update();
    return;
  }
  const uint64_t removed = model_ ? model_->RemovedLines() : 0;
  top_ = removed + uint64_t(verticalScrollBar()->value());
  // Following resumes only when the operator drags or steps to the bar's maximum.
  follow_ = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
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
  // A line without colour runs is one black segment; an empty line gives no segments.
  if (runs.empty()) {
    if (!text.isEmpty()) out.push_back({text, QColor(Qt::black)});
    return out;
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    const qsizetype from = std::min<qsizetype>(runs[i].start, text.size());
    // Each run reaches to the next run's start or the end of the text; starts beyond the text are
    // clipped, and runs that end up empty are skipped. Example: runs at 0 and 5 on "abcdefgh" give
    // "abcde" and "fgh".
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
  // Rows past the model's last line are not emitted, so a half-empty viewport gives fewer lines
  // than VisibleRows.
  const int available = int(model_->LineCount()) - FirstVisibleLine();
  for (int r = 0, n = std::min(VisibleRows(), available); r < n; ++r) rows << RowText(r);
  return rows.join(QLatin1Char('\n'));
}

void ConsoleView::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  p.setFont(font());
  // Reset before the model check so a detached view reports 0 characters drawn.
  lastPaintChars_ = 0;
  if (!model_) return;
  model_->Commit();  // the CSV log holds whatever is painted
  // Column c is drawn at x = kMargin + c * advance_ - hx: only the columns in the viewport
  // are converted and drawn, whatever the length of the line.
  const int hx = horizontalScrollBar()->value();
  const int width = viewport()->width();
  const int height = viewport()->height();
  const auto columnX = [&](size_t c) { return kMargin + qreal(c) * advance_ - hx; };
  // Example: hx 20, margin 2, advance 9 gives floor(18 / 9) = 2; endColumn adds the viewport width
  // in columns plus 2 for partly visible columns at both edges.
  const size_t firstColumn = size_t(std::max<qreal>(0, std::floor((hx - kMargin) / advance_)));
  const size_t endColumn = firstColumn + size_t(std::ceil(width / advance_)) + 2;
  const size_t first = size_t(FirstVisibleLine());
  const uint64_t removed = model_->RemovedLines();
  Pos selFrom, selTo;
  const bool selection = SelectionRange(selFrom, selTo);
  QColor highlight = palette().color(QPalette::Highlight);
  highlight.setAlpha(80);
  const QColor matchColour(255, 230, 0, 150), currentColour(255, 140, 0, 200);
  const size_t patternLength = findBytes_.size();
  for (int row = 0; row * lineHeight_ < height; ++row) {
    const size_t index = first + size_t(row);
    if (index >= model_->LineCount()) break;
    const int y = row * lineHeight_;
    const uint64_t abs = removed + index;
    const ConsoleLine& line = model_->Line(index);
    const size_t len = line.text.size();
    // Both bounds are clipped to this line, so a short line scrolled out of view gets c0 == c1 and
    // draws no text.
    const size_t c0 = std::min(firstColumn, len), c1 = std::min(endColumn, len);

    if (patternLength && !findImpossible_ && len >= patternLength) {
      // Matches that overlap the visible columns.
      const size_t from = c0 >= patternLength ? c0 - patternLength + 1 : 0;
      // The last start at which the whole pattern still fits in the line.
      const size_t to = std::min(c1, len - patternLength + 1);
      for (size_t at = from; at < to; ++at) {
        if (!MatchesAt(line.text, at)) continue;
        // current_ holds an absolute line, so it is compared with abs, not with the model index.
        const bool isCurrent = hasCurrent_ && current_.line == abs && size_t(current_.column) == at;
        p.fillRect(QRectF(columnX(at), y, qreal(patternLength) * advance_, lineHeight_),
                   isCurrent ? currentColour : matchColour);
      }
    }
    if (selection && abs >= selFrom.line && abs <= selTo.line) {
      const size_t s0 = abs == selFrom.line ? std::min<size_t>(size_t(selFrom.column), len) : 0;
      size_t s1 = abs == selTo.line ? std::min<size_t>(size_t(selTo.column), len) : len;
      qreal right = columnX(s1);
      // This extra column also makes an empty line inside a multi-line selection visible.
      if (abs != selTo.line) right += advance_;  // the line break is part of the selection
      const qreal left = columnX(s0);
      if (right > left) p.fillRect(QRectF(left, y, right - left, lineHeight_), highlight);
    }
    if (c1 <= c0) continue;
    const QString text = DisplayText(std::string_view(line.text).substr(c0, c1 - c0));
    lastPaintChars_ += text.size();
    const auto& runs = line.runs;
    // Each colour run starts at its own column, so a substituted glyph cannot shift the rest.
    for (size_t i = 0; i < std::max<size_t>(runs.size(), 1); ++i) {
      const size_t r0 = runs.empty() ? 0 : runs[i].start;
      const size_t r1 = i + 1 < runs.size() ? runs[i + 1].start : len;
      const size_t from = std::max(r0, c0), to = std::min(r1, c1);
      if (to <= from) continue;
      const Colour c = runs.empty() ? Rgb(0, 0, 0) : runs[i].colour;
      p.setPen(QColor(c.r, c.g, c.b));
      // text holds only columns c0 to c1, so the run's column is shifted by c0 to index into it.
      p.drawText(QPointF(columnX(from), y + ascent_), text.mid(qsizetype(from - c0), qsizetype(to - from)));
    }
  }
}

ConsoleView::Pos ConsoleView::PosAt(const QPoint& pt) const {
  Pos pos;
  if (!model_) return pos;
  const int count = int(model_->LineCount());
  // A point above the viewport gives row -1, the line before the first visible one; the clamp
  // keeps it within the model's lines.
  const int row = pt.y() < 0 ? -1 : pt.y() / lineHeight_;
  const int index = std::clamp(FirstVisibleLine() + row, 0, std::max(0, count - 1));
  pos.line = model_->RemovedLines() + uint64_t(index);
  if (!count) return pos;
  const size_t len = model_->Line(size_t(index)).text.size();
  // The column whose left edge is nearest.
  const qreal x = pt.x() - kMargin + horizontalScrollBar()->value();
  // Example: x 14 with advance 9 gives 1.56, rounded to column 2; the result lies in [0, line
  // length], so the end of the line is reachable.
  pos.column = int(std::clamp<qreal>(std::round(x / advance_), 0, qreal(len)));
  return pos;
}

bool ConsoleView::SelectionRange(Pos& from, Pos& to) const {
  if (!model_ || !hasSelection_) return false;
  from = std::min(anchor_, cursor_);
  to = std::max(anchor_, cursor_);
  const uint64_t removed = model_->RemovedLines();
  const uint64_t last = removed + model_->LineCount() - 1;
  // A selection entirely among trimmed lines is gone; one partly trimmed starts at the oldest line
  // still held.
  if (to.line < removed || from.line > last) return false;
  if (from.line < removed) from = Pos{removed, 0};
  if (to.line > last) to = Pos{last, int(model_->Line(model_->LineCount() - 1).text.size())};
  // An empty selection, where both ends fall on the same place after clipping, counts as none.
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
  // From the start of the oldest line held to the end of the newest.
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
    // FromCp1252 is used without the blanking of DisplayText, so copied text keeps control
    // characters that the paint shows as spaces.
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
  // Ctrl+End (End alone too) to the live end, which the view then follows; Ctrl+Home (Home) to
  // the oldest line the console holds.
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  if ((event->key() == Qt::Key_End || event->key() == Qt::Key_Home) &&
      (mods == Qt::NoModifier || mods == Qt::ControlModifier)) {
    if (event->key() == Qt::Key_End)
      ScrollToEnd();
    else
      ScrollToStart();
    return;
  }
  // Other keys, such as arrows and Page Up or Down, go to the scroll area, which moves the bars
  // and so reaches scrollContentsBy.
  QAbstractScrollArea::keyPressEvent(event);
}

void ConsoleView::wheelEvent(QWheelEvent* event) {
  if (event->modifiers() & Qt::ControlModifier) {
    // One wheel notch is 120; smaller deltas, as from a touchpad, give 0 steps and are still
    // consumed without zooming. Example: 240 zooms in by 2 px.
    const int steps = event->angleDelta().y() / 120;
    if (steps) SetFontSize(fontSize_ + steps);
    event->accept();
    return;
  }
  QAbstractScrollArea::wheelEvent(event);
}

void ConsoleView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  setFocus(Qt::MouseFocusReason);
  anchor_ = cursor_ = PosAt(event->position().toPoint());
  // A press starts a new drag and drops any old selection; a selection exists again only once the
  // cursor moves off the anchor.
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
  // Only where the platform has a primary selection; the regular clipboard is written by
  // CopySelection alone.
  if (HasSelection() && clipboard->supportsSelection()) clipboard->setText(SelectedText(), QClipboard::Selection);
}

void ConsoleView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (!model_ || event->button() != Qt::LeftButton) return;
  const Pos at = PosAt(event->position().toPoint());
  anchor_ = Pos{at.line, 0};
  // The preceding press started a drag; clearing selecting_ here keeps a later move from shrinking
  // the whole-line selection.
  cursor_ = Pos{at.line, int(model_->Line(size_t(at.line - model_->RemovedLines())).text.size())};
  hasSelection_ = true;
  selecting_ = false;
  viewport()->update();
}


// ---- find

void ConsoleView::SetFindPattern(const QString& pattern, bool caseSensitive) {
  // An unchanged pattern and case return early: no recount and no FindResultsChanged.
  if (pattern == findText_ && caseSensitive == findCaseSensitive_) return;
  findText_ = pattern;
  findCaseSensitive_ = caseSensitive;
  findBytes_.clear();
  findImpossible_ = false;
  for (QChar ch : pattern) {
    int byte = -1;
    for (int b = 0; b < 256 && byte < 0; ++b)
      if (Cp1252Char((unsigned char)b) == ch) byte = b;
    if (byte < 0) findImpossible_ = true;  // no byte of the text shows as this character
    // A character with no byte still takes one position, so the pattern stays one byte per
    // character; findImpossible_ keeps painting, counting and Find from matching it.
    findBytes_.push_back(char(caseSensitive || byte < 0 ? byte : kFold.to[byte]));
  }
  // Counts are rebuilt from the oldest line, since every stored count used the old pattern.
  lineMatches_.clear();
  matchTotal_ = 0;
  hasCurrent_ = false;
  UpdateMatchCounts();
  viewport()->update();
  emit FindResultsChanged();
}

bool ConsoleView::MatchesAt(const std::string& text, size_t at) const {
  const size_t n = findBytes_.size();
  if (at + n > text.size()) return false;
  const auto* t = reinterpret_cast<const unsigned char*>(text.data()) + at;
  const auto* f = reinterpret_cast<const unsigned char*>(findBytes_.data());
  // The pattern is stored folded, so in the insensitive case only the text bytes are folded: "AB"
  // folds to 0x61 0x62 and matches the pattern "ab".
  if (findCaseSensitive_) return std::memcmp(t, f, n) == 0;
  for (size_t k = 0; k < n; ++k)
    if (kFold.to[t[k]] != f[k]) return false;
  return true;
}

int64_t ConsoleView::CountMatches(const std::string& text, size_t from, size_t to) const {
  if (findBytes_.empty() || findImpossible_) return 0;
  int64_t count = 0;
  to = std::min(to, text.size());
  const auto first = (unsigned char)findBytes_[0];
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  // Every start position is tried, so overlapping matches count separately: "aaa" holds "aa"
  // twice. The first-byte test skips most positions cheaply.
  for (size_t at = from; at < to; ++at) {
    const unsigned char c = findCaseSensitive_ ? t[at] : kFold.to[t[at]];
    if (c == first && MatchesAt(text, at)) ++count;
  }
  return count;
}

void ConsoleView::UpdateMatchCounts() {
  if (!model_ || findBytes_.empty() || findImpossible_) {
    lineMatches_.clear();
    matchTotal_ = 0;
    hasCurrent_ = false;
    return;
  }
  const uint64_t removed = model_->RemovedLines();
  const uint64_t end = removed + model_->LineCount();
  // Trimmed lines leave the count; only the last line can still grow, so it is counted
  // again with the lines added since.
  while (!lineMatches_.empty() && matchesFrom_ < removed) {
    matchTotal_ -= lineMatches_.front();
    lineMatches_.pop_front();
    ++matchesFrom_;
  }
  // After everything was trimmed, or on a fresh count, the deque starts at the oldest line held.
  if (lineMatches_.empty()) matchesFrom_ = removed;
  if (!lineMatches_.empty()) {
    matchTotal_ -= lineMatches_.back();
    lineMatches_.pop_back();
  }
  for (uint64_t abs = matchesFrom_ + lineMatches_.size(); abs < end; ++abs) {
    const std::string& text = model_->Line(size_t(abs - removed)).text;
    const auto n = uint32_t(CountMatches(text, 0, text.size()));
    lineMatches_.push_back(n);
    matchTotal_ += n;
  }
  if (hasCurrent_ && current_.line < removed) hasCurrent_ = false;  // trimmed away
}

int64_t ConsoleView::CurrentMatchIndex() const {
  if (!hasCurrent_ || !model_ || current_.line < matchesFrom_) return 0;
  int64_t rank = 1;
  const uint64_t lineOffset = current_.line - matchesFrom_;
  // Rank is 1 plus the matches on earlier lines plus those on its own line before its column.
  // Example: counts 2, 0, 3 and the second match of the third line give 1 + 2 + 0 + 1 = 4.
  for (uint64_t i = 0; i < lineOffset && i < lineMatches_.size(); ++i) rank += lineMatches_[size_t(i)];
  const uint64_t removed = model_->RemovedLines();
  if (current_.line - removed < model_->LineCount())
    rank += CountMatches(model_->Line(size_t(current_.line - removed)).text, 0, size_t(current_.column));
  return rank;
}

bool ConsoleView::CurrentMatch(int& line, int& column) const {
  if (!hasCurrent_ || !model_ || current_.line < model_->RemovedLines()) return false;
  line = int(current_.line - model_->RemovedLines());
  column = current_.column;
  return true;
}

bool ConsoleView::FindNext() { return Find(true); }
bool ConsoleView::FindPrevious() { return Find(false); }

bool ConsoleView::Find(bool forward) {
  if (!model_) return false;
  // Forced so the search and the counts use the lines the model holds now, not those of the last
  // refresh.
  if (refreshPending_) Refresh();
  if (findBytes_.empty() || findImpossible_ || matchTotal_ == 0) {
    const bool had = hasCurrent_;
    hasCurrent_ = false;
    if (had) emit FindResultsChanged();
    return false;
  }
  const uint64_t removed = model_->RemovedLines();
  const size_t count = model_->LineCount();
  // From the current match, or from the top row when there is none (or it was trimmed).
  size_t line;
  int64_t column;
  if (hasCurrent_ && current_.line >= removed) {
    line = size_t(current_.line - removed);
    // One column past the current match, so the same match is not found again; backward from
    // column 0 gives -1, which skips that line.
    column = forward ? current_.column + 1 : current_.column - 1;
  } else {
    line = size_t(FirstVisibleLine());
    column = 0;
    if (!forward) {
      // Without a current match, a backward search starts at the end of the last visible row;
      // matchTotal_ > 0 here, so count is at least 1.
      line = std::min(count - 1, line + size_t(VisibleRows()) - 1);
      column = INT64_MAX;
    }
  }
  // Every line once, then the starting line again (for the part before the start).
  for (size_t step = 0; step <= count; ++step) {
    const std::string& text = model_->Line(line).text;
    const size_t n = findBytes_.size();
    if (forward) {
      for (size_t at = size_t(std::max<int64_t>(column, 0)); at + n <= text.size(); ++at) {
        if (MatchesAt(text, at)) {
          ShowPos(Pos{removed + line, int(at)}, int(n));
          return true;
        }
      }
      line = line + 1 == count ? 0 : line + 1;
      column = 0;
    } else {
      if (text.size() >= n && column >= 0) {
        // INT64_MAX is clipped to the last start where the pattern fits.
        for (int64_t at = std::min<int64_t>(column, int64_t(text.size() - n)); at >= 0; --at) {
          if (MatchesAt(text, size_t(at))) {
            ShowPos(Pos{removed + line, int(at)}, int(n));
            return true;
          }
        }
      }
      line = line == 0 ? count - 1 : line - 1;
      column = INT64_MAX;
    }
  }
  return false;
}

void ConsoleView::ScrollToEnd() {
  follow_ = true;
  UpdateScrollBars();
  viewport()->update();
}

void ConsoleView::ScrollToStart() {
  // placing_ is false here, so scrollContentsBy sets top_ and turns following off unless value 0
  // is also the maximum.
  verticalScrollBar()->setValue(0);  // scrollContentsBy: no longer at the bottom, unless all fits
}

void ConsoleView::ShowPos(const Pos& pos, int length) {
  current_ = pos;
  hasCurrent_ = true;
  const uint64_t removed = model_->RemovedLines();
  const int index = int(pos.line - removed);
  const int first = FirstVisibleLine();
  const int rows = VisibleRows();
  if (index < first || index >= first + rows) {
    // The match goes to the middle of the view; the view stops following the bottom unless
    // the match is on the last page.
    top_ = removed + uint64_t(std::max(0, index - rows / 2));
    follow_ = false;
    UpdateScrollBars();
  }
  const int left = int(pos.column * advance_) + kMargin;
  const int right = int((pos.column + length) * advance_) + kMargin;
  QScrollBar* h = horizontalScrollBar();
  const int w = viewport()->width();
  // Example: column 200, advance 9, margin 2 gives left 1802; in a 600 px viewport the bar goes to
  // 1602, putting the match a third of the way in.
  if (left < h->value() || right > h->value() + w) h->setValue(std::max(0, left - w / 3));
  viewport()->update();
  emit FindResultsChanged();
}

}  // namespace koru::app
