#include "main_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QAbstractItemView>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QWheelEvent>

#include <algorithm>

#include <cstdlib>

#include "about_dialog.h"
#include "console_view.h"
#include "find_bar.h"
#include "ids.h"
#include "logo.h"
#include "qt_text.h"
#include "session.h"
#include "tags_panel.h"
#include "text.h"

namespace koru::app {

namespace {

// Controls of the right-hand column: x = W - dx, fixed y, width and height.
struct Place {
  int id, dx, y, w, h;
};
constexpr Place kRightColumn[] = {
    {1079, 263, 0, 258, 111},  {1002, 253, 17, 190, 20},  {1004, 253, 39, 190, 20},
    {1008, 253, 61, 190, 20},  {1010, 253, 83, 190, 20},  {1003, 58, 17, 42, 20},
    {1005, 58, 39, 42, 20},    {1009, 58, 61, 42, 20},    {1011, 58, 83, 42, 20},
    {1081, 263, 111, 258, 111}, {1012, 253, 128, 190, 20}, {1014, 253, 150, 190, 20},
    {1016, 253, 172, 190, 20}, {1018, 253, 194, 190, 20}, {1013, 58, 128, 42, 20},
    {1015, 58, 150, 42, 20},   {1017, 58, 172, 42, 20},   {1019, 58, 194, 42, 20},
    {1082, 263, 222, 126, 111}, {1083, 131, 222, 126, 111}, {1006, 253, 239, 54, 20},
    {1020, 253, 261, 54, 20},  {1022, 253, 283, 54, 20},  {1024, 253, 305, 54, 20},
    {1007, 189, 239, 42, 20},  {1021, 189, 261, 42, 20},  {1023, 189, 283, 42, 20},
    {1025, 189, 305, 42, 20},  {1026, 121, 239, 54, 20},  {1034, 121, 261, 54, 20},
    {1036, 121, 283, 54, 20},  {1038, 121, 305, 54, 20},  {1027, 57, 239, 42, 20},
    {1035, 57, 261, 42, 20},   {1037, 57, 283, 42, 20},   {1039, 57, 305, 42, 20},
    {1032, 253, 341, 84, 20},  {1028, 253, 361, 72, 20},  {1029, 253, 381, 84, 20},
    {1033, 253, 401, 101, 20}, {1042, 253, 421, 60, 20},  {1051, 243, 441, 96, 20},
    {1069, 243, 461, 114, 20}, {1073, 253, 486, 80, 26},  {1080, 111, 341, 100, 35},
    {1041, 85, 425, 80, 26},   {1040, 85, 455, 80, 26},   {1001, 85, 485, 80, 26},
};

struct Tip {
  int id;
  const char* text;
};
constexpr Tip kTips[] = {
    {1042, "Analyse Received Data"},
    {1069, "Field Analysis (A,B,C,...). Ex: [AABBBBCC]"},
    {1028, "Timestamp Sent And Received Data"},
    {1029, "Display The Received Data In Binary Format"},
    {1032, "Receive only the bracketed frames \"[...]\""},
    {1033, "Add A Line Feed"},
    {1041, "Save All The Configuration In The KORU.ini File"},
    {1040, "Open The Serie Or IP Connection Configuration Window"},
    {1001, "Enable The Serie Or IP Connexion"},
};

// The "n°" of the slot labels: the byte 0xB0.
std::string Numbered(const char* prefix, int n) { return Format("%s n\xB0%d", prefix, n); }

QPixmap Picture() {
  QPixmap pm(100, 35);
  pm.fill(QColor(0x1F, 0x3A, 0x5F));
  QPainter p(&pm);
  PaintLogo(p, QRectF(0, 0, 35, 35), false);
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPixelSize(20);
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRect(33, 0, 67, 35), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("KORU"));
  return pm;
}

// The layout's pixel sizes were made for an 8-point dialog font (11 pixels); wider faces clip
// the check box labels, so a condensed face stands in where the narrow ones are missing.
QFont DialogFont(QFont base) {
  base.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Microsoft Sans Serif"),
                    QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Liberation Sans Narrow")});
  base.setPixelSize(11);
  return base;
}

// The link pane: its text can be longer than any window (a serial device path); it shows the
// start and the end, and the whole text in its tooltip.
class MiddleElidedLabel : public QLabel {
 public:
  using QLabel::QLabel;
  QSize sizeHint() const override { return QSize(40, QLabel::sizeHint().height()); }
  QSize minimumSizeHint() const override { return sizeHint(); }
  bool Elided() const {
    return fontMetrics().horizontalAdvance(text()) > contentsRect().width() - 2 * margin();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QRect r = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text(), Qt::ElideMiddle, r.width()));
  }
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    setToolTip(Elided() ? text() : QString());
  }
};

