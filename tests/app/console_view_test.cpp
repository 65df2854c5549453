// The console view on a ConsoleModel of its own.
#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>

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

TEST_F(ConsoleViewTest, FontIsABoldMonospaceOfFifteenPixels) {
  const QFont f = view_.font();
  EXPECT_EQ(f.pixelSize(), 15);
  EXPECT_TRUE(f.bold());
  EXPECT_TRUE(QFontInfo(f).fixedPitch());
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

TEST_F(ConsoleViewTest, ScrolledUpViewMovesDownByTheNewLinesAndSurvivesTheTrim) {
  Lines(0, 100);
  view_.Refresh();
  view_.verticalScrollBar()->setValue(10);  // the operator scrolls up to line 10
  ASSERT_EQ(view_.FirstVisibleLine(), 10);
  Lines(100, 105);
  view_.Refresh();
  EXPECT_EQ(view_.FirstVisibleLine(), 15);
  EXPECT_EQ(view_.RowText(0), QStringLiteral("L15"));
  // A trim removes the older half: the view stays on the text it shows, clamped to what is left.
  Lines(105, 1030);
  view_.Refresh();
  const uint64_t removed = model_.RemovedLines();
  ASSERT_GT(removed, 0u);
  EXPECT_EQ(view_.RowText(0), QStringLiteral("L%1").arg(std::max<uint64_t>(15 + 925, removed)));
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
