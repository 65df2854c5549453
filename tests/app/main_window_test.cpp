// The real main window on the real terminal, with modal dialogs answered by FakeDialogs.
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "about_dialog.h"
#include "application.h"
#include "console_view.h"
#include "demo.h"
#include "fakes.h"
#include "find_bar.h"
#include "ids.h"
#include "ui_helpers.h"

namespace koru::app {
namespace {

using koru::test::FakeDialogs;
using koru::test::RecordingTransport;

// Each test gets a fresh temporary folder and a real Application built on it, with FakeDialogs
// standing in for every modal dialog and message box. Tests reach the session through S() and the
// window's controls by id through Ctl(). A test that replaces app_ must also reassign w_, because
// w_ is borrowed from it.
class MainWindowTest : public ::testing::Test {
 protected:
  // The folder starts empty, so building the Application records the missing-settings notice as a
  // box. Clearing it here means a test's boxes.empty() check only sees boxes raised by the test's
  // own actions.
  void SetUp() override {
    folder_ = koru::test::MakeTempFolder();
    app_ = std::make_unique<Application>(dialogs_, folder_);
    w_ = &app_->Window();
    dialogs_.boxes.clear();  // the notice of the missing settings file
  }
  // The application goes first, so the window and session are destroyed before the folder they
  // read from and save into is removed.
  void TearDown() override {
    app_.reset();
    koru::test::RemoveFolder(folder_);
  }

  // The session is owned by app_. The reference is only valid while app_ holds the Application
  // that was current when it was taken.
  CKORUDlg& S() { return app_->Session(); }
  template <class W = QWidget>
  W* Ctl(int id) {
    // qobject_cast yields nullptr when the control is not a W. Asking for the wrong widget type
    // therefore shows up as a null pointer in the test, not as a cast to the wrong type.
    return qobject_cast<W*>(w_->Control(id));
  }
  // Shortcuts and focus need a shown, active window.
  void ShowActive() {
    w_->show();
    w_->activateWindow();
    // An ASSERT inside this void helper only returns from the helper. A window that never becomes
    // active still lets the calling test run on.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w_));
  }
  // The session keeps only a pointer to the transport, so the caller's link must outlive every
  // send the test makes. Checking the Connect button puts the session in the connected state, so
  // send commands go to the link instead of refusing with a box.
  void Connected(RecordingTransport& link) {
    S().transport = &link;
    Ctl<QPushButton>(ids::kConnect)->setChecked(true);
  }
  // Selects the reader mode by its visible text and fails the helper if the list has no such
  // entry.
  void SelectMode(const char* name) {
    auto* combo = Ctl<QComboBox>(ids::kReaderModeCombo);
    const int index = combo->findText(QString::fromLatin1(name));
    ASSERT_GE(index, 0);
    combo->setCurrentIndex(index);
    // setCurrentIndex alone does not emit QComboBox::activated, which Qt emits only on a user's
    // choice. The signal is emitted by hand so the window reacts as if the operator picked the
    // entry.
    emit combo->activated(index);
  }
  // The console model's text, with each line ended by a line feed, as the expectations below show.
  std::string ConsoleText() { return S().console.Text(); }