// Controls whose texts need more than the layout's width: the room they may take at most,
// up to the next control on their right.
struct Room {
  int id, maxWidth;
};
constexpr Room kRoom[] = {
    {1032, 138}, {1028, 138}, {1029, 138}, {1033, 160}, {1042, 138}, {1051, 154},
};

QIcon AppIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 256}) icon.addPixmap(QPixmap::fromImage(LogoImage(size)));
  return icon;
}

}  // namespace

template <class W>
W* MainWindow::Add(int id, W* widget) {
  widget->setObjectName(QStringLiteral("id%1").arg(id));
  controls_[id] = widget;
  return widget;
}

MainWindow::MainWindow(Dialogs& dialogs, QWidget* parent) : QWidget(parent), dialogs_(dialogs) {
  setWindowTitle(QStringLiteral("KORU"));
  setWindowIcon(AppIcon());
  setFont(DialogFont(font()));
  setMinimumSize(kMinimumWidth, kMinimumHeight);
  resize(kMinimumWidth, kMinimumHeight);
  BuildControls();
  BuildStatusLine();
  BuildTagsPanel();
  BuildContextMenu();
  BuildAccelerators();
  BuildViewShortcuts();
  WatchChildren();
}

MainWindow::~MainWindow() { Attach(nullptr); }

void MainWindow::BuildControls() {
  console_ = Add(ids::kConsole, new ConsoleView(this));
  findBar_ = new FindBar(console_, this);
  connect(findBar_, &FindBar::OpenedOrClosed, this, &MainWindow::LayoutControls);

  auto button = [this](int id, const char* text) {
    auto* b = Add(id, new QPushButton(FromCp1252(text), this));
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, [this, id] { IssueCommand(id); });
    return b;
  };
  auto pushLikeCheck = [&](int id, const char* text) {
    QPushButton* b = button(id, text);
    b->setCheckable(true);
    return b;
  };
  auto check = [this](int id, const std::string& text) {
    auto* c = Add(id, new QCheckBox(FromCp1252(text), this));
    // The check boxes of the layout are narrow: keep the gap between box and label small.
    c->setStyleSheet(QStringLiteral("spacing: 3px"));
    connect(c, &QCheckBox::clicked, this, [this, id] { IssueCommand(id); });
    return c;
  };
  auto edit = [this](int id) {
    auto* e = Add(id, new QLineEdit(this));
    e->setMaxLength(kLongTextLength);  // a loaded or saved text is never cut
    return e;
  };
  auto group = [this](int id, const char* title) { return Add(id, new QGroupBox(FromCp1252(title), this)); };

  group(ids::kGroupSendBinary, "Send Binary");
  for (int i = 0; i < 4; ++i) {
    edit(ids::kBinaryEdit[i])->setToolTip(QStringLiteral("Binary Data in Hex Format. Ex: 0E26F3"));
    button(ids::kBinarySend[i], "Send")->setToolTip(QStringLiteral("Send Binary Data (F%1)").arg(5 + i));
  }
  group(ids::kGroupSendAscii, "Send ASCII");
  for (int i = 0; i < 4; ++i) {
    edit(ids::kAsciiEdit[i])->setToolTip(QStringLiteral("ASCII Data. Ex: [990000]"));
    button(ids::kAsciiSend[i], "Send")->setToolTip(QStringLiteral("Send ASCII Data (F%1)").arg(9 + i));
  }
  group(ids::kGroupPeriodic, "Send Periodic");
  for (int i = 0; i < 4; ++i) {
    check(ids::kPeriodicSwitch[i], Numbered("SP", i + 1))
        ->setToolTip(FromCp1252(Numbered("Enable Periodic Sending", i + 1)));
    button(ids::kPeriodicConfig[i], "Config")->setToolTip(FromCp1252(Numbered("Configure Periodic Sending", i + 1)));
  }
  group(ids::kGroupResponse, "Automatic Response");
  for (int i = 0; i < 4; ++i) {
    check(ids::kResponseSwitch[i], Numbered("AR", i + 1))
        ->setToolTip(FromCp1252(Numbered("Enable Automatic Response", i + 1)));
    button(ids::kResponseConfig[i], "Config")
        ->setToolTip(FromCp1252(Numbered("Configure Automatic Response", i + 1)));
  }
  check(ids::kReaderModeFraming, "Reader Mode");
  check(ids::kTimeStamp, "TimeStamp");
  check(ids::kBinaryMode, "Binary Mode");
  check(ids::kAddLineFeed, "Add Line Feed");
  check(ids::kAnalyze, "Analyze");

  auto* combo = Add(ids::kReaderModeCombo, new QComboBox(this));
  for (int mode = 1; mode <= 12; ++mode) combo->addItem(FromCp1252(ReaderModeName(mode)));
  combo->setMaxVisibleItems(12);
  // The list shows every name whole, however narrow the box.
  combo->view()->setMinimumWidth(combo->view()->sizeHintForColumn(0) + 2 * combo->view()->frameWidth() + 8);
  connect(combo, &QComboBox::activated, this, [this, combo](int index) {
    if (session_) session_->SelectReaderMode(ToCp1252(combo->itemText(index)));
  });

  auto* model = edit(ids::kModelEdit);
  connect(model, &QLineEdit::textEdited, this, [this] { IssueCommand(ids::kModelEdit); });
  connect(model, &QLineEdit::editingFinished, this, [this] { IssueCommand(ids::kCmdModelEditDone); });

  pushLikeCheck(ids::kWriteToFile, "Write To File");
  auto* picture = Add(ids::kPicture, new QLabel(this));
  picture->setPixmap(Picture());
  button(ids::kSaveConfig, "Save Config");
  button(ids::kConnectionConfig, "Config");
  pushLikeCheck(ids::kConnect, "&Connect");

  for (const Tip& tip : kTips) controls_[tip.id]->setToolTip(FromCp1252(tip.text));
}

