#pragma once
// The find bar over the console: a pattern, next and previous, a case switch and the count of
// matches. It drives the console view's own find, which follows appends and trims.
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace koru::app {

class ConsoleView;

class FindBar : public QWidget {
  Q_OBJECT

 public:
  explicit FindBar(ConsoleView* console, QWidget* parent = nullptr);

  // Shows the bar with the pattern selected for typing over, and finds it again.
  void Open();
  // Hides the bar, forgets the highlights and gives the focus back to the console.
  void Close();
  void Next();
  void Previous();

  QLineEdit* PatternEdit() const { return edit_; }
  QCheckBox* MatchCase() const { return matchCase_; }
  QLabel* CountLabel() const { return count_; }

 signals:
  void OpenedOrClosed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void PatternChanged();
  void ShowCount();

  ConsoleView* console_;
  QLineEdit* edit_;
  QToolButton* previous_;
  QToolButton* next_;
  QCheckBox* matchCase_;
  QLabel* count_;
  QToolButton* close_;
};

}  // namespace koru::app
