#pragma once
// The main window (template 102): the session's controls, their resize layout, the status
// line, tooltips, context menu 133, accelerator table 127, the Enter key rule and the about
// box. It implements the Controls port; every behaviour behind a control is the session's.
#include <QWidget>

#include <map>
#include <string>

#include "ports.h"

class QLabel;
class QMenu;
class QStatusBar;
class QShortcut;

namespace koru {
class CKORUDlg;
}

namespace koru::app {

class ConsoleView;
class FindBar;
class TagsPanel;

class MainWindow : public QWidget, public Controls {
  Q_OBJECT

 public:
  static constexpr int kMinimumWidth = 948;
  static constexpr int kMinimumHeight = 574;

  explicit MainWindow(Dialogs& dialogs, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Binds the window to the session (nullptr unbinds). The session is built with this window
  // as its Controls, so the window comes first and is attached once the session exists.
  void Attach(CKORUDlg* session);
  CKORUDlg* Session() const { return session_; }

  // Places every control for the current client size (nothing while the session initialises).
  void LayoutControls();

  QWidget* Control(int id) const;
  ConsoleView* Console() const { return console_; }
  FindBar* Find() const { return findBar_; }
  QStatusBar* StatusLine() const { return statusLine_; }
  QLabel* StatusPane(int pane) const;
  QMenu* ContextMenu() const { return contextMenu_; }
  // The accelerators by command number, as the window registered them.
  std::multimap<int, QShortcut*> Accelerators() const { return accelerators_; }

  // The Tags panel, docked under the console; toggled from the context menu and Alt+T.
  TagsPanel* Tags() const { return tagsPanel_; }
  bool TagsPanelShown() const { return tagsShown_; }
  // Shows or hides the panel; `remember` writes the choice to KORU.cfg (when the file exists;
  // else it is written with the next Save Config).
  void ShowTagsPanel(bool shown, bool remember = true);
  // The panel as KORU.cfg last left it (section "TAGS PANEL"; older files have none: hidden).
  void RestoreTagsPanel();
  // Whether panel changes are written to KORU.cfg (the demo leaves the file alone).
  void SetRememberTagsPanel(bool remember) { rememberTags_ = remember; }

  // Runs a command of a button, check box, menu entry or accelerator.
  void IssueCommand(int id);
  void ShowAbout();

  // ---- Controls
  void ReadControls() override;
  void WriteControls() override;
  void ShowControl(int id, bool shown) override;
  void EnableControl(int id, bool enabled) override;
  void SetControlText(int id, const std::string& text) override;
  void SetStatusPane(int pane, const std::string& text) override;
  void SetWindowTitle(const std::string& title) override;
  bool ReadWindowPlacement(WindowPlacement& placement) override;
  void ApplyWindowPlacement(const WindowPlacement& placement) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void BuildControls();
  void BuildStatusLine();
  void BuildContextMenu();
  void BuildAccelerators();
  void BuildViewShortcuts();
  void FitTexts();
  void AddAccelerator(const QKeySequence& keys, int command);
  void BuildTagsPanel();
  void RememberTagsSetting(const char* key, const std::string& value);
  void RememberTagsSettings();
  void FitToScreen(const WindowPlacement& placement);
  void WatchChildren();
  void OnEnterKey();
  template <class W>
  W* Add(int id, W* widget);

  Dialogs& dialogs_;
  CKORUDlg* session_ = nullptr;
  std::map<int, QWidget*> controls_;
  ConsoleView* console_ = nullptr;
  FindBar* findBar_ = nullptr;
  QStatusBar* statusLine_ = nullptr;
  QLabel* panes_[5] = {};
  QMenu* contextMenu_ = nullptr;
  QAction* copyAction_ = nullptr;
  std::multimap<int, QShortcut*> accelerators_;
  TagsPanel* tagsPanel_ = nullptr;
  QAction* tagsAction_ = nullptr;
  bool tagsShown_ = false;
  bool rememberTags_ = true;
  bool tagsEverShown_ = false;
  bool fitFrame_ = false;  // a stored placement was applied: fit its frame too once shown
};

}  // namespace koru::app
