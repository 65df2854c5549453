// The console view on a ConsoleModel of its own.
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "console.h"
#include "console_view.h"

namespace koru::app {
namespace {

class ConsoleViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view_.resize(400, 20 * view_.LineHeight() + 2 * view_.frameWidth());
    model_.onChanged = [this] { view_.ModelChanged(); };
    view_.SetModel(&model_);
    view_.show();
  }
  void Lines(int from, int to) {
    for (int i = from; i < to; ++i) model_.Append("L" + std::to_string(i), Rgb(0, 0, 0), false, true);
  }
  ConsoleModel model_;
  ConsoleView view_;
};

// Monospace by what the font is: i, W and 0 advance alike, at every zoom size, whatever fonts
// the machine has (a face that does not declare itself fixed-pitch is judged by its advances).
TEST_F(ConsoleViewTest, FontIsABoldMonospaceOfFifteenPixels) {
  const QFont f = view_.font();
  EXPECT_EQ(f.pixelSize(), 15);
  EXPECT_TRUE(f.bold());
  const QFontMetricsF fm(f);
  EXPECT_EQ(fm.horizontalAdvance(QLatin1Char('i')), fm.horizontalAdvance(QLatin1Char('W')));
  EXPECT_EQ(fm.horizontalAdvance(QLatin1Char('i')), fm.horizontalAdvance(QLatin1Char('0')));
  for (int size : {ConsoleView::kMinFontSize, 11, 15, 24, ConsoleView::kMaxFontSize}) {
    const QFont z = ConsoleView::ConsoleFont(size);
    EXPECT_TRUE(ConsoleView::IsMonospace(z)) << size << " " << z.family().toStdString();
    EXPECT_EQ(z.pixelSize(), size);
  }
  QFont proportional(QStringLiteral("DejaVu Sans"));
  proportional.setPixelSize(15);
  EXPECT_FALSE(ConsoleView::IsMonospace(proportional));
}

TEST_F(ConsoleViewTest, AppendsAreBatchedIntoOneRefresh) {
  const uint64_t before = view_.RefreshCount();
  Lines(0, 5000);
  EXPECT_EQ(view_.RefreshCount(), before);
  EXPECT_TRUE(view_.RefreshPending());
  view_.Refresh();
  EXPECT_FALSE(view_.RefreshPending());
  EXPECT_EQ(view_.RefreshCount(), before + 1);
  // Only what the model kept is shown, the newest at the bottom.
  EXPECT_LE(model_.LineCount(), ConsoleModel::kMaxLines + 1);
  EXPECT_EQ(view_.RowText(view_.VisibleRows() - 2), QStringLiteral("L4999"));
}

TEST_F(ConsoleViewTest, ScrolledBackViewKeepsItsTextThroughAppendsAndTrims) {
  Lines(0, 600);
  view_.Refresh();
  view_.verticalScrollBar()->setValue(500);  // the operator scrolls up to line 500
  ASSERT_EQ(view_.RowText(0), QStringLiteral("L500"));
  ASSERT_FALSE(view_.FollowsBottom());
  // 10 000 lines at about a line per refresh: the text under the eyes never moves, not even
  // between refreshes, until the trim takes it away.
  int i = 600;
  for (; i < 1000; ++i) {
    Lines(i, i + 1);
    EXPECT_EQ(view_.RowText(0), QStringLiteral("L500")) << i;
    view_.Refresh();
    EXPECT_EQ(view_.RowText(0), QStringLiteral("L500")) << i;
  }
  // Once the trim has taken line 500, the view stays at the oldest line.
  for (; i < 10600; i += 50) {
    Lines(i, i + 50);
    view_.Refresh();
    if (model_.RemovedLines() <= 500) {
      EXPECT_EQ(view_.RowText(0), QStringLiteral("L500")) << i;
    } else {
      EXPECT_EQ(view_.FirstVisibleLine(), 0) << i;
      EXPECT_EQ(view_.RowText(0), QStringLiteral("L%1").arg(model_.RemovedLines())) << i;
    }
    EXPECT_FALSE(view_.FollowsBottom());
  }
  ASSERT_GT(model_.RemovedLines(), 9000u);
  // Back at the bottom, the view follows the new text again.
  view_.verticalScrollBar()->setValue(view_.verticalScrollBar()->maximum());
  EXPECT_TRUE(view_.FollowsBottom());
  Lines(i, i + 30);
  view_.Refresh();
  EXPECT_EQ(view_.RowText(view_.VisibleRows() - 2), QStringLiteral("L%1").arg(i + 29));
}

