// The Tags panel in the real main window: fed by koru-sim through the demo, docked under the
// console, toggled from the context menu, remembered in KORU.cfg.
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "application.h"
#include "console_view.h"
#include "demo.h"
#include "fakes.h"
#include "ids.h"
#include "tag_plot.h"
#include "tags_panel.h"
#include "ui_helpers.h"

namespace koru::app {
namespace {

using koru::test::FakeDialogs;

class TagsPanelTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = koru::test::MakeTempFolder(); }
  void TearDown() override {
    demo_.reset();
    app_.reset();
    koru::test::RemoveFolder(folder_);
  }
  void Start() {
    app_ = std::make_unique<Application>(dialogs_, folder_);
    w_ = &app_->Window();
  }
  std::string Cfg() const { return folder_ + "/KORU.cfg"; }
  // The window at its default size with the panel open, fed by the test.
  TagsPanel* OpenPanel() {
    Start();
    w_->ShowTagsPanel(true, false);
    w_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w_));
    return w_->Tags();
  }
  static TagReading Orbx(const char* id, int level) {
    TagReading r;
    r.kind = TagKind::kOrbx;
    r.id = id;
    r.idNumber = uint32_t(std::stoul(id, nullptr, 16));
    r.reader = 1;
    r.level = level;
    r.timeOfDay = "08:00:00";
    return r;
  }
  static const PlotSeries* SeriesOf(TagsPanel* panel, const char* id) {
    for (const PlotSeries& s : panel->Plot()->Series())
      if (s.label == QLatin1String(id)) return &s;
    return nullptr;
  }
  static QStringList Plotted(TagsPanel* panel) {
    QStringList ids;
    for (const PlotSeries& s : panel->Plot()->Series()) ids << s.label;
    return ids;
  }
  QAction* TagsAction() { return w_->ContextMenu()->findChild<QAction*>(QStringLiteral("tagsPanelAction")); }

  FakeDialogs dialogs_;
  std::string folder_;
  std::unique_ptr<Application> app_;
  std::unique_ptr<Demo> demo_;
  MainWindow* w_ = nullptr;
};

TEST_F(TagsPanelTest, DemoFeedsTheTableAndThePlotFromTheSimulator) {
  Start();
  w_->show();
  demo_ = std::make_unique<Demo>();
  std::string error;
  ASSERT_TRUE(demo_->Start(*app_, "ORBX", error)) << error;

  TagsPanel* panel = w_->Tags();
  ASSERT_TRUE(w_->TagsPanelShown());
  EXPECT_TRUE(panel->isVisible());
  EXPECT_TRUE(TagsAction()->isChecked());
  EXPECT_EQ(app_->Session().tagReadings, &panel->Table());
  // Docked under the console, in the console's column.
  const QRect console = w_->Console()->geometry(), dock = panel->geometry();
  EXPECT_EQ(dock.left(), console.left());
  EXPECT_EQ(dock.width(), console.width());
  EXPECT_GT(dock.top(), console.bottom());
  EXPECT_EQ(dock.bottom(), w_->height() - 23);

  // The simulator keeps two of its tags present from the start (3 frames a second).
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel->Model()->rowCount() >= 2 && panel->Plot()->Series().size() >= 2; },
                              15000));
  uint64_t counted = 0;
  for (const TagsModel::Row& row : panel->Model()->Rows()) {
    EXPECT_EQ(row.texts[TagsModel::kKind], QStringLiteral("ORBX"));
    EXPECT_EQ(row.texts[TagsModel::kReader], QStringLiteral("1"));
    bool hex = false;
    EXPECT_EQ(row.texts[TagsModel::kDecimal].toUInt(), row.texts[TagsModel::kId].toUInt(&hex, 16));
    EXPECT_TRUE(hex);
    counted += row.texts[TagsModel::kCount].toULongLong();
  }
  EXPECT_EQ(counted, panel->Table().Readings());
  // Every reading is a detection line on the console as well.
  EXPECT_NE(app_->Session().console.Text().find(" -> Nv="), std::string::npos);

  // The plot draws the levels of the tags when none is selected, then the selection.
  for (const PlotSeries& s : panel->Plot()->Series()) {
    EXPECT_EQ(s.unit, QStringLiteral("level"));
    ASSERT_FALSE(s.segments.empty());
    ASSERT_FALSE(s.segments.back().empty());
    EXPECT_GE(panel->Plot()->High(), s.segments.back().back().value);
    EXPECT_LE(panel->Plot()->Low(), s.segments.back().back().value);
  }
  panel->View()->selectRow(0);
  ASSERT_EQ(panel->Plot()->Series().size(), 1u);
  const QString selectedId = panel->View()->model()->index(0, TagsModel::kId).data().toString();
  EXPECT_EQ(panel->Plot()->Series()[0].label, selectedId);
  // The selection survives the refreshes.
  panel->Refresh();
  EXPECT_EQ(panel->Plot()->Series().size(), 1u);
  const QImage picture = panel->grab().toImage();
  EXPECT_FALSE(picture.isNull());

  // The filter narrows the rows; export writes what is shown.
  panel->Filter()->setText(selectedId);
  EXPECT_EQ(panel->Model()->rowCount(), 1);
  const std::string csvPath = folder_ + "/tags.csv";
  dialogs_.saveAnswers.push_back(csvPath);
  ASSERT_TRUE(panel->ExportCsv());
  const std::string csv = koru::test::ReadFile(csvPath);
  EXPECT_EQ(csv.rfind("Kind,ID,Decimal,Reader,Level,Value,Unit,State,Count,PerMinute,FirstSeen,LastSeen,Gone\n", 0),
            0u);
  EXPECT_NE(csv.find("\nORBX," + selectedId.toStdString() + ","), std::string::npos) << csv;
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2);

  // Closed from the context menu: no consumer any more, the console takes its place back.
  TagsAction()->trigger();
  EXPECT_FALSE(panel->isVisible());
  EXPECT_EQ(app_->Session().tagReadings, nullptr);
  EXPECT_EQ(w_->Console()->geometry(), QRect(5, 5, w_->width() - 274, w_->height() - 27));
  // The demo leaves KORU.cfg alone.
  EXPECT_EQ(koru::test::ReadFile(Cfg()), "");
}