void MainWindow::BuildStatusLine() {
  statusLine_ = new QStatusBar(this);
  statusLine_->setObjectName(QStringLiteral("statusLine"));
  static const char* const initial[5] = {"Status: disconnected", "Connection Time: -", "-", "Mode: ASCII", ""};
  static const int percent[4] = {10, 20, 40, 10};
  // The longest text each fixed pane can show: the panes are never narrower than it.
  static const char* const longest[4][2] = {{"Status: Disconnected", "Status: disconnected"},
                                            {"Connection Time: 00:00:00", "Connection Time: 88:88:88"},
                                            {"", ""},
                                            {"Mode: Binary", "Mode: ASCII"}};
  for (int i = 0; i < 5; ++i) {
    panes_[i] = i == ids::kPaneParameters ? new MiddleElidedLabel(QString::fromLatin1(initial[i]), statusLine_)
                                          : new QLabel(QString::fromLatin1(initial[i]), statusLine_);
    panes_[i]->setObjectName(QStringLiteral("pane%1").arg(i));
    statusLine_->addWidget(panes_[i], i == ids::kPaneParameters ? 1 : 0);
    if (i == ids::kPaneParameters || i == 4) continue;
    // The widths follow the client width at creation, widened to the pane's longest text.
    const QFontMetrics fm(panes_[i]->font());
    int need = 0;
    for (const char* text : longest[i]) need = std::max(need, fm.horizontalAdvance(QString::fromLatin1(text)));
    const QMargins m = panes_[i]->contentsMargins();
    panes_[i]->setFixedWidth(std::max(width() * percent[i] / 100, need + m.left() + m.right() + 2 * panes_[i]->margin() + 6));
  }
}