TEST_F(ConsoleViewTest, ViewAtTheBottomStaysThereThroughResizesAndTrims) {
  Lines(0, 100);
  view_.Refresh();
  const auto lastRowText = [&] { return view_.RowText(view_.VisibleRows() - 2); };
  ASSERT_EQ(lastRowText(), QStringLiteral("L99"));
  // Enlarged, lines arrive, shrunk back, lines arrive: the newest line is always in view.
  int next = 100;
  for (int height : {40, 10, 30, 5, 20}) {
    view_.resize(400, height * view_.LineHeight() + 2 * view_.frameWidth());
    QApplication::processEvents();
    Lines(next, next + 7);
    next += 7;
    view_.Refresh();
    EXPECT_TRUE(view_.FollowsBottom()) << height;
    EXPECT_EQ(lastRowText(), QStringLiteral("L%1").arg(next - 1)) << height;
    EXPECT_EQ(view_.verticalScrollBar()->value(), view_.verticalScrollBar()->maximum()) << height;
  }
  // Through a trim, and with more lines than the console keeps in one refresh.
  Lines(next, next + 3000);
  next += 3000;
  view_.Refresh();
  EXPECT_EQ(lastRowText(), QStringLiteral("L%1").arg(next - 1));
}

TEST_F(ConsoleViewTest, CarriageReturnsLineFeedsAndTheirPairsAreLines) {
  model_.Append("OK0\rOK1\rOK2\r\nOK3\nOK4\r", Rgb(127, 127, 127), false, false);
  model_.Append("\nOK5", Rgb(127, 127, 127), false, false);
  view_.Refresh();
  EXPECT_EQ(view_.VisibleText(), QStringLiteral("OK0\nOK1\nOK2\nOK3\nOK4\nOK5"));
}

// A line of a megabyte costs a paint what a short line costs: only the visible columns are
// converted and drawn, wherever the view is scrolled to.
TEST_F(ConsoleViewTest, PaintsOnlyTheVisibleColumnsOfLongLines) {
  std::string huge;
  for (int i = 0; huge.size() < (1u << 20); ++i) huge += "[" + std::to_string(i) + "]";
  model_.Append(huge, Rgb(200, 0, 0), false, true);
  view_.Refresh();
  const int columns = int(view_.viewport()->width() / view_.CharWidth()) + 3;
  QImage image(view_.viewport()->size(), QImage::Format_RGB32);
  view_.viewport()->render(&image);
  EXPECT_GT(view_.LastPaintCharacters(), 0);
  EXPECT_LE(view_.LastPaintCharacters(), columns);
  // Far to the right, the columns drawn are the ones there.
  QScrollBar* h = view_.horizontalScrollBar();
  h->setValue(h->maximum() / 2);
  view_.viewport()->render(&image);
  EXPECT_GT(view_.LastPaintCharacters(), 0);
  EXPECT_LE(view_.LastPaintCharacters(), columns);
  bool red = false;
  for (int y = 0; y < view_.LineHeight() && !red; ++y)
    for (int x = 0; x < image.width() && !red; ++x) red = QColor(image.pixel(x, y)).red() > 150 && QColor(image.pixel(x, y)).green() < 100;
  EXPECT_TRUE(red);  // the text there is drawn
  // A click there lands on the column under the mouse.
  view_.ClearSelection();
  const int column = int((h->value() - ConsoleView::kMargin) / view_.CharWidth()) + 10;
  const int x = int(ConsoleView::kMargin + column * view_.CharWidth() - h->value());
  QTest::mouseDClick(view_.viewport(), Qt::LeftButton, {}, QPoint(x, view_.LineHeight() / 2));
  EXPECT_EQ(view_.SelectedText().size(), qsizetype(huge.size()));
}