TEST_F(TagsPanelTest, VisibilityAndGoneTimeAreRememberedInKoruCfg) {
  // A file of an older version has no such section: the panel starts hidden.
  koru::test::WriteFile(Cfg(), "[DISPLAY]\r\nTIMESTAMP=DISABLED\r\n");
  Start();
  EXPECT_FALSE(w_->TagsPanelShown());
  EXPECT_FALSE(TagsAction()->isChecked());

  TagsAction()->trigger();
  EXPECT_TRUE(w_->TagsPanelShown());
  w_->Tags()->GoneAfter()->setValue(25);
  std::string cfg = koru::test::ReadFile(Cfg());
  EXPECT_NE(cfg.find("[TAGS PANEL]"), std::string::npos) << cfg;
  EXPECT_NE(cfg.find("VISIBLE=ENABLED"), std::string::npos) << cfg;
  EXPECT_NE(cfg.find("GONE AFTER=25"), std::string::npos) << cfg;
  EXPECT_NE(cfg.find("TIMESTAMP=DISABLED"), std::string::npos) << cfg;  // the rest as it was

  app_.reset();
  Start();
  EXPECT_TRUE(w_->TagsPanelShown());
  EXPECT_TRUE(TagsAction()->isChecked());
  EXPECT_EQ(w_->Tags()->Table().GoneAfter(), 25'000);
  TagsAction()->trigger();
  app_.reset();
  Start();
  EXPECT_FALSE(w_->TagsPanelShown());
}

TEST_F(TagsPanelTest, WithoutKoruCfgTheChoiceWaitsForSaveConfig) {
  Start();
  w_->show();
  w_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w_));
  QTest::keyClick(w_->Console(), Qt::Key_T, Qt::AltModifier);
  EXPECT_TRUE(w_->TagsPanelShown());
  QTest::keyClick(w_->Console(), Qt::Key_T, Qt::AltModifier | Qt::ShiftModifier);
  EXPECT_FALSE(w_->TagsPanelShown());
  TagsAction()->trigger();
  EXPECT_TRUE(w_->TagsPanelShown());
  EXPECT_TRUE(w_->Tags()->isVisible());
  EXPECT_EQ(koru::test::ReadFile(Cfg()), "");  // no half file of one section
  w_->IssueCommand(ids::kSaveConfig);  // creates the file whole, the panel's keys with it
  const std::string cfg = koru::test::ReadFile(Cfg());
  EXPECT_NE(cfg.find("[TAGS PANEL]\r\nVISIBLE=ENABLED\r\nGONE AFTER=10\r\n"), std::string::npos) << cfg;
  EXPECT_NE(cfg.find("[CONNECTION]"), std::string::npos) << cfg;
}