void MainWindow::BuildContextMenu() {
  contextMenu_ = new QMenu(this);
  contextMenu_->setObjectName(QStringLiteral("menu133"));
  static const struct {
    const char* text;
    int id;
  } entries[] = {
      {"&Clear", ids::kCmdClear},
      {"&Write To File", ids::kCmdWriteToFile},
      {"&Send Order", ids::kCmdSendOrder},
      {"&Execute Script", ids::kCmdExecuteScript},
      {"Execute &Last Script", ids::kCmdExecuteLastScript},
      {"&Reception Test", ids::kCmdReceptionTest},
  };
  for (const auto& e : entries) {
    const int id = e.id;
    contextMenu_->addAction(QString::fromLatin1(e.text), this, [this, id] { IssueCommand(id); })
        ->setData(id);
  }
  contextMenu_->addSeparator();
  copyAction_ = contextMenu_->addAction(QStringLiteral("&Copy"), this, [this] { console_->CopySelection(); });
  copyAction_->setShortcut(QKeySequence::Copy);
  copyAction_->setShortcutContext(Qt::WidgetShortcut);  // the console's own keys do the work
  contextMenu_->addAction(QStringLiteral("Select &All"), this, [this] { console_->SelectAll(); })
      ->setShortcut(QKeySequence::SelectAll);
  contextMenu_->actions().last()->setShortcutContext(Qt::WidgetShortcut);
  contextMenu_->addAction(QStringLiteral("&Find..."), this, [this] { findBar_->Open(); })
      ->setShortcut(QKeySequence::Find);
  contextMenu_->actions().last()->setShortcutContext(Qt::WidgetShortcut);
  connect(contextMenu_, &QMenu::aboutToShow, this, [this] { copyAction_->setEnabled(console_->HasSelection()); });
  // There is no system menu to carry the about entry: it closes the context menu instead.
  contextMenu_->addSeparator();
  contextMenu_->addAction(QStringLiteral("&About KORU..."), this, [this] { ShowAbout(); })
      ->setData(ids::kCmdAboutSystemMenu);
  contextMenu_->addSeparator();
  // The key is the window's own shortcut (an action's would be ambiguous with it): only shown.
  tagsAction_ = contextMenu_->addAction(QStringLiteral("&Tags Panel\tAlt+T"));
  tagsAction_->setObjectName(QStringLiteral("tagsPanelAction"));
  tagsAction_->setCheckable(true);
  connect(tagsAction_, &QAction::triggered, this, [this](bool on) { ShowTagsPanel(on); });
}

// ---- Tags panel

namespace {
constexpr const char* kTagsSection = "TAGS PANEL";
constexpr const char* kHiddenColumnsKey = "HIDDEN COLUMNS";

std::string JoinedColumns(const QStringList& names) { return ToCp1252(names.join(QLatin1Char(','))); }
}  // namespace

void MainWindow::BuildTagsPanel() {
  tagsPanel_ = new TagsPanel(dialogs_, this);
  tagsPanel_->hide();
  connect(tagsPanel_, &TagsPanel::goneAfterChanged, this,
          [this](int seconds) { RememberTagsSetting("GONE AFTER", std::to_string(seconds)); });
  connect(tagsPanel_, &TagsPanel::hiddenColumnsChanged, this,
          [this](const QStringList& names) { RememberTagsSetting(kHiddenColumnsKey, JoinedColumns(names)); });
  // The key works wherever the focus is in the window, like the accelerators; both cases.
  for (QKeySequence keys : {QKeySequence(Qt::ALT | Qt::Key_T), QKeySequence(Qt::ALT | Qt::SHIFT | Qt::Key_T)}) {
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setObjectName(QStringLiteral("tagsPanelKey"));
    shortcut->setContext(Qt::WindowShortcut);
    shortcut->setAutoRepeat(false);
    connect(shortcut, &QShortcut::activated, this, [this] { ShowTagsPanel(!tagsShown_); });
  }
}

void MainWindow::ShowTagsPanel(bool shown, bool remember) {
  tagsShown_ = shown;
  tagsEverShown_ = tagsEverShown_ || shown;
  if (tagsAction_) tagsAction_->setChecked(shown);
  tagsPanel_->setVisible(shown);
  LayoutControls();
  if (remember) RememberTagsSettings();
}

void MainWindow::RememberTagsSettings() {
  RememberTagsSetting("VISIBLE", tagsShown_ ? "ENABLED" : "DISABLED");
  RememberTagsSetting("GONE AFTER", std::to_string(tagsPanel_->Table().GoneAfter() / 1000));
  RememberTagsSetting(kHiddenColumnsKey, JoinedColumns(tagsPanel_->HiddenColumns()));
}

