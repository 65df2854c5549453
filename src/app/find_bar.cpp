/*
 * A bar, hidden at first, that feeds a pattern and a case switch to the ConsoleView and shows the
 * console's match count. Typing or toggling the case re-sends the pattern and jumps to the first
 * match. The arrows, Enter and F3 step through matches, and Escape or the close button clear the
 * console's pattern. When the console emits FindResultsChanged, the bar redraws its count.
 */
#include "find_bar.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

#include "console_view.h"

namespace koru::app {

FindBar::FindBar(ConsoleView* console, QWidget* parent) : QWidget(parent), console_(console) {
  setObjectName(QStringLiteral("findBar"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(4);
  auto* label = new QLabel(QStringLiteral("Find:"), this);
  edit_ = new QLineEdit(this);
  edit_->setObjectName(QStringLiteral("findPattern"));
  edit_->setClearButtonEnabled(true);
  label->setBuddy(edit_);
  auto tool = [this](const QString& text, const QString& tip, const char* name) {
    auto* b = new QToolButton(this);
    b->setText(text);
    b->setToolTip(tip);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoRaise(true);
    return b;
  };
  previous_ = tool(QStringLiteral("\u25B2"), QStringLiteral("Previous Match (Shift+Enter, Shift+F3)"), "findPrevious");
  next_ = tool(QStringLiteral("\u25BC"), QStringLiteral("Next Match (Enter, F3)"), "findNext");
  matchCase_ = new QCheckBox(QStringLiteral("Match case"), this);
  matchCase_->setObjectName(QStringLiteral("findMatchCase"));
  count_ = new QLabel(this);
  count_->setObjectName(QStringLiteral("findCount"));
  close_ = tool(QStringLiteral("\u2715"), QStringLiteral("Close (Esc)"), "findClose");
  layout->addWidget(label);
  layout->addWidget(edit_, 1);
  layout->addWidget(previous_);
  layout->addWidget(next_);
  layout->addWidget(matchCase_);
  layout->addWidget(count_);
  layout->addWidget(close_);
  setAutoFillBackground(true);

  // Both the text and the case switch go through PatternChanged, so either change resets the
  // console's pattern and search.
  connect(edit_, &QLineEdit::textChanged, this, &FindBar::PatternChanged);
  connect(matchCase_, &QCheckBox::toggled, this, &FindBar::PatternChanged);
  connect(previous_, &QToolButton::clicked, this, &FindBar::Previous);
  connect(next_, &QToolButton::clicked, this, &FindBar::Next);
  connect(close_, &QToolButton::clicked, this, &FindBar::Close);
  connect(console_, &ConsoleView::FindResultsChanged, this, &FindBar::ShowCount);
  // The filter on the edit takes Enter and Escape before the line edit handles them.
  edit_->installEventFilter(this);
  hide();
}

void FindBar::Open() {
  // Only a bar that was hidden re-sends its pattern and emits the signal. Opening a bar that is
  // already open just refocuses it and selects the text.
  const bool wasHidden = isHidden();
  show();
  edit_->setFocus(Qt::ShortcutFocusReason);
  edit_->selectAll();
  if (wasHidden) {
    PatternChanged();
    emit OpenedOrClosed();
  }
}

void FindBar::Close() {
  if (isHidden()) return;
  hide();
  // An empty pattern removes the console's highlights, while the edit keeps its text for the next
  // Open.
  console_->SetFindPattern(QString());
  console_->setFocus(Qt::OtherFocusReason);
  emit OpenedOrClosed();
}

// With the bar closed, F3 opens it, which finds the pattern again from the top row.
void FindBar::Next() {
  if (isHidden()) return Open();
  console_->FindNext();
}

void FindBar::Previous() {
  if (isHidden()) return Open();
  console_->FindPrevious();
}

void FindBar::PatternChanged() {
  console_->SetFindPattern(edit_->text(), matchCase_->isChecked());
  // As the operator types, the first match from the top row on comes into view.
  console_->FindNext();
  ShowCount();
}

void FindBar::ShowCount() {
  if (edit_->text().isEmpty()) {
    count_->clear();
    return;
  }
  // With 7 matches and current 3 the label reads "3 of 7". With no current match (index 0 or less)
  // it reads "7 matches", or "1 match" when there is only one.
  const int64_t total = console_->MatchCount();
  const int64_t current = console_->CurrentMatchIndex();
  if (total == 0)
    count_->setText(QStringLiteral("No matches"));
  else if (current > 0)
    count_->setText(QStringLiteral("%1 of %2").arg(current).arg(total));
  else
    count_->setText(total == 1 ? QStringLiteral("1 match") : QStringLiteral("%1 matches").arg(total));
}

bool FindBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      // Shift+Enter steps back and plain Enter steps forward. Returning true consumes the key.
      if (key->modifiers() & Qt::ShiftModifier) Previous(); else Next();
      return true;
    }
    if (key->key() == Qt::Key_Escape) {
      Close();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace koru::app