TEST_F(ConsoleViewTest, FindCountsFollowAppendsAndTrims) {
  model_.Append("alpha BETA gamma", Rgb(0, 0, 0), false, true);
  model_.Append("beta \xC9t\xE9 beta", Rgb(0, 0, 0), false, true);
  view_.Refresh();
  QSignalSpy spy(&view_, &ConsoleView::FindResultsChanged);
  view_.SetFindPattern(QStringLiteral("beta"));
  EXPECT_EQ(view_.MatchCount(), 3);  // case-insensitive by default
  view_.SetFindPattern(QStringLiteral("beta"), true);
  EXPECT_EQ(view_.MatchCount(), 2);
  view_.SetFindPattern(QStringLiteral("\u00E9T\u00C9"));  // Windows-1252 letters fold too
  EXPECT_EQ(view_.MatchCount(), 1);
  view_.SetFindPattern(QStringLiteral("\u4E00"));  // no byte of the text shows as this
  EXPECT_EQ(view_.MatchCount(), 0);
  EXPECT_FALSE(view_.FindNext());
  EXPECT_GE(spy.count(), 4);

  // Next and previous walk the matches in order and wrap around.
  view_.SetFindPattern(QStringLiteral("a"));
  ASSERT_EQ(view_.MatchCount(), 7);
  int line = -1, column = -1;
  std::vector<std::pair<int, int>> seen;
  for (int k = 0; k < 8; ++k) {
    ASSERT_TRUE(view_.FindNext());
    ASSERT_TRUE(view_.CurrentMatch(line, column));
    seen.push_back({line, column});
    EXPECT_EQ(view_.CurrentMatchIndex(), k % 7 + 1);
  }
  const int first = int(model_.LineCount()) - 3;
  EXPECT_EQ(seen.front(), std::make_pair(first, 0));
  EXPECT_EQ(seen.back(), seen.front());
  ASSERT_TRUE(view_.FindPrevious());
  view_.CurrentMatch(line, column);
  EXPECT_EQ(std::make_pair(line, column), std::make_pair(first + 1, 12));  // the last "a" of all

  // Lines keep arriving and the trim removes the older half: the count follows, the current
  // match goes with its line, and the next search starts from what is left.
  view_.SetFindPattern(QStringLiteral("needle"));
  EXPECT_EQ(view_.MatchCount(), 0);
  for (int i = 0; i < 3000; ++i) {
    model_.Append(i % 10 == 0 ? "a needle " + std::to_string(i) : "hay " + std::to_string(i), Rgb(0, 0, 0), false, true);
    if (i % 97 == 0) view_.Refresh();
  }
  view_.Refresh();
  int64_t expected = 0;
  for (size_t k = 0; k < model_.LineCount(); ++k) expected += model_.Line(k).text.find("needle") != std::string::npos;
  EXPECT_EQ(view_.MatchCount(), expected);
  ASSERT_TRUE(view_.FindNext());
  ASSERT_TRUE(view_.CurrentMatch(line, column));
  EXPECT_NE(model_.Line(size_t(line)).text.find("needle"), std::string::npos);
  EXPECT_GE(line, view_.FirstVisibleLine());
  EXPECT_LT(line, view_.FirstVisibleLine() + view_.VisibleRows());
  const uint64_t matchAbs = model_.RemovedLines() + uint64_t(line);
  while (model_.RemovedLines() <= matchAbs) model_.Append("hay", Rgb(0, 0, 0), false, true);
  view_.Refresh();
  EXPECT_FALSE(view_.CurrentMatch(line, column));
  EXPECT_EQ(view_.CurrentMatchIndex(), 0);
  expected = 0;
  for (size_t k = 0; k < model_.LineCount(); ++k) expected += model_.Line(k).text.find("needle") != std::string::npos;
  EXPECT_EQ(view_.MatchCount(), expected);
  // A partial line still growing is counted again as it grows.
  model_.Append("need", Rgb(0, 0, 0), false, false);
  view_.Refresh();
  model_.Append("le", Rgb(0, 0, 0), false, false);
  view_.Refresh();
  EXPECT_EQ(view_.MatchCount(), expected + 1);
  model_.Clear();
  view_.Refresh();
  EXPECT_EQ(view_.MatchCount(), 0);
}

