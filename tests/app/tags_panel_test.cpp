// The Tags panel in the real main window: fed by koru-sim through the demo, docked under the
// console, toggled from the context menu, remembered in KORU.cfg.
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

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

  // The plot draws the levels of the first tags when none is selected, then the selection.
  for (const PlotSeries& s : panel->Plot()->Series()) {
    EXPECT_EQ(s.unit, QStringLiteral("level"));
    ASSERT_FALSE(s.samples.empty());
    EXPECT_GE(panel->Plot()->High(), s.samples.back().value);
    EXPECT_LE(panel->Plot()->Low(), s.samples.back().value);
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

}  // namespace
}  // namespace koru::app