void MainWindow::RememberTagsSetting(const char* key, const std::string& value) {
  if (!session_ || !rememberTags_) return;
  CIniEx& store = session_->settingsStore;
  if (store.GetValue(kTagsSection, key, "") == value) return;
  store.SetValue(kTagsSection, key, value);
  // The store holds the file as read or last saved: writing it adds only this key. Without a
  // file (missing at start) the store keeps nothing: Save Config creates the file whole.
  if (!store.FileName().empty()) store.Write();
}

void MainWindow::RestoreTagsPanel() {
  if (!session_) return;
  const CIniEx& store = session_->settingsStore;
  const int seconds = std::atoi(store.GetValue(kTagsSection, "GONE AFTER", "0").c_str());
  if (seconds > 0) tagsPanel_->SetGoneAfterSeconds(seconds);
  // Without the key (older files), the panel's own choice; an empty value shows every column.
  constexpr const char* kAbsent = "\x01";
  const std::string hidden = store.GetValue(kTagsSection, kHiddenColumnsKey, kAbsent);
  tagsPanel_->SetHiddenColumns(hidden == kAbsent ? TagsPanel::DefaultHiddenColumns()
                                                 : FromCp1252(hidden).split(QLatin1Char(','), Qt::SkipEmptyParts));
  ShowTagsPanel(store.GetValue(kTagsSection, "VISIBLE", "DISABLED") == "ENABLED", false);
}

void MainWindow::AddAccelerator(const QKeySequence& keys, int command) {
  auto* shortcut = new QShortcut(keys, this);
  shortcut->setContext(Qt::WindowShortcut);
  shortcut->setAutoRepeat(false);
  connect(shortcut, &QShortcut::activated, this, [this, command] { IssueCommand(command); });
  accelerators_.emplace(command, shortcut);
}

void MainWindow::BuildAccelerators() {
  AddAccelerator(QKeySequence(Qt::Key_F1), ids::kCmdAbout);
  for (int i = 0; i < 4; ++i) {
    AddAccelerator(QKeySequence(Qt::Key(Qt::Key_F5 + i)), ids::kBinarySend[i]);
    AddAccelerator(QKeySequence(Qt::Key(Qt::Key_F9 + i)), ids::kAsciiSend[i]);
  }
  // Each letter in both cases: with and without Shift. C and D are the Connect button's.
  const struct {
    Qt::Key key;
    int lower, upper;
  } letters[] = {
      {Qt::Key_R, ids::kCmdKvrRead, ids::kCmdKvrRead},
      {Qt::Key_W, ids::kCmdKvrWrite, ids::kCmdKvrWrite},
      {Qt::Key_L, ids::kCmdZoltTagList, ids::kCmdZoltTagList},
      {Qt::Key_K, ids::kCmdSequence1[1], ids::kCmdSequence1[0]},
      {Qt::Key_O, ids::kCmdSequence2[1], ids::kCmdSequence2[0]},
      {Qt::Key_U, ids::kCmdSequence3[1], ids::kCmdSequence3[0]},
  };
  for (const auto& l : letters) {
    AddAccelerator(QKeySequence(Qt::ALT | l.key), l.lower);
    AddAccelerator(QKeySequence(Qt::ALT | Qt::SHIFT | l.key), l.upper);
  }
}

void MainWindow::BuildViewShortcuts() {
  // The console's view keys: find, zoom. Kept apart from the accelerator table, which holds the
  // session's commands.
  const auto add = [this](const QKeySequence& keys, auto slot) {
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, slot);
  };
  add(QKeySequence::Find, [this] { findBar_->Open(); });
  add(QKeySequence(Qt::Key_F3), [this] { findBar_->Next(); });
  add(QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] { findBar_->Previous(); });
  add(QKeySequence(Qt::CTRL | Qt::Key_Plus), [this] { console_->ZoomIn(); });
  add(QKeySequence(Qt::CTRL | Qt::Key_Equal), [this] { console_->ZoomIn(); });
  add(QKeySequence(Qt::CTRL | Qt::Key_Minus), [this] { console_->ZoomOut(); });
  add(QKeySequence(Qt::CTRL | Qt::Key_0), [this] { console_->ResetZoom(); });
}

void MainWindow::WatchChildren() {
  // The context menu keeps its own Enter key.
  // The context menu keeps its own Enter key, the find bar its own.
  for (QWidget* w : findChildren<QWidget*>())
    if (w != contextMenu_ && !contextMenu_->isAncestorOf(w) && w != findBar_ && !findBar_->isAncestorOf(w))
      w->installEventFilter(this);
}