TEST_F(TagsPanelTest, ThePlotBreaksAtAnAbsenceAndKeepsReadingsOffTheFrame) {
  TagsPanel* panel = OpenPanel();
  tags::TagTable& table = panel->Table();
  const tags::Millis base = table.Now() - 60'000;
  // 0001: level 100 for 5 s, gone for 20 s (the gone time is 10 s), back at 140 for 5 s.
  // 0002: level 120 throughout, with pauses shorter than the gone time.
  for (tags::Millis t = 0; t <= 30'000; t += 300) {
    if (t <= 5'000) table.Add(Orbx("0001", 100), base + t);
    if (t >= 25'000) table.Add(Orbx("0001", 140), base + t);
    if (t % 4'000 < 1'000) table.Add(Orbx("0002", 120), base + t);
  }
  panel->Refresh();
  const PlotSeries* back = SeriesOf(panel, "0001");
  const PlotSeries* steady = SeriesOf(panel, "0002");
  ASSERT_TRUE(back && steady);
  // No line from 100 to 140 across the absence: two pieces, each of one level.
  ASSERT_EQ(back->segments.size(), 2u);
  for (const tags::Sample& p : back->segments[0]) EXPECT_EQ(p.value, 100.0f);
  for (const tags::Sample& p : back->segments[1]) EXPECT_EQ(p.value, 140.0f);
  EXPECT_LE(back->segments[0].back().time, base + 5'000);
  EXPECT_GE(back->segments[1].front().time, base + 25'000);
  EXPECT_EQ(steady->segments.size(), 1u);
  // The readings span 100..140, round values: neither lies on the frame.
  const double low = panel->Plot()->Low(), high = panel->Plot()->High();
  EXPECT_GE(100 - low, 0.02 * (high - low)) << low << ".." << high;
  EXPECT_GE(high - 140, 0.02 * (high - low)) << low << ".." << high;

  // A longer gone time joins the pieces again.
  panel->SetGoneAfterSeconds(30);
  EXPECT_EQ(SeriesOf(panel, "0001")->segments.size(), 1u);
}

TEST_F(TagsPanelTest, TheMostRecentlySeenTagsArePlottedUntilRowsAreClicked) {
  TagsPanel* panel = OpenPanel();
  tags::TagTable& table = panel->Table();
  const tags::Millis now = table.Now();
  // Twelve tags, more than the plot's lines; the first four left a minute ago.
  static const char* const kIds[] = {"0001", "0002", "0003", "0004", "0005", "0006",
                                     "0007", "0008", "0009", "000A", "000B", "000C"};
  for (int i = 0; i < 12; ++i) table.Add(Orbx(kIds[i], 50 + i), now - 60'000 + i);
  for (int i = 4; i < 12; ++i) table.Add(Orbx(kIds[i], 60 + i), now - 2'000 + i);
  panel->Refresh();
  ASSERT_EQ(TagsPanel::kPlotLines, 8);
  const QStringList live = {"0005", "0006", "0007", "0008", "0009", "000A", "000B", "000C"};
  EXPECT_EQ(Plotted(panel), live);
  std::map<QString, QColor> colours;
  for (const PlotSeries& s : panel->Plot()->Series()) colours[s.label] = s.colour;
  EXPECT_EQ(colours.size(), 8u);

  // 000D arrives: 0005, now the least recently seen of them, makes room, and the others keep
  // their colours; the newcomer takes the free one.
  table.Add(Orbx("000D", 70), now - 1'000);
  panel->Refresh();
  EXPECT_EQ(Plotted(panel), (QStringList{"0006", "0007", "0008", "0009", "000A", "000B", "000C", "000D"}));
  for (const PlotSeries& s : panel->Plot()->Series())
    EXPECT_EQ(s.colour, s.label == QLatin1String("000D") ? colours["0005"] : colours[s.label]) << s.label.toStdString();

  // A click on a row plots that tag alone, gone or not; Ctrl+click adds another.
  QTableView* view = panel->View();
  auto click = [&](int row, Qt::KeyboardModifiers mods) {
    const QRect cell = view->visualRect(view->model()->index(row, TagsModel::kId));
    ASSERT_TRUE(view->viewport()->rect().contains(cell.center()));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, mods, cell.center());
  };
  click(1, Qt::NoModifier);
  EXPECT_EQ(Plotted(panel), QStringList{"0002"});
  click(6, Qt::ControlModifier);
  EXPECT_EQ(Plotted(panel), (QStringList{"0002", "0007"}));
  panel->Refresh();
  EXPECT_EQ(Plotted(panel), (QStringList{"0002", "0007"}));
  EXPECT_NE(panel->Plot()->Series()[0].colour, panel->Plot()->Series()[1].colour);
}

TEST_F(TagsPanelTest, DefaultColumnsFitTheDefaultWindowAndCutTextsSayThemselvesWhole) {
  TagsPanel* panel = OpenPanel();
  ASSERT_EQ(w_->size(), QSize(MainWindow::kMinimumWidth, MainWindow::kMinimumHeight));
  tags::TagTable& table = panel->Table();
  table.Add(Orbx("0001", 40));
  panel->Refresh();
  EXPECT_EQ(panel->Summary()->text(), QStringLiteral("1 tag, 0 gone, 1 reading"));

  // Rows with a value and a state, so that every default column shows.
  TagReading kvr;
  kvr.kind = TagKind::kKvr;
  kvr.id = "00FB87";
  kvr.idNumber = 0xFB87;
  kvr.reader = 1;
  kvr.level = 75;
  kvr.detail = 0;
  kvr.state = tag_state::kEntry;
  table.Add(kvr);
  TagReading zolt;
  zolt.kind = TagKind::kZolt;
  zolt.id = "AB12";
  zolt.idNumber = 0xAB12;
  zolt.level = 10;
  zolt.state = tag_state::kLowBattery | tag_state::kManualAlarm | tag_state::kUnplugAlarm |
               tag_state::kManDownAlarm | tag_state::kImmobilityAlarm;
  table.Add(zolt);
  TagReading tiv;
  tiv.kind = TagKind::kTiv;
  tiv.id = "123A";
  tiv.idNumber = 0x123A;
  tiv.reader = 7;
  tiv.level = 90;
  tiv.value = 31;
  tiv.detail = 1507;
  table.Add(tiv);
  panel->Refresh();
  EXPECT_EQ(panel->Summary()->text(), QStringLiteral("4 tags, 0 gone, 4 readings"));

  QTableView* view = panel->View();
  QHeaderView* header = view->horizontalHeader();
  EXPECT_EQ(panel->HiddenColumns(), (QStringList{"Decimal", "Count", "First seen"}));
  for (int c = 0; c < TagsModel::kColumns; ++c) {
    const bool hidden = c == TagsModel::kDecimal || c == TagsModel::kCount || c == TagsModel::kFirst;
    EXPECT_EQ(view->isColumnHidden(c), hidden) << c;
  }
  // Every shown column is within the table: nothing to scroll to, no header cut.
  ASSERT_TRUE(test::ProcessUntil([&] { return header->length() <= view->viewport()->width(); }))
      << header->length() << " > " << view->viewport()->width();
  EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);
  for (int c = 0; c < TagsModel::kColumns; ++c) {
    if (view->isColumnHidden(c)) continue;
    const QString title = view->model()->headerData(c, Qt::Horizontal).toString();
    EXPECT_GE(header->sectionSize(c), view->fontMetrics().horizontalAdvance(title)) << title.toStdString();
  }
  // The times and rates are whole; the long texts are cut and say themselves in a tooltip.
  auto cell = [&](const char* id, int column) {
    for (int r = 0; r < view->model()->rowCount(); ++r)
      if (view->model()->index(r, TagsModel::kId).data().toString() == QLatin1String(id))
        return view->model()->index(r, column);
    return QModelIndex();
  };
  for (const char* id : {"0001", "00FB87", "AB12", "123A"})
    for (int c : {TagsModel::kId, TagsModel::kLevel, TagsModel::kPerMinute, TagsModel::kLast})
      EXPECT_EQ(panel->CellToolTip(cell(id, c)), QString()) << id << " " << c;
  const QString alarms = QStringLiteral("Low Battery, Manual Alarm, Unplug Alarm, ManDown Alarm, Immobility Alarm");
  EXPECT_EQ(cell("AB12", TagsModel::kState).data().toString(), alarms);
  EXPECT_EQ(panel->CellToolTip(cell("AB12", TagsModel::kState)), alarms);
  EXPECT_EQ(panel->CellToolTip(cell("123A", TagsModel::kValue)), QStringLiteral("RSSI BF 31, ID BF 1507"));
  // As the operator meets it: the pointer rests on the cell.
  const QRect rect = view->visualRect(cell("AB12", TagsModel::kState));
  QHelpEvent rest(QEvent::ToolTip, rect.center(), view->viewport()->mapToGlobal(rect.center()));
  QApplication::sendEvent(view->viewport(), &rest);
  EXPECT_EQ(QToolTip::text(), alarms);
  QToolTip::hideText();

  // The header's menu shows and hides columns; ID stays.
  QMenu* menu = panel->ColumnsMenu();
  ASSERT_EQ(menu->actions().size(), TagsModel::kColumns);
  EXPECT_FALSE(menu->actions()[TagsModel::kId]->isEnabled());
  emit header->customContextMenuRequested(QPoint(10, 5));
  EXPECT_TRUE(menu->isVisible());
  menu->hide();
  menu->actions()[TagsModel::kDecimal]->trigger();
  menu->actions()[TagsModel::kReader]->trigger();
  EXPECT_FALSE(view->isColumnHidden(TagsModel::kDecimal));
  EXPECT_TRUE(view->isColumnHidden(TagsModel::kReader));
  EXPECT_EQ(panel->HiddenColumns(), (QStringList{"Reader", "Count", "First seen"}));
  panel->SetHiddenColumns({"ID", "Level"});
  EXPECT_FALSE(view->isColumnHidden(TagsModel::kId));
  EXPECT_TRUE(view->isColumnHidden(TagsModel::kLevel));
  EXPECT_TRUE(menu->actions()[TagsModel::kCount]->isChecked());
  EXPECT_FALSE(menu->actions()[TagsModel::kLevel]->isChecked());
}

TEST_F(TagsPanelTest, HiddenColumnsAreRememberedInKoruCfg) {
  koru::test::WriteFile(Cfg(), "[DISPLAY]\r\nTIMESTAMP=DISABLED\r\n");
  TagsPanel* panel = OpenPanel();
  EXPECT_EQ(panel->HiddenColumns(), TagsPanel::DefaultHiddenColumns());  // an older file: the defaults
  panel->ColumnsMenu()->actions()[TagsModel::kFirst]->trigger();
  panel->ColumnsMenu()->actions()[TagsModel::kState]->trigger();
  std::string cfg = koru::test::ReadFile(Cfg());
  EXPECT_NE(cfg.find("[TAGS PANEL]\r\nHIDDEN COLUMNS=Decimal,State,Count\r\n"), std::string::npos) << cfg;
  app_.reset();
  Start();
  EXPECT_EQ(w_->Tags()->HiddenColumns(), (QStringList{"Decimal", "State", "Count"}));
  // Every column shown is remembered as such.
  w_->Tags()->SetHiddenColumns({});
  for (QAction* a : w_->Tags()->ColumnsMenu()->actions()) EXPECT_TRUE(a->isChecked());
  w_->Tags()->ColumnsMenu()->actions()[TagsModel::kCount]->trigger();
  w_->Tags()->ColumnsMenu()->actions()[TagsModel::kCount]->trigger();
  cfg = koru::test::ReadFile(Cfg());
  EXPECT_NE(cfg.find("HIDDEN COLUMNS=\r\n"), std::string::npos) << cfg;
  app_.reset();
  Start();
  EXPECT_EQ(w_->Tags()->HiddenColumns(), QStringList());
}

}  // namespace
}  // namespace koru::app