TEST_F(ConsoleViewTest, ZoomChangesTheFontSizeWithinBounds) {
  Lines(0, 50);
  view_.Refresh();
  QSignalSpy spy(&view_, &ConsoleView::FontSizeChanged);
  const int height15 = view_.LineHeight();
  const qreal width15 = view_.CharWidth();
  view_.ZoomIn();
  view_.ZoomIn();
  EXPECT_EQ(view_.FontSize(), 17);
  EXPECT_EQ(view_.font().pixelSize(), 17);
  EXPECT_GT(view_.LineHeight(), height15);
  EXPECT_GT(view_.CharWidth(), width15);
  EXPECT_TRUE(ConsoleView::IsMonospace(view_.font()));
  // Ctrl + wheel: one step per notch, either way.
  QWheelEvent up(QPointF(10, 10), view_.viewport()->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 240),
                 Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(view_.viewport(), &up);
  EXPECT_EQ(view_.FontSize(), 19);
  for (int i = 0; i < 100; ++i) view_.ZoomOut();
  EXPECT_EQ(view_.FontSize(), ConsoleView::kMinFontSize);
  for (int i = 0; i < 100; ++i) view_.ZoomIn();
  EXPECT_EQ(view_.FontSize(), ConsoleView::kMaxFontSize);
  view_.ResetZoom();
  EXPECT_EQ(view_.FontSize(), 15);
  EXPECT_EQ(view_.LineHeight(), height15);
  // One signal per change: 15 to 17, 19, down to 6, up to 72, back to 15; none at the bounds.
  EXPECT_EQ(spy.count(), 2 + 1 + 13 + 66 + 1);
  EXPECT_EQ(spy.last().at(0).toInt(), 15);
  // At the bottom before the zoom, at the bottom after it.
  EXPECT_EQ(view_.RowText(view_.VisibleRows() - 2), QStringLiteral("L49"));
}

TEST_F(ConsoleViewTest, ShowsColourRunsAndWindows1252Text) {
  model_.Append("n\xB0", Rgb(10, 20, 30), false, false);
  model_.Append(" \x80\x9C", Rgb(200, 0, 0), false, false);
  model_.Append("x\ty", Rgb(0, 0, 0), false, true);
  view_.Refresh();
  const int row = int(model_.LineCount()) - 2 - view_.FirstVisibleLine();
  const auto segments = view_.RowSegments(row);
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments[0].text, QStringLiteral("n\u00B0"));
  EXPECT_EQ(segments[0].colour, QColor(10, 20, 30));
  EXPECT_EQ(segments[1].text, QStringLiteral(" \u20AC\u0153"));
  EXPECT_EQ(segments[1].colour, QColor(200, 0, 0));
  EXPECT_EQ(segments[2].text, QStringLiteral("x y"));  // a control character keeps its column
}

TEST_F(ConsoleViewTest, SelectionCopiesTheTextAsTheModelHoldsIt) {
  model_.Append("first \x80", Rgb(0, 0, 0), false, true);
  model_.Append("second", Rgb(0, 0, 0), false, true);
  view_.Refresh();
  view_.SelectAll();
  EXPECT_EQ(view_.SelectedText(), QStringLiteral("first \u20AC\nsecond\n"));
  view_.CopySelection();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("first \u20AC\nsecond\n"));

  // Dragging over part of a line selects those characters.
  view_.ClearSelection();
  const int row = 0 - view_.FirstVisibleLine();
  ASSERT_EQ(row, 0);
  const int y = view_.LineHeight() / 2;
  const QFontMetricsF fm(view_.font());
  const int x0 = ConsoleView::kMargin + int(fm.horizontalAdvance(QStringLiteral("fi")));
  const int x1 = ConsoleView::kMargin + int(fm.horizontalAdvance(QStringLiteral("first")));
  QTest::mousePress(view_.viewport(), Qt::LeftButton, {}, QPoint(x0, y));
  QTest::mouseMove(view_.viewport(), QPoint(x1, y));
  QTest::mouseRelease(view_.viewport(), Qt::LeftButton, {}, QPoint(x1, y));
  EXPECT_EQ(view_.SelectedText(), QStringLiteral("rst"));
}

TEST_F(ConsoleViewTest, SelectionOfTrimmedLinesIsDropped) {
  Lines(0, 10);
  view_.Refresh();
  view_.SelectAll();
  ASSERT_TRUE(view_.HasSelection());
  model_.Clear();
  view_.Refresh();
  EXPECT_FALSE(view_.HasSelection());
  EXPECT_EQ(view_.SelectedText(), QString());
}

}  // namespace
}  // namespace koru::app