void MainWindow::Attach(CKORUDlg* session) {
  if (session_) session_->console.onChanged = nullptr;
  session_ = session;
  tagsPanel_->SetSession(session_);
  if (session_) {
    session_->console.onChanged = [this] { console_->ModelChanged(); };
    console_->SetModel(&session_->console);
  } else {
    console_->SetModel(nullptr);
  }
}

QWidget* MainWindow::Control(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

QLabel* MainWindow::StatusPane(int pane) const { return pane >= 0 && pane < 5 ? panes_[pane] : nullptr; }

void MainWindow::IssueCommand(int id) {
  if (id == ids::kCmdAbout || id == ids::kCmdAboutSystemMenu) {
    ShowAbout();
    return;
  }
  if (session_) session_->Command(id);
  // Save Config writes KORU.cfg whole, creating it when it was missing: the panel's keys go too,
  // once the panel has been shown, even in a demo (which otherwise leaves them alone).
  if (id == ids::kSaveConfig && (rememberTags_ || tagsEverShown_)) {
    const bool remember = rememberTags_;
    rememberTags_ = true;
    RememberTagsSettings();
    rememberTags_ = remember;
  }
}

void MainWindow::ShowAbout() {
  AboutForm form;
  form.title = session_ && !session_->windowTitle.empty() ? session_->windowTitle : ToCp1252(windowTitle());
  dialogs_.RunModal(form);
}

// ---- layout

void MainWindow::LayoutControls() {
  if (!session_ || session_->initialising) return;
  const int W = width(), H = height();
  // The Tags panel, when shown, takes the lower part of the console's place; the find bar, when
  // shown, the top of what is left.
  QRect consoleArea(5, 5, W - 274, H - 27);
  if (tagsShown_) {
    const int panel = consoleArea.height() * 11 / 20, gap = 4;
    tagsPanel_->setGeometry(consoleArea.x(), consoleArea.bottom() + 1 - panel, consoleArea.width(), panel);
    consoleArea.setHeight(consoleArea.height() - panel - gap);
  }
  const int barHeight = findBar_->isVisible() ? findBar_->sizeHint().height() : 0;
  if (barHeight) findBar_->setGeometry(consoleArea.x(), consoleArea.y(), consoleArea.width(), barHeight);
  console_->setGeometry(consoleArea.adjusted(0, barHeight, 0, 0));
  statusLine_->setGeometry(0, H - 19, W, 19);
  for (const Place& p : kRightColumn) controls_.at(p.id)->setGeometry(W - p.dx, p.y, p.w, p.h);
  FitTexts();
  update();
}

void MainWindow::FitTexts() {
  // Labels wider than their place in the layout take the room up to their neighbour.
  for (const Room& r : kRoom) {
    QWidget* w = controls_.at(r.id);
    const int need = std::min(w->sizeHint().width(), r.maxWidth);
    if (need > w->width()) w->resize(need, w->height());
  }
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayoutControls();
}

// ---- context menu, Enter key

void MainWindow::contextMenuEvent(QContextMenuEvent* event) {
  contextMenu_->exec(event->globalPos());
  event->accept();
}

void MainWindow::OnEnterKey() {
  if (!session_ || session_->enterTargetButton == -1) return;
  // The focus goes to the Send button, which the Enter key then presses.
  if (auto* button = qobject_cast<QAbstractButton*>(Control(session_->enterTargetButton))) {
    button->setFocus(Qt::OtherFocusReason);
    button->click();
  }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      // Enter in the model edit is a moment to say that the model is malformed.
      if (watched == Control(ids::kModelEdit)) IssueCommand(ids::kCmdModelEditDone);
      OnEnterKey();
      return true;
    }
  } else if (event->type() == QEvent::FocusIn && session_) {
    for (int i = 0; i < 4; ++i) {
      if (watched == Control(ids::kBinaryEdit[i])) session_->OnEditFocus(ids::kBinaryEdit[i]);
      if (watched == Control(ids::kAsciiEdit[i])) session_->OnEditFocus(ids::kAsciiEdit[i]);
    }
  }
  return QWidget::eventFilter(watched, event);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    OnEnterKey();
    return;
  }
  QWidget::keyPressEvent(event);
}

// ---- Controls