  FakeDialogs dialogs_;
  std::string folder_;
  std::unique_ptr<Application> app_;
  MainWindow* w_ = nullptr;
};

// ---- layout

struct Expected {
  // One control's id and its expected geometry in client coordinates at the minimum window size.
  int id, x, y, w, h;
};

// Client size 948 x 574: console 674 x 547, the right-hand column from x = 685.
const Expected kAtMinimum[] = {
    {ids::kConsole, 5, 5, 674, 547},
    {ids::kGroupSendBinary, 685, 0, 258, 111},
    {1002, 695, 17, 190, 20},
    {1003, 890, 17, 42, 20},
    {1010, 695, 83, 190, 20},
    {1011, 890, 83, 42, 20},
    {ids::kGroupSendAscii, 685, 111, 258, 111},
    {1018, 695, 194, 190, 20},
    {1019, 890, 194, 42, 20},
    {ids::kGroupPeriodic, 685, 222, 126, 111},
    {ids::kGroupResponse, 817, 222, 126, 111},
    {1006, 695, 239, 54, 20},
    {1025, 759, 305, 42, 20},
    {1026, 827, 239, 54, 20},
    {1039, 891, 305, 42, 20},
    {1032, 695, 341, 84, 20},
    {1028, 695, 361, 72, 20},
    {1029, 695, 381, 84, 20},
    {1033, 695, 401, 101, 20},
    {1042, 695, 421, 60, 20},
    {1051, 705, 441, 96, 20},
    {1069, 705, 461, 114, 20},
    {1073, 695, 486, 80, 26},
    {1080, 837, 341, 100, 35},
    {1041, 863, 425, 80, 26},
    {1040, 863, 455, 80, 26},
    {1001, 863, 485, 80, 26},
};

// The table gives the layout at the minimum client size, 948 x 574. At 1200 x 800 the width grows
// by 252 and the height by 226. The right-hand column shifts by 252 px, the console grows to 926 x
// 773 (674+252 by 547+226), and the status line moves from y 555 to 781.
TEST_F(MainWindowTest, LayoutFollowsTheClientSize) {
  w_->show();
  EXPECT_EQ(w_->minimumSize(), QSize(948, 574));
  w_->resize(948, 574);
  // Resizes are applied asynchronously, so events are processed until the new size is reported.
  ASSERT_TRUE(test::ProcessUntil([&] { return w_->size() == QSize(948, 574); }));
  // Controls whose labels need it are wider than the layout says, never narrower.
  const auto expect = [&](int id, QRect r) {
    const QRect g = w_->Control(id)->geometry();
    if (g.width() > r.width() && qobject_cast<QAbstractButton*>(w_->Control(id)) == nullptr &&
        qobject_cast<QComboBox*>(w_->Control(id)) == nullptr)
      ADD_FAILURE() << id << " widened";
    EXPECT_EQ(g.topLeft(), r.topLeft()) << id;
    EXPECT_EQ(g.height(), r.height()) << id;
    EXPECT_GE(g.width(), r.width()) << id;
  };
  for (const Expected& e : kAtMinimum) expect(e.id, QRect(e.x, e.y, e.w, e.h));
  EXPECT_EQ(w_->Console()->geometry(), QRect(5, 5, 674, 547));
  EXPECT_EQ(w_->StatusLine()->geometry(), QRect(0, 555, 948, 19));

  // Larger: the console grows, the column keeps its distance from the right edge.
  w_->resize(1200, 800);
  ASSERT_TRUE(test::ProcessUntil([&] { return w_->size() == QSize(1200, 800); }));
  // Every control except the console keeps its y, width and height and moves right by the 252 px
  // the window gained.
  for (const Expected& e : kAtMinimum)
    expect(e.id, e.id == ids::kConsole ? QRect(5, 5, 926, 773) : QRect(e.x + 252, e.y, e.w, e.h));
  EXPECT_EQ(w_->Console()->geometry(), QRect(5, 5, 926, 773));
  EXPECT_EQ(w_->StatusLine()->geometry(), QRect(0, 781, 1200, 19));
}

// While initialising is nonzero, neither an explicit LayoutControls nor a resize may move the
// console.
TEST_F(MainWindowTest, NoLayoutWhileTheSessionInitialises) {
  const QRect before = w_->Console()->geometry();
  S().initialising = 1;
  w_->LayoutControls();
  w_->resize(1100, 700);
  EXPECT_EQ(w_->Console()->geometry(), before);
}

// ---- start-up state

TEST_F(MainWindowTest, StartsWithTitleStatusLineAndHiddenModelEdit) {
  // Start-up texts: the title with its version, the disconnected status panes, ASCII mode, and an
  // empty fifth pane.
  EXPECT_EQ(w_->windowTitle(), QStringLiteral("KORU - QOV Terminal v3.0.8"));
  EXPECT_EQ(w_->StatusPane(0)->text(), QStringLiteral("Status: disconnected"));
  EXPECT_EQ(w_->StatusPane(1)->text(), QStringLiteral("Connection Time: -"));
  EXPECT_EQ(w_->StatusPane(3)->text(), QStringLiteral("Mode: ASCII"));
  EXPECT_EQ(w_->StatusPane(4)->text(), QString());
  EXPECT_TRUE(w_->Control(ids::kModelEdit)->isHidden());
  auto* combo = Ctl<QComboBox>(ids::kReaderModeCombo);
  // The reader-mode list has twelve entries, ORBX first and WQ last.
  ASSERT_EQ(combo->count(), 12);
  EXPECT_EQ(combo->itemText(0), QStringLiteral("ORBX"));
  EXPECT_EQ(combo->itemText(11), QStringLiteral("WQ"));
  // The slot labels carry the degree sign of "n°".
  EXPECT_EQ(Ctl<QCheckBox>(1024)->text(), QStringLiteral("SP n\u00B04"));
  EXPECT_EQ(Ctl<QCheckBox>(1038)->toolTip(), QStringLiteral("Enable Automatic Response n\u00B04"));
  EXPECT_EQ(w_->Control(1010)->toolTip(), QStringLiteral("Binary Data in Hex Format. Ex: 0E26F3"));
  EXPECT_EQ(w_->Control(1011)->toolTip(), QStringLiteral("Send Binary Data (F8)"));
  EXPECT_EQ(w_->Control(1019)->toolTip(), QStringLiteral("Send ASCII Data (F12)"));
  EXPECT_EQ(w_->Control(1032)->toolTip(), QStringLiteral("Receive only the bracketed frames \"[...]\""));
}

// ---- sending, accelerators and the Enter key

TEST_F(MainWindowTest, F7SendsBinaryOrderThreeExactlyAsItsButton) {
  // Typing "0a1B" in edit 1008 and pressing F7 sends the two bytes 0x0A 0x1B. The matching send
  // button must send the same bytes again. The console echoes the field's text as typed, once per
  // send.
  RecordingTransport link;
  Connected(link);
  ShowActive();
  auto* edit = Ctl<QLineEdit>(1008);
  edit->setFocus();
  QTest::keyClicks(edit, "0a1B");
  QTest::keyClick(edit, Qt::Key_F7);
  ASSERT_EQ(link.sent.size(), 1u);
  EXPECT_EQ(link.sent[0], std::string("\x0a\x1b"));
  QTest::mouseClick(Ctl<QPushButton>(ids::kBinarySend[2]), Qt::LeftButton);
  ASSERT_EQ(link.sent.size(), 2u);
  EXPECT_EQ(link.sent[1], link.sent[0]);
  EXPECT_EQ(ConsoleText(), "0a1B\n0a1B\n");
  EXPECT_TRUE(dialogs_.boxes.empty());
}

// Each function key sends its own edit. F5, F6 and F8 send the hex fields (so "01" becomes byte
// 0x01), and F9 to F12 send the four ASCII fields as they are.
TEST_F(MainWindowTest, FunctionKeysSendTheirOwnFields) {
  RecordingTransport link;
  Connected(link);
  const std::pair<int, const char*> fields[] = {{1002, "01"}, {1004, "02"}, {1010, "04"},
                                                {1012, "a1"}, {1014, "a2"}, {1016, "a3"}, {1018, "a4"}};
  for (auto [id, text] : fields) Ctl<QLineEdit>(id)->setText(QString::fromLatin1(text));
  ShowActive();
  // The keys go to the console, not to the edits, so the accelerators work whichever control has
  // focus.
  for (Qt::Key key : {Qt::Key_F5, Qt::Key_F6, Qt::Key_F8, Qt::Key_F9, Qt::Key_F10, Qt::Key_F11, Qt::Key_F12})
    QTest::keyClick(w_->Console(), key);
  EXPECT_EQ(link.sent, (std::vector<std::string>{"\x01", "\x02", "\x04", "a1", "a2", "a3", "a4"}));
}

// Return in a binary edit presses that edit's send button. With no link, the button's own refusal
// box is the evidence. Focus then moves to the button and the session records it as the Enter
// target.
TEST_F(MainWindowTest, EnterInBinaryEditTwoPressesItsSendButton) {
  ShowActive();
  auto* edit = Ctl<QLineEdit>(1004);
  QTest::mouseClick(edit, Qt::LeftButton);
  ASSERT_TRUE(test::ProcessUntil([&] { return edit->hasFocus(); }));
  QTest::keyClicks(edit, "0102");
  QTest::keyClick(edit, Qt::Key_Return);
  // Disconnected: the Send button's own refusal shows that 1005 was pressed.
  EXPECT_EQ(dialogs_.Texts(), std::vector<std::string>{"Unable To Send: Reader Disconnected!"});
  EXPECT_TRUE(w_->Control(ids::kBinarySend[1])->hasFocus());
  EXPECT_EQ(S().enterTargetButton, ids::kBinarySend[1]);

  // Enter again presses the same button.
  QTest::keyClick(w_->Control(ids::kBinarySend[1]), Qt::Key_Enter);
  EXPECT_EQ(dialogs_.boxes.size(), 2u);
}

// After clicking a check box, Return sends nothing, even though the link is up and an edit holds
// "0102". No bytes go out, no box is shown and nothing is echoed. The click lands 5 px from the
// box's left edge, halfway down.
TEST_F(MainWindowTest, EnterAfterClickingACheckBoxDoesNothing) {
  RecordingTransport link;
  Connected(link);
  ShowActive();
  auto* edit = Ctl<QLineEdit>(1004);
  QTest::mouseClick(edit, Qt::LeftButton);
  QTest::keyClicks(edit, "0102");
  auto* box = Ctl<QCheckBox>(ids::kTimeStamp);
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
  ASSERT_TRUE(box->isChecked());
  QTest::keyClick(box, Qt::Key_Return);
  EXPECT_TRUE(link.sent.empty());
  EXPECT_TRUE(dialogs_.boxes.empty());
  EXPECT_EQ(ConsoleText(), "");
}

// In KVR mode Alt+R and Alt+W, and in ZOLT mode Alt+L, reach their commands with or without Shift.
// Disconnected, each command refuses with one box. In ORBX mode the same keys raise nothing.
TEST_F(MainWindowTest, KvrAndZoltAcceleratorsReachTheirCommandsInBothCases) {
  ShowActive();
  struct Case {
    const char* mode;
    QKeyCombination key;
    size_t boxes;  // disconnected: the command refuses with a box when it applies
  };
  const Case cases[] = {
      {"KVR", Qt::ALT | Qt::Key_R, 1},          {"KVR", Qt::ALT | Qt::SHIFT | Qt::Key_R, 1},
      {"KVR", Qt::ALT | Qt::Key_W, 1},          {"KVR", Qt::ALT | Qt::SHIFT | Qt::Key_W, 1},
      {"ZOLT", Qt::ALT | Qt::Key_L, 1},         {"ZOLT", Qt::ALT | Qt::SHIFT | Qt::Key_L, 1},
      {"ORBX", Qt::ALT | Qt::Key_R, 0},         {"ORBX", Qt::ALT | Qt::Key_L, 0},
  };
  for (const Case& c : cases) {
    SelectMode(c.mode);
    dialogs_.boxes.clear();
    // The QKeyCombination is split into its key and its modifiers, as QTest::keyClick takes them
    // separately.
    QTest::keyClick(w_->Console(), c.key.key(), c.key.keyboardModifiers());
    EXPECT_EQ(dialogs_.boxes.size(), c.boxes) << c.mode << " " << QKeySequence(c.key).toString().toStdString();
    if (c.boxes) {
      EXPECT_EQ(dialogs_.boxes.back().text, "Error: Reader Disconnected!");
    }
  }
}

// ---- display check boxes and the reader-mode list

TEST_F(MainWindowTest, SelectingZoltTurnsBinaryModeOnAndPrintsTheHelp) {
  w_->show();
  // Choosing ZOLT checks both the binary-mode and the reader-mode framing boxes, and prints the
  // tag-list help block into an empty console.
  SelectMode("ZOLT");
  EXPECT_EQ(S().readerMode, kZolt);
  EXPECT_TRUE(Ctl<QCheckBox>(ids::kBinaryMode)->isChecked());
  EXPECT_TRUE(Ctl<QCheckBox>(ids::kReaderModeFraming)->isChecked());
  const std::string help =
      "-------------------------------------------\n"
      "ZOLT Tag list\n\n"
      "Alt+L --> Get received tag list\n"
      "          format: (power/occurrences)ID\n"
      "-------------------------------------------\n";
  EXPECT_EQ(ConsoleText(), help);
  // Refresh makes the view catch up with the model now, so VisibleText holds the help just
  // printed.
  w_->Console()->Refresh();
  EXPECT_TRUE(w_->Console()->VisibleText().contains(QStringLiteral("Alt+L --> Get received tag list")));

  // Another mode, TIV here, clears the binary-mode box again.
  SelectMode("TIV");
  EXPECT_FALSE(Ctl<QCheckBox>(ids::kBinaryMode)->isChecked());
}

// The framing check box switches the console's line limit between 58 (checked) and 64 (unchecked).
TEST_F(MainWindowTest, ReaderModeCheckBoxSetsTheLineLimit) {
  auto* box = Ctl<QCheckBox>(ids::kReaderModeFraming);
  ASSERT_FALSE(box->isChecked());
  box->click();
  EXPECT_EQ(S().console.lineLimit, 58);
  box->click();
  EXPECT_EQ(S().console.lineLimit, 64);
}

// The model edit shows only when Analyze is checked and the mode is CUSTOM. Unchecking Analyze
// hides the edit and disables the mode list. Checking it again brings the edit back because the
// mode is still CUSTOM, and choosing any other mode hides it.
TEST_F(MainWindowTest, ModelEditShowsOnlyForCustomWithAnalyzeOn) {
  auto* analyze = Ctl<QCheckBox>(ids::kAnalyze);
  QWidget* model = w_->Control(ids::kModelEdit);
  QWidget* combo = w_->Control(ids::kReaderModeCombo);
  ASSERT_FALSE(analyze->isChecked());
  analyze->click();
  EXPECT_TRUE(combo->isEnabled());
  SelectMode("CUSTOM");
  EXPECT_FALSE(model->isHidden());
  analyze->click();
  EXPECT_TRUE(model->isHidden());
  EXPECT_FALSE(combo->isEnabled());
  analyze->click();
  EXPECT_FALSE(model->isHidden());
  SelectMode("LUX");
  EXPECT_TRUE(model->isHidden());
}

TEST_F(MainWindowTest, ControlsRoundTripThroughTheSessionFields) {
  // The edit's Unicode text is stored in the session as Windows-1252 bytes: the degree sign
  // becomes 0xB0 and the euro sign 0x80, as the next expectation checks.
  Ctl<QLineEdit>(1012)->setText(QStringLiteral("n\u00B0 \u20AC"));
  Ctl<QCheckBox>(1036)->setChecked(true);
  w_->ReadControls();
  EXPECT_EQ(S().asciiSend[0], "n\xB0 \x80");
  EXPECT_EQ(S().responses[2].enabled, 1);

  // The other direction: session fields set by hand reach binary edit 1010, check box 1020, the
  // model edit and the combo's current text through WriteControls.
  S().binarySend[3] = "0E26F3";
  S().periodic[1].enabled = 1;
  S().analysisModelText = "[AABB]";
  S().readerMode = kVexa;
  w_->WriteControls();
  EXPECT_EQ(Ctl<QLineEdit>(1010)->text(), QStringLiteral("0E26F3"));
  EXPECT_TRUE(Ctl<QCheckBox>(1020)->isChecked());
  EXPECT_EQ(Ctl<QLineEdit>(ids::kModelEdit)->text(), QStringLiteral("[AABB]"));
  EXPECT_EQ(Ctl<QComboBox>(ids::kReaderModeCombo)->currentText(), QStringLiteral("VEXA"));
}

TEST_F(MainWindowTest, ConnectCaptionAndStatusPanesFollowTheSession) {
  // The Connect caption is set as given, including the '&' mnemonic marker.
  w_->SetControlText(ids::kConnect, "&Disconnect");
  EXPECT_EQ(Ctl<QPushButton>(ids::kConnect)->text(), QStringLiteral("&Disconnect"));
  Ctl<QCheckBox>(ids::kBinaryMode)->click();
  EXPECT_EQ(w_->StatusPane(3)->text(), QStringLiteral("Mode: Binary"));
  w_->EnableControl(ids::kConnectionConfig, false);
  EXPECT_FALSE(w_->Control(ids::kConnectionConfig)->isEnabled());
}

// ---- context menu, about box and the specific configuration

TEST_F(MainWindowTest, ContextMenuHasTheSixCommandsThenAbout) {
  // Separators count as actions, so the indices used below are 0 Clear, 2 Send Order, 5 Reception
  // Test and 11 About. The last entry's text carries its shortcut after a tab.
  QStringList texts;
  for (QAction* a : w_->ContextMenu()->actions()) texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
  EXPECT_EQ(texts, (QStringList{"&Clear", "&Write To File", "&Send Order", "&Execute Script",
                                "Execute &Last Script", "&Reception Test", "-", "&Copy", "Select &All",
                                "&Find...", "-", "&About KORU...", "-", "&Tags Panel	Alt+T"}));

  S().AppendToConsole("some text", Rgb(1, 2, 3), false, true);
  w_->ContextMenu()->actions()[0]->trigger();
  EXPECT_EQ(ConsoleText(), "");

  // Reception Test opens its modal dialog. Send Order, with no link, refuses with a box instead of
  // opening anything.
  w_->ContextMenu()->actions()[5]->trigger();
  w_->ContextMenu()->actions()[2]->trigger();  // disconnected: refused
  std::string aboutTitle;
  // The callback is given the next modal form, the About box's, and keeps its title. Returning
  // true answers the dialog as accepted.
  dialogs_.modalAnswers.push_back([&](FormModel& f) {
    aboutTitle = static_cast<AboutForm&>(f).title;
    return true;
  });
  w_->ContextMenu()->actions()[11]->trigger();
  EXPECT_EQ(dialogs_.modalKinds, (std::vector<std::string>{"CTestReception", "CAboutDlg"}));
  EXPECT_EQ(dialogs_.Texts(), std::vector<std::string>{"Sending Impossible: Reader Disconnected!"});
  EXPECT_EQ(aboutTitle, "KORU - QOV Terminal v3.0.8");
}

// A context-menu event is sent straight to the console's viewport, as a right click would produce
// it. The WhenModal callback sees the popup, records whether it is the window's menu, and closes
// it so the menu's event loop returns.
TEST_F(MainWindowTest, RightClickOnTheConsoleOpensMenu133) {
  ShowActive();
  QWidget* viewport = w_->Console()->viewport();
  bool opened = false;
  test::WhenModal([&](QWidget* popup) {
    opened = popup == w_->ContextMenu();
    if (popup) popup->close();
  });
  const QPoint at(20, 20);
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
  QApplication::sendEvent(viewport, &event);
  EXPECT_TRUE(opened);
}

// F1 on the console opens the About box as a modal dialog.
TEST_F(MainWindowTest, F1ShowsTheAboutBox) {
  ShowActive();
  QTest::keyClick(w_->Console(), Qt::Key_F1);
  EXPECT_EQ(dialogs_.modalKinds, std::vector<std::string>{"CAboutDlg"});
}

// Alt+K, Alt+O, Alt+U in a row open the specific configuration, with or without Shift. A repeated
// K breaks the sequence, and starting at O never opens it. KORU.cfg2 is written before the keys,
// and the test ends by expecting no box at all.
TEST_F(MainWindowTest, ThreeKeySequenceOpensTheSpecificConfiguration) {
  ShowActive();
  koru::test::WriteFile(folder_ + "/KORU.cfg2", "[LUX]\r\nDIVISION FACTOR=0.530000\r\n");
  using Keys = std::vector<QKeyCombination>;
  struct Case {
    Keys keys;
    bool opens;
  };
  const Case cases[] = {
      {{Qt::ALT | Qt::Key_K, Qt::ALT | Qt::Key_O, Qt::ALT | Qt::Key_U}, true},
      {{Qt::ALT | Qt::SHIFT | Qt::Key_K, Qt::ALT | Qt::SHIFT | Qt::Key_O, Qt::ALT | Qt::SHIFT | Qt::Key_U}, true},
      {{Qt::ALT | Qt::Key_K, Qt::ALT | Qt::Key_K, Qt::ALT | Qt::Key_O, Qt::ALT | Qt::Key_U}, false},
      {{Qt::ALT | Qt::Key_O, Qt::ALT | Qt::Key_U}, false},
  };
  for (const Case& c : cases) {
    // The sequence counter is reset for each case so progress left by one case cannot complete or
    // break the next.
    S().specificConfigSequence = 0;
    dialogs_.modalKinds.clear();
    for (QKeyCombination k : c.keys) QTest::keyClick(w_->Console(), k.key(), k.keyboardModifiers());
    // &c - cases is the index of the failing case in the message.
    EXPECT_EQ(dialogs_.modalKinds.size(), c.opens ? 1u : 0u) << &c - cases;
    if (c.opens) {
      EXPECT_EQ(dialogs_.modalKinds[0], "CKoruConfig");
    }
  }
  EXPECT_TRUE(dialogs_.boxes.empty());
}

// ---- the console view in the window

TEST_F(MainWindowTest, ConsoleViewShowsTheModelAfterATrim) {
  w_->show();
  ConsoleView* view = w_->Console();
  for (int i = 0; i < 1100; ++i)
    S().AppendToConsole("line " + std::to_string(i), i % 2 ? Rgb(255, 0, 0) : Rgb(0, 0, 255), false, true);
  ASSERT_GT(S().console.RemovedLines(), 0u);
  // Appends only mark the view for a later catch-up. Refresh brings it up to date before rows are
  // read.
  EXPECT_TRUE(view->RefreshPending());  // appends only schedule the view's catch-up
  view->Refresh();
  const int rows = view->VisibleRows();
  const int lines = int(S().console.LineCount());
  ASSERT_GT(rows, 10);
  // At the bottom: the last line ("line 1099") is the row before the empty last line.
  EXPECT_EQ(view->FirstVisibleLine(), lines - rows);
  const int last = rows - 2;
  EXPECT_EQ(view->RowText(last), QStringLiteral("line 1099"));
  ASSERT_EQ(view->RowSegments(last).size(), 1u);
  EXPECT_EQ(view->RowSegments(last)[0].colour, QColor(255, 0, 0));
  EXPECT_EQ(view->RowSegments(last - 1)[0].colour, QColor(0, 0, 255));

  // The painted pixels carry the run's colour.
  const QImage image = view->viewport()->grab().toImage();
  // Scans the first 200 px of each pixel row in the row's band, LineHeight pixels tall starting at
  // row * LineHeight.
  auto rowHasColour = [&](int row, QColor colour) {
    for (int y = row * view->LineHeight(); y < (row + 1) * view->LineHeight(); ++y)
      for (int x = 0; x < 200; ++x)
        if (image.pixelColor(x, y) == colour) return true;
    return false;
  };
  EXPECT_TRUE(rowHasColour(last, QColor(255, 0, 0)));
  EXPECT_FALSE(rowHasColour(last, QColor(0, 0, 255)));
  EXPECT_TRUE(rowHasColour(last - 1, QColor(0, 0, 255)));
}

TEST_F(MainWindowTest, ScrollBarsAtTheDefaultSizeAndCtrlHomeEndGoToTheEnds) {
  ShowActive();
  // The window still has its default minimum size, so the number of lines that fill a screen is
  // fixed by that size.
  ASSERT_EQ(w_->size(), QSize(MainWindow::kMinimumWidth, MainWindow::kMinimumHeight));  // never resized
  ConsoleView* view = w_->Console();
  QScrollBar* bar = view->verticalScrollBar();
  auto add = [&](int from, int to) {
    for (int i = from; i < to; ++i) S().AppendToConsole("line " + std::to_string(i), Rgb(0, 0, 0), false, true);
    view->Refresh();
  };
  add(0, 5);
  // Five lines fit on one screen, so the vertical bar must not appear within the shortened wait.
  EXPECT_FALSE(test::ProcessUntil([&] { return bar->isVisible(); }, 20));  // less than a screen: none
  add(5, 200);
  ASSERT_TRUE(test::ProcessUntil([&] { return bar->isVisible(); }));
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_TRUE(view->FollowsBottom());
  EXPECT_EQ(view->RowText(view->VisibleRows() - 2), QStringLiteral("line 199"));
  // A line wider than the console: the horizontal bar as well.
  S().AppendToConsole(std::string(300, 'x'), Rgb(0, 0, 0), false, true);
  view->Refresh();
  EXPECT_TRUE(test::ProcessUntil([&] { return view->horizontalScrollBar()->isVisible(); }));

  // The pass runs once with Ctrl and once without: Home and End reach the ends either way.
  for (Qt::KeyboardModifiers mods : {Qt::KeyboardModifiers(Qt::ControlModifier), Qt::KeyboardModifiers()}) {
    const QString oldest = QString::fromStdString(S().console.Line(0).text);
    QTest::keyClick(view, Qt::Key_Home, mods);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(view->RowText(0), oldest);
    EXPECT_FALSE(view->FollowsBottom());
    // After Home the view stops following the bottom, so new lines leave the oldest line at the
    // top.
    add(200, 210);  // new lines leave the oldest in view
    EXPECT_EQ(view->RowText(0), oldest);
    QTest::keyClick(view, Qt::Key_End, mods);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(view->FollowsBottom());
    add(210, 220);  // and the live end is followed again
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(view->RowText(view->VisibleRows() - 2), QStringLiteral("line 219"));
    // The console is cleared and refilled with 200 lines so the second pass starts from the same
    // state as the first.
    S().console.Clear();
    add(0, 200);
  }
}

// ---- texts that fit, the mode pane, the model's error

TEST_F(MainWindowTest, EveryPaneAndLabelShowsItsWholeTextAtTheMinimumSize) {
  w_->show();
  w_->resize(948, 574);
  ASSERT_TRUE(test::ProcessUntil([&] { return w_->size() == QSize(948, 574); }));
  // A text fits when its advance is no wider than the pane's contents rectangle less the label
  // margin on both sides.
  const auto fits = [](QLabel* pane, const QString& text) {
    pane->setText(text);
    return pane->fontMetrics().horizontalAdvance(text) <= pane->contentsRect().width() - 2 * pane->margin();
  };
  for (const char* text : {"Status: disconnected", "Status: Disconnected", "Status: Connected"})
    EXPECT_TRUE(fits(w_->StatusPane(0), QString::fromLatin1(text))) << text;
  EXPECT_TRUE(fits(w_->StatusPane(1), QStringLiteral("Connection Time: 23:59:59")));
  for (const char* text : {"Mode: ASCII", "Mode: Binary"})
    EXPECT_TRUE(fits(w_->StatusPane(3), QString::fromLatin1(text))) << text;
  // The link pane: the usual text fits; a longer one is cut in the middle, whole in the tooltip.
  w_->SetStatusPane(2, "COM1,9600,Parity=None,Stop=1,Ctrl=None,Read Buf. Length=12");
  EXPECT_TRUE(fits(w_->StatusPane(2), w_->StatusPane(2)->text()));
  EXPECT_EQ(w_->StatusPane(2)->toolTip(), QString());
  const std::string longPath = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0,115200,"
                               "Parity=Even,Stop=1,5,Ctrl=XON/XOFF,Read Buf. Length=255";
  w_->SetStatusPane(2, longPath);
  EXPECT_EQ(w_->StatusPane(2)->text(), QString::fromStdString(longPath));
  EXPECT_EQ(w_->StatusPane(2)->toolTip(), QString::fromStdString(longPath));
  // Every check box and button label, and every reader mode in the list.
  for (QCheckBox* b : w_->findChildren<QCheckBox*>())
    EXPECT_LE(b->sizeHint().width(), b->width()) << b->text().toStdString();
  for (QPushButton* b : w_->findChildren<QPushButton*>()) {
    // The '&' mnemonic marker is not drawn, so it is removed before measuring, and 6 px are
    // allowed for the button's edges.
    const QString text = QString(b->text()).remove(QLatin1Char('&'));
    EXPECT_LE(b->fontMetrics().horizontalAdvance(text) + 6, b->width()) << text.toStdString();
  }
  auto* combo = Ctl<QComboBox>(ids::kReaderModeCombo);
  for (int i = 0; i < combo->count(); ++i) {
    const int text = combo->fontMetrics().horizontalAdvance(combo->itemText(i));
    // Each mode name must fit the popup list's minimum width less its frame on both sides.
    EXPECT_LE(text, combo->view()->minimumWidth() - 2 * combo->view()->frameWidth()) << i;
  }
  EXPECT_LE(combo->sizeHint().width(), combo->width());  // "TEMPERATURE" in the box itself
}

// The mode pane reads Binary or ASCII after every change of the binary-mode box: picking ZOLT or
// ORBX with Analyze on, or the session setting binaryMode and writing the controls.
TEST_F(MainWindowTest, ModePaneFollowsTheBinaryCheckBoxWhateverChangedIt) {
  Ctl<QCheckBox>(ids::kAnalyze)->click();
  SelectMode("ZOLT");
  EXPECT_TRUE(Ctl<QCheckBox>(ids::kBinaryMode)->isChecked());
  EXPECT_EQ(w_->StatusPane(3)->text(), QStringLiteral("Mode: Binary"));
  SelectMode("ORBX");
  EXPECT_FALSE(Ctl<QCheckBox>(ids::kBinaryMode)->isChecked());
  EXPECT_EQ(w_->StatusPane(3)->text(), QStringLiteral("Mode: ASCII"));
  S().binaryMode = 1;
  S().WriteControls();
  EXPECT_EQ(w_->StatusPane(3)->text(), QStringLiteral("Mode: Binary"));
}

// Typing in the model edit updates analysisModelText on each keystroke without any box. The format
// error is reported once, when focus leaves the field.
TEST_F(MainWindowTest, MalformedModelIsSaidWhenTheEditIsLeftNotWhileTyping) {
  ShowActive();
  Ctl<QCheckBox>(ids::kAnalyze)->click();
  SelectMode("CUSTOM");
  auto* edit = Ctl<QLineEdit>(ids::kModelEdit);
  ASSERT_FALSE(edit->isHidden());
  edit->setFocus();
  ASSERT_TRUE(test::ProcessUntil([&] { return edit->hasFocus(); }));
  QTest::keyClicks(edit, QStringLiteral("[ABA]"));
  EXPECT_EQ(S().analysisModelText, "[ABA]");
  EXPECT_TRUE(dialogs_.boxes.empty());
  // Leaving the field says it once.
  w_->Control(ids::kAsciiEdit[0])->setFocus();
  ASSERT_TRUE(test::ProcessUntil([&] { return !edit->hasFocus(); }));
  EXPECT_EQ(dialogs_.Texts(), std::vector<std::string>{"Error On The Format Of The Analysis Model."});
  // Enter on another malformed text says it again.
  edit->setFocus();
  ASSERT_TRUE(test::ProcessUntil([&] { return edit->hasFocus(); }));
  // end(false) moves the cursor to the end without selecting. Backspace then drops the final ']'
  // and "C]" is typed in its place, which gives "[ABAC]".
  edit->end(false);
  QTest::keyClick(edit, Qt::Key_Backspace);
  QTest::keyClicks(edit, QStringLiteral("C]"));
  EXPECT_EQ(dialogs_.boxes.size(), 1u);
  QTest::keyClick(edit, Qt::Key_Return);
  // (Enter then presses the last send button, as everywhere in the window: the link is down.)
  const std::vector<std::string> texts = dialogs_.Texts();
  // Return also raises the disconnected send refusal, so only the format messages are counted: one
  // from leaving the field and one from Enter.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Error On The Format Of The Analysis Model."), 2) << texts.size();
}

// ---- find, zoom, copy, the window's place

TEST_F(MainWindowTest, FindBarOpensWithCtrlFAndWalksTheMatches) {
  ShowActive();
  // Lines with i % 50 == 7 hold "Needle": 7, 57, 107, 157, 207 and 257, six matches in all.
  for (int i = 0; i < 300; ++i) S().AppendToConsole(i % 50 == 7 ? "tag Needle " + std::to_string(i) : "line " + std::to_string(i), Rgb(0, 0, 0), false, true);
  w_->Console()->Refresh();
  const QRect full = w_->Console()->geometry();
  QTest::keyClick(w_->Console(), Qt::Key_F, Qt::ControlModifier);
  FindBar* bar = w_->Find();
  ASSERT_TRUE(bar->isVisible());
  EXPECT_TRUE(bar->PatternEdit()->hasFocus());
  // The bar opens above the console. The console's bottom stays put and its top moves down by the
  // bar's height.
  EXPECT_EQ(w_->Console()->geometry().bottom(), full.bottom());
  EXPECT_EQ(w_->Console()->geometry().top(), full.top() + bar->height());
  // "needle" matches "Needle", so the search ignores case until Match Case is checked, after which
  // there are no matches.
  QTest::keyClicks(bar->PatternEdit(), QStringLiteral("needle"));
  EXPECT_EQ(w_->Console()->MatchCount(), 6);
  EXPECT_TRUE(bar->CountLabel()->text().endsWith(QStringLiteral(" of 6"))) << bar->CountLabel()->text().toStdString();
  EXPECT_TRUE(dialogs_.boxes.empty());  // Enter in the bar is the bar's, not the send button's
  // Returns the text of the console line that holds the current match.
  const auto current = [&] {
    int line = -1, column = -1;
    w_->Console()->CurrentMatch(line, column);
    return S().console.Line(size_t(line)).text;
  };
  const std::string at = current();
  // Return moves to the next match and Shift+Return back to the previous one. F3 on the console
  // moves forward again.
  QTest::keyClick(bar->PatternEdit(), Qt::Key_Return);
  const std::string next = current();
  EXPECT_NE(next, at);
  QTest::keyClick(bar->PatternEdit(), Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(current(), at);
  QTest::keyClick(w_->Console(), Qt::Key_F3);
  EXPECT_EQ(current(), next);
  EXPECT_EQ(bar->CountLabel()->text().right(5), QStringLiteral(" of 6"));
  bar->MatchCase()->setChecked(true);
  EXPECT_EQ(bar->CountLabel()->text(), QStringLiteral("No matches"));
  // Escape hides the bar, gives the console its full geometry back and clears the matches.
  QTest::keyClick(bar->PatternEdit(), Qt::Key_Escape);
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(w_->Console()->geometry(), full);
  EXPECT_EQ(w_->Console()->MatchCount(), 0);
}

TEST_F(MainWindowTest, CopyAndSelectAllInTheContextMenu) {
  // 0xB0 and 0x80 are Windows-1252 bytes and copy out as the degree and euro signs. The carriage
  // return in the second append splits it into two console lines.
  S().AppendToConsole("n\xB0 1 \x80", Rgb(0, 0, 0), false, true);
  S().AppendToConsole("OK0\rOK1", Rgb(0, 0, 0), false, true);
  w_->Console()->Refresh();
  QAction* copy = nullptr;
  QAction* selectAll = nullptr;
  for (QAction* a : w_->ContextMenu()->actions()) {
    if (a->text() == QStringLiteral("&Copy")) copy = a;
    if (a->text() == QStringLiteral("Select &All")) selectAll = a;
  }
  ASSERT_TRUE(copy && selectAll);
  selectAll->trigger();
  copy->trigger();
  // Every copied line ends in a line feed, the last one included.
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("n\u00B0 1 \u20AC\nOK0\nOK1\n"));
  // Ctrl+A, Ctrl+C in the console do the same.
  QApplication::clipboard()->clear();
  w_->Console()->ClearSelection();
  QTest::keyClick(w_->Console(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(w_->Console(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("n\u00B0 1 \u20AC\nOK0\nOK1\n"));
}

TEST_F(MainWindowTest, ZoomAndTheWindowsPlaceAreRememberedBySaveConfig) {
  ShowActive();
  ConsoleView* view = w_->Console();
  // Ctrl+= and Ctrl++ each add one point: three presses go from 15 to 18, Ctrl+- gives 17, and
  // Ctrl+0 returns to 15.
  QTest::keyClick(view, Qt::Key_Equal, Qt::ControlModifier);
  QTest::keyClick(view, Qt::Key_Plus, Qt::ControlModifier);
  QTest::keyClick(view, Qt::Key_Plus, Qt::ControlModifier);
  EXPECT_EQ(view->FontSize(), 18);
  QTest::keyClick(view, Qt::Key_Minus, Qt::ControlModifier);
  EXPECT_EQ(view->FontSize(), 17);
  QTest::keyClick(view, Qt::Key_0, Qt::ControlModifier);
  EXPECT_EQ(view->FontSize(), 15);
  view->SetFontSize(21);
  w_->setGeometry(QRect(40, 50, 1100, 700));
  ASSERT_TRUE(test::ProcessUntil([&] { return w_->size() == QSize(1100, 700); }));
  // Save Config writes a [WINDOW] section holding the font size, 21 here, along with the window's
  // place and size.
  S().Command(ids::kSaveConfig);
  EXPECT_TRUE(dialogs_.boxes.empty());
  const std::string cfg = koru::test::ReadFile(folder_ + "/KORU.cfg");
  EXPECT_NE(cfg.find("[WINDOW]\r\n"), std::string::npos);
  EXPECT_NE(cfg.find("CONSOLE FONT SIZE=21\r\n"), std::string::npos);
  // The first Application is destroyed before a second one reads the same folder's saved file.
  app_.reset();

  FakeDialogs dialogs;
  Application again(dialogs, folder_);
  EXPECT_TRUE(dialogs.boxes.empty());
  EXPECT_EQ(again.Window().Console()->FontSize(), 21);
  EXPECT_EQ(again.Window().size(), QSize(1100, 700));
  EXPECT_EQ(again.Window().pos(), QPoint(40, 50));
  EXPECT_FALSE(again.Window().isMaximized());
}

// A position off every screen is not used, while the saved size and maximised state are kept. With
// no font-size key the console keeps its default size. This file ends its lines with a bare line
// feed.
TEST_F(MainWindowTest, MaximisedStateAndAPlaceOffEveryScreen) {
  // A file from a machine with another screen: the size is kept, the place is not.
  koru::test::WriteFile(folder_ + "/KORU.cfg",
                        "[WINDOW]\nPOSITION X=-30000\nPOSITION Y=-30000\nWIDTH=1000\nHEIGHT=600\nMAXIMISED=1\n");
  FakeDialogs dialogs;
  Application other(dialogs, folder_);
  MainWindow& w = other.Window();
  EXPECT_EQ(w.size(), QSize(1000, 600));
  EXPECT_NE(w.pos(), QPoint(-30000, -30000));
  EXPECT_TRUE(w.windowState() & Qt::WindowMaximized);
  EXPECT_EQ(w.Console()->FontSize(), ConsoleView::kDefaultFontSize);
  // A size below the minimum is raised to it.
  koru::test::WriteFile(folder_ + "/KORU.cfg", "[WINDOW]\nWIDTH=100\nHEIGHT=100\n");
  Application small(dialogs, folder_);
  EXPECT_EQ(small.Window().size(), QSize(MainWindow::kMinimumWidth, MainWindow::kMinimumHeight));
}

TEST_F(MainWindowTest, AHostileWindowSectionIsFittedToTheScreen) {
  // The tests' screen is fixed at 1920 x 1080. The expected rectangles below rely on it.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_EQ(screen, QRect(0, 0, 1920, 1080));  // the tests' screen (test_main.cpp)
  const QSize least(MainWindow::kMinimumWidth, MainWindow::kMinimumHeight);
  struct {
    const char* section;
    // When false, only the size is checked, because the position is left to the window system.
    bool placed;     // else the place is left to the system
    QRect expected;  // before the window is shown
    // Each value listed here must be reported on its own grey console line as ignored.
    std::vector<std::string> ignored;
  } cases[] = {
      {"WIDTH=32767\nHEIGHT=32767\n", true, QRect(0, 0, 1920, 1080), {}},
      {"POSITION X=32000\nPOSITION Y=32000\nWIDTH=32767\nHEIGHT=32767\n", false, QRect(0, 0, 1920, 1080), {}},
      {"WIDTH=2147483647\nHEIGHT=2147483647\n", false, QRect(QPoint(), least), {"WIDTH=2147483647", "HEIGHT=2147483647"}},
      {"POSITION X=2147483600\nPOSITION Y=10\nWIDTH=100000\nHEIGHT=600\n", false, QRect(QPoint(), least),
       {"POSITION X=2147483600", "WIDTH=100000"}},
      {"POSITION X=2147483600\nPOSITION Y=10\nWIDTH=1000\nHEIGHT=600\n", true, QRect(0, 10, 1000, 600),
       {"POSITION X=2147483600"}},
      {"POSITION X=-500\nPOSITION Y=-20\nWIDTH=1000\nHEIGHT=700\n", true, QRect(0, 0, 1000, 700), {}},
      {"POSITION X=1800\nPOSITION Y=1000\nWIDTH=1000\nHEIGHT=700\n", true, QRect(920, 380, 1000, 700), {}},
      {"POSITION X=-40000\nWIDTH=-5\nHEIGHT=-2147483648\n", false, QRect(QPoint(), least),
       {"POSITION X=-40000", "WIDTH=-5", "HEIGHT=-2147483648"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section);
    koru::test::WriteFile(folder_ + "/KORU.cfg", std::string("[WINDOW]\n") + c.section);
    FakeDialogs dialogs;
    Application app(dialogs, folder_);
    MainWindow& w = app.Window();
    // Before it is shown, the window already fits; shown, its frame as well.
    EXPECT_EQ(w.size(), c.expected.size());
    if (c.placed) {
      EXPECT_EQ(w.pos(), c.expected.topLeft());
    }
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QRect frame = w.frameGeometry();
    // Once shown, the whole frame, decorations included, lies on the screen and is at most 10 px
    // wider than the client area expected.
    EXPECT_TRUE(screen.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    EXPECT_LE(frame.width(), c.expected.width() + 10);
    // Each value out of range is named on a grey line; the others say nothing.
    size_t grey = 0;
    const ConsoleModel& console = app.Session().console;
    // Every console line mentioning [WINDOW] is counted. It must be painted in help grey and be at
    // most 64 characters long, so it reads whole in the default console.
    for (size_t i = 0; i < console.LineCount(); ++i) {
      const ConsoleLine& line = console.Line(i);
      if (line.text.find("[WINDOW]") == std::string::npos) continue;
      ++grey;
      EXPECT_EQ(line.runs.at(0).colour, colours::kHelpGrey);
      EXPECT_LE(line.text.size(), 64u) << line.text;  // whole in the default console
    }
    EXPECT_EQ(grey, c.ignored.size());
    for (const std::string& value : c.ignored)
      EXPECT_NE(console.Text().find("[WINDOW] " + value + " ignored: not in "), std::string::npos) << console.Text();
  }
  // Whatever reaches the window through the port, its sums do not overflow (UBSan would stop
  // the test) and it fits.
  const WindowPlacement extremes[] = {
      {2147483600, 10, 100000, 600, false, 0},
      {INT_MAX, INT_MAX, INT_MAX, INT_MAX, false, 0},
      {INT_MIN, INT_MIN, INT_MAX, INT_MAX, false, 0},
      {-1, -1, INT_MAX, 1, false, 0},
  };
  for (const WindowPlacement& p : extremes) {
    w_->ApplyWindowPlacement(p);
    EXPECT_LE(w_->width(), screen.width());
    EXPECT_LE(w_->height(), screen.height());
    EXPECT_GE(w_->height(), MainWindow::kMinimumHeight);
  }
}

TEST_F(MainWindowTest, UnattendedStartShowsNoBox) {
  const std::string empty = koru::test::MakeTempFolder();
  FakeDialogs dialogs;
  {
    // Built with the third argument true and a notice of its own, the Application shows no box at
    // all. Once ReleaseNotices is called, the given notice appears in the console before the
    // missing-file notice.
    Application unattended(dialogs, empty, true, {"The program folder /x cannot be used: no"});
    EXPECT_TRUE(dialogs.boxes.empty());
    unattended.Session().ReleaseNotices();
    const std::string text = unattended.Session().console.Text();
    EXPECT_LT(text.find("The program folder /x cannot be used"), text.find("File KORU.cfg not found")) << text;
  }
  // The same empty folder opened without those arguments shows the missing-file notice as a box.
  Application plain(dialogs, empty);
  EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"File KORU.cfg not found. Using the default values."});
  koru::test::RemoveFolder(empty);
}

// `koru --demo` says the device is simulated, and the first console line (the missing settings
// file, named in full) reads whole in the window as it opens.
TEST_F(MainWindowTest, DemoSaysItIsSimulatedAndItsFirstLineReadsWhole) {
  app_.reset();
  // The fixture's application is rebuilt with the third argument true before the demo starts on
  // it, and w_ is taken again from the new application.
  app_ = std::make_unique<Application>(dialogs_, folder_, true);
  w_ = &app_->Window();
  w_->show();
  Demo demo;
  std::string error;
  ASSERT_TRUE(demo.Start(*app_, "ORBX", error)) << error;
  S().ReleaseNotices();
  // The title and pane 4 both name the simulated reader, and the pane is visible.
  EXPECT_EQ(w_->windowTitle(), QStringLiteral("KORU - QOV Terminal v" KORU_VERSION " - demo, simulated ORBX reader"));
  auto* pane = w_->findChild<QLabel*>(QStringLiteral("pane4"));
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(pane->text(), QStringLiteral("Demo: simulated ORBX reader"));
  EXPECT_TRUE(pane->isVisible());

  const std::string first = S().console.Line(0).text;
  ASSERT_NE(first.find("File KORU.cfg not found."), std::string::npos) << first;
  auto* view = Ctl<QAbstractScrollArea>(ids::kConsole);
  ASSERT_NE(view, nullptr);
  // The first console line, the missing-file notice, must fit the viewport width in the console's
  // font, margins on both sides included.
  const qreal width = QFontMetricsF(view->font()).horizontalAdvance(QString::fromLatin1(first));
  EXPECT_LE(width + 2 * ConsoleView::kMargin, view->viewport()->width()) << first;
  // The full path of the settings file still appears in the console text.
  EXPECT_NE(ConsoleText().find("(" + folder_ + "/KORU.cfg)"), std::string::npos) << "the file is still named";
}

// After `koru --demo`, Disconnect and Save Config: the file keeps its own link (not the demo's
// free port) and gets the Tags panel the demo showed.
TEST_F(MainWindowTest, SaveConfigAfterADemoKeepsTheFilesOwnLink) {
  app_.reset();
  koru::test::WriteFile(folder_ + "/KORU.cfg", "[CONNECTION]\r\nCONNECTION=SERIAL\r\nSERIAL PORT=/dev/ttyUSB7\r\n");
  app_ = std::make_unique<Application>(dialogs_, folder_, true);
  w_ = &app_->Window();
  w_->show();
  Demo demo;
  std::string error;
  ASSERT_TRUE(demo.Start(*app_, "KVR", error)) << error;
  ASSERT_EQ(S().ipAddress, "127.0.0.1");
  app_->Term().link.Disconnect();
  // The saved file keeps SERIAL and its port and holds IP PORT 10001. ANALYSIS is saved as AUCUNE,
  // and the Tags panel is saved as visible.
  w_->IssueCommand(ids::kSaveConfig);
  CIniEx saved;
  ASSERT_TRUE(saved.Open(folder_ + "/KORU.cfg"));
  EXPECT_EQ(saved.GetValue("CONNECTION", "CONNECTION", ""), "SERIAL");
  EXPECT_EQ(saved.GetValue("CONNECTION", "SERIAL PORT", ""), "/dev/ttyUSB7");
  EXPECT_EQ(saved.GetValue("CONNECTION", "IP PORT", ""), "10001");
  EXPECT_EQ(saved.GetValue("DISPLAY", "ANALYSIS", ""), "AUCUNE");
  EXPECT_EQ(saved.GetValue("TAGS PANEL", "VISIBLE", ""), "ENABLED");
}

}  // namespace
}  // namespace koru::app
