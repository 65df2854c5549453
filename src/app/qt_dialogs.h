#pragma once
// The Dialogs port on Qt: message boxes, non-native file dialogs and the modal form dialogs,
// chosen by the form's Kind().
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <string>

#include "ports.h"

namespace koru::app {

class QtDialogs : public Dialogs {
 public:
  // Runs the dialog of one kind of form modally; true when it ended with OK.
  using Runner = std::function<bool(FormModel& form, QWidget* parent)>;

  QtDialogs();  // knows every dialog of the application
  void SetParent(QWidget* parent) { parent_ = parent; }
  // The program is ending: no dialog opens any more (boxes pass, choices are cancelled).
  void SetQuitting() { quitting_ = true; }
  void Register(const std::string& kind, Runner runner) { runners_[kind] = std::move(runner); }
  bool Knows(const std::string& kind) const { return runners_.count(kind) != 0; }

  void MessageBox(const std::string& text, const std::string& caption = {}) override;
  std::optional<std::string> ChooseSaveFile(const FileChoice& choice) override;
  std::optional<std::string> ChooseOpenFile(const FileChoice& choice) override;
  bool RunModal(FormModel& form) override;

  // "Text files (*.txt)|*.txt|All Files (*.*)|*.*||" as a Qt name filter list.
  static QStringList NameFilters(const std::string& filter);

 private:
  std::optional<std::string> ChooseFile(const FileChoice& choice, bool save);
  QPointer<QWidget> parent_;
  bool quitting_ = false;
  std::map<std::string, Runner> runners_;
};

}  // namespace koru::app