namespace {

int Checked(QWidget* w) { return static_cast<QAbstractButton*>(w)->isChecked() ? 1 : 0; }

void SetChecked(QWidget* w, int value) { static_cast<QAbstractButton*>(w)->setChecked(value == 1); }

std::string EditText(QWidget* w) { return ToCp1252(static_cast<QLineEdit*>(w)->text()); }

// Only a changed text is set: setting it moves the cursor and forgets the undo history.
void SetEditText(QWidget* w, const std::string& text) {
  auto* edit = static_cast<QLineEdit*>(w);
  const QString q = FromCp1252(text);
  if (edit->text() != q) edit->setText(q);
}

}  // namespace

void MainWindow::ReadControls() {
  if (!session_) return;
  CKORUDlg& s = *session_;
  s.connected = Checked(Control(ids::kConnect));
  s.timeStamp = Checked(Control(ids::kTimeStamp));
  s.binaryMode = Checked(Control(ids::kBinaryMode));
  s.readerModeFraming = Checked(Control(ids::kReaderModeFraming));
  s.analyze = Checked(Control(ids::kAnalyze));
  s.addLineFeed = Checked(Control(ids::kAddLineFeed));
  s.writeToFile = Checked(Control(ids::kWriteToFile));
  for (int i = 0; i < 4; ++i) {
    s.binarySend[i] = EditText(Control(ids::kBinaryEdit[i]));
    s.asciiSend[i] = EditText(Control(ids::kAsciiEdit[i]));
    s.periodic[i].enabled = Checked(Control(ids::kPeriodicSwitch[i]));
    s.responses[i].enabled = Checked(Control(ids::kResponseSwitch[i]));
  }
  s.analysisModelText = EditText(Control(ids::kModelEdit));
}

void MainWindow::WriteControls() {
  if (!session_) return;
  const CKORUDlg& s = *session_;
  // Programmatic changes emit no clicked/activated/textEdited signal, so no handler re-enters.
  SetChecked(Control(ids::kConnect), s.connected);
  SetChecked(Control(ids::kTimeStamp), s.timeStamp);
  SetChecked(Control(ids::kBinaryMode), s.binaryMode);
  SetChecked(Control(ids::kReaderModeFraming), s.readerModeFraming);
  SetChecked(Control(ids::kAnalyze), s.analyze);
  SetChecked(Control(ids::kAddLineFeed), s.addLineFeed);
  SetChecked(Control(ids::kWriteToFile), s.writeToFile);
  // Where the running log goes.
  const QString logTip = !s.csvLog.IsOpen() ? QString()
                         : s.csvLog.Suspended()
                             ? FromCp1252("Logging to " + s.csvLog.Path() + " (stopped for lack of room, trying again)")
                             : FromCp1252("Logging to " + s.csvLog.Path());
  if (Control(ids::kWriteToFile)->toolTip() != logTip) Control(ids::kWriteToFile)->setToolTip(logTip);
  for (int i = 0; i < 4; ++i) {
    SetEditText(Control(ids::kBinaryEdit[i]), s.binarySend[i]);
    SetEditText(Control(ids::kAsciiEdit[i]), s.asciiSend[i]);
    SetChecked(Control(ids::kPeriodicSwitch[i]), s.periodic[i].enabled);
    SetChecked(Control(ids::kResponseSwitch[i]), s.responses[i].enabled);
  }
  SetEditText(Control(ids::kModelEdit), s.analysisModelText);
  auto* combo = static_cast<QComboBox*>(Control(ids::kReaderModeCombo));
  if (s.readerMode >= 1 && s.readerMode <= 12 && combo->currentIndex() != s.readerMode - 1)
    combo->setCurrentIndex(s.readerMode - 1);
}

void MainWindow::ShowControl(int id, bool shown) {
  if (QWidget* w = Control(id)) w->setVisible(shown);
}

void MainWindow::EnableControl(int id, bool enabled) {
  if (QWidget* w = Control(id)) w->setEnabled(enabled);
}

void MainWindow::SetControlText(int id, const std::string& text) {
  QWidget* w = Control(id);
  const QString q = FromCp1252(text);
  if (auto* b = qobject_cast<QAbstractButton*>(w))
    b->setText(q);
  else if (auto* e = qobject_cast<QLineEdit*>(w))
    SetEditText(e, text);
  else if (auto* g = qobject_cast<QGroupBox*>(w))
    g->setTitle(q);
  else if (auto* l = qobject_cast<QLabel*>(w))
    l->setText(q);
}

void MainWindow::SetStatusPane(int pane, const std::string& text) {
  QLabel* label = StatusPane(pane);
  if (!label) return;
  label->setText(FromCp1252(text));
  if (auto* elided = dynamic_cast<MiddleElidedLabel*>(label)) elided->setToolTip(elided->Elided() ? elided->text() : QString());
}

bool MainWindow::ReadWindowPlacement(WindowPlacement& p) {
  const QRect r = isMaximized() || isFullScreen() ? normalGeometry() : geometry();
  p.x = r.x();
  p.y = r.y();
  p.width = r.width();
  p.height = r.height();
  p.maximised = isMaximized();
  p.consoleFontSize = console_->FontSize();
  return true;
}

void MainWindow::ApplyWindowPlacement(const WindowPlacement& p) {
  if (p.consoleFontSize > 0) console_->SetFontSize(p.consoleFontSize);
  if (p.width > 0 && p.height > 0) FitToScreen(p);
  if (p.maximised) setWindowState(windowState() | Qt::WindowMaximized);
}

void MainWindow::FitToScreen(const WindowPlacement& p) {
  // A stored place and size may be anything a file holds: the window is fitted to the screen
  // it was on before it is shown, with 64-bit sums that no value can overflow.
  const int64_t x = p.x, y = p.y;
  int64_t w = std::max<int64_t>(p.width, minimumWidth()), h = std::max<int64_t>(p.height, minimumHeight());
  const auto overlap = [](int64_t from, int64_t length, int64_t screenFrom, int64_t screenLength) {
    return std::max<int64_t>(0, std::min(from + length, screenFrom + screenLength) - std::max(from, screenFrom));
  };
  // That screen is the one the stored rectangle overlaps most. On none (a screen no longer
  // there): the primary screen, and the place is left to the system.
  QScreen* screen = nullptr;
  int64_t most = 0;
  for (QScreen* candidate : QGuiApplication::screens()) {
    const QRect a = candidate->availableGeometry();
    const int64_t area = overlap(x, w, a.x(), a.width()) * overlap(y, h, a.y(), a.height());
    if (area > most) {
      most = area;
      screen = candidate;
    }
  }
  const bool placed = screen != nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  QRect fitted(0, 0, int(std::min<int64_t>(w, QWIDGETSIZE_MAX)), int(std::min<int64_t>(h, QWIDGETSIZE_MAX)));
  if (screen) {
    const QRect a = screen->availableGeometry();
    // Never smaller than the window's minimum, even on a smaller screen.
    w = std::min<int64_t>(w, std::max(a.width(), minimumWidth()));
    h = std::min<int64_t>(h, std::max(a.height(), minimumHeight()));
    const int64_t left = std::max<int64_t>(a.x(), std::min<int64_t>(x, int64_t(a.x()) + a.width() - w));
    const int64_t top = std::max<int64_t>(a.y(), std::min<int64_t>(y, int64_t(a.y()) + a.height() - h));
    fitted = QRect(int(left), int(top), int(w), int(h));
  }
  if (placed)
    setGeometry(fitted);
  else
    resize(fitted.size());
  fitFrame_ = true;
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!fitFrame_ || isMaximized() || isFullScreen()) return;
  fitFrame_ = false;
  // Shown, the window has its frame: the frame too within the screen's free area.
  QScreen* on = screen();
  if (!on) return;
  const QRect a = on->availableGeometry(), frame = frameGeometry(), client = geometry();
  if (a.contains(frame)) return;
  const int left = client.x() - frame.x(), top = client.y() - frame.y();
  const int right = frame.right() - client.right(), bottom = frame.bottom() - client.bottom();
  const int w = std::max(minimumWidth(), std::min(client.width(), a.width() - left - right));
  const int h = std::max(minimumHeight(), std::min(client.height(), a.height() - top - bottom));
  const int x = std::max(a.x() + left, std::min(client.x(), a.x() + a.width() - right - w));
  const int y = std::max(a.y() + top, std::min(client.y(), a.y() + a.height() - bottom - h));
  setGeometry(x, y, w, h);
}

void MainWindow::SetWindowTitle(const std::string& title) { setWindowTitle(FromCp1252(title)); }

}  // namespace koru::app
