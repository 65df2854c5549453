/*
 * Builds the Send Order dialog at fixed positions and keeps its widgets as a view of a
 * CEnvoiCommande form. Each user action goes through Event: the widget state is copied into the
 * form, the form's handler runs, and the widgets are refreshed from the form. The form therefore
 * decides texts, list items, selections, visibility and which bits are enabled. Send copies the
 * widgets in, calls OnSend and accepts the dialog. An event filter reports to the form when the
 * value entry loses focus.
 */
#include "send_order_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "console_view.h"
#include "qt_text.h"
#include "send_order.h"

namespace koru::app {

namespace {

namespace ids = send_order_ids;

// Template positions are in dialog units; these factors give the window its pixel size.
QRect Dlu(int x, int y, int w, int h) {
  // Integer scaling: Dlu(0, 0, 222, 108) gives 388 by 216 pixels (222 * 7 / 4 = 388).
  return QRect(x * 7 / 4, y * 2, w * 7 / 4, h * 2);
}

template <class W>
W* Named(W* widget, int id) {
  // Object names follow the pattern "id<number>", so each widget can be found by its template id.
  widget->setObjectName(QStringLiteral("id%1").arg(id));
  return widget;
}

void SetText(QLineEdit* edit, const std::string& text) {
  const QString q = FromCp1252(text);
  // Setting the text only when it differs matters because setText moves the cursor to the end and
  // clears undo history, which would disturb typing on every refresh.
  if (edit->text() != q) edit->setText(q);
}

void SetItems(QComboBox* combo, const std::vector<std::string>& items, int selection) {
  QStringList list;
  for (const std::string& s : items) list << FromCp1252(s);
  QStringList current;
  for (int i = 0; i < combo->count(); ++i) current << combo->itemText(i);
  // The items are rebuilt only when the list changed, because clearing the combo also clears its
  // current item.
  if (current != list) {
    combo->clear();
    combo->addItems(list);
  }
  // A selection past the end gives -1, no current item; with 3 items, selection 3 shows nothing.
  combo->setCurrentIndex(selection < combo->count() ? selection : -1);
}

}  // namespace

SendOrderDialog::SendOrderDialog(CEnvoiCommande& form, QWidget* parent) : QDialog(parent), form_(form) {
  setWindowTitle(QStringLiteral("Send Order"));
  setFixedSize(Dlu(0, 0, 222, 108).size());

  auto label = [this](const char* text, int x, int y, int w, int h) {
    auto* l = new QLabel(QString::fromLatin1(text), this);
    l->setGeometry(Dlu(x, y, w, h));
    return l;
  };
  const QFont orderFont = ConsoleView::ConsoleFont();
  auto field = [&](int id, bool readOnly, int x, int y, int w, int h) {
    auto* e = Named(new QLineEdit(this), id);
    e->setGeometry(Dlu(x, y, w, h));
    e->setAlignment(Qt::AlignCenter);
    e->setFont(orderFont);
    e->setReadOnly(readOnly);
    e->setTextMargins(0, 0, 0, 0);
    return e;
  };
  auto check = [this](int id, const char* text, int x, int y, int w, int h) {
    auto* c = Named(new QCheckBox(QString::fromLatin1(text), this), id);
    c->setGeometry(Dlu(x, y, w, h));
    return c;
  };
  auto combo = [this](int id, int x, int y, int w) {
    auto* c = Named(new QComboBox(this), id);
    c->setGeometry(Dlu(x, y, w, 14));
    return c;
  };

  label("Order:", 8, 8, 56, 14);
  // shortClosing_ takes the same x position as identifier_; which of them shows comes from the
  // form's flags in FromForm.
  opening_ = field(ids::kOpening, true, 72, 8, 12, 14);
  code_ = field(ids::kCode, false, 84, 8, 20, 12);
  value_ = field(ids::kValue, false, 104, 8, 20, 12);
  identifier_ = field(ids::kIdentifier, false, 124, 8, 20, 12);
  shortClosing_ = field(ids::kShortClosing, true, 124, 8, 12, 14);
  closing_ = field(ids::kClosing, true, 144, 8, 12, 14);
  send_ = Named(new QPushButton(QStringLiteral("Send"), this), ids::kSend);
  send_->setGeometry(Dlu(164, 8, 50, 14));
  // Enter must not send an order by accident: no button is pressed by it.
  send_->setAutoDefault(false);
  shortFormat_ = check(ids::kShortFormat, "Short Format (KVR)", 72, 28, 78, 10);
  label("Redar Type:", 8, 44, 56, 14);
  readerType_ = combo(ids::kReaderType, 72, 44, 140);
  label("Parameter:", 8, 60, 56, 14);
  parameter_ = combo(ids::kParameter, 72, 60, 140);
  parameter_->setMaxVisibleItems(20);
  valueLabel_ = Named(new QLabel(this), ids::kValueLabel);
  valueLabel_->setGeometry(Dlu(8, 76, 56, 14));
  valueList_ = combo(ids::kValueList, 72, 76, 140);
  valueEntry_ = Named(new QLineEdit(this), ids::kValueEntry);
  valueEntry_->setGeometry(Dlu(72, 76, 20, 12));
  valueEntry_->setAlignment(Qt::AlignCenter);
  // The filter passes the entry's focus loss to the form.
  valueEntry_->installEventFilter(this);
  // Left to right: bit 7 down to bit 0, spaced for the size of a check box indicator.
  for (int bit = 0; bit < 8; ++bit) {
    bits_[bit] = check(ids::kBits[bit], "", 72, 81, 8, 10);
    // Bit 7 sits at x 126 and bit 0 at x 252, 18 pixels apart.
    bits_[bit]->move(Dlu(72, 81, 0, 0).x() + 18 * (7 - bit), bits_[bit]->y());
    bits_[bit]->resize(18, bits_[bit]->height());
  }
  read_ = check(ids::kRead, "Read", 72, 92, 33, 10);

  // activated, clicked and textEdited fire only on user action, never on the programmatic changes
  // FromForm makes, so a refresh does not call back into the form.
  connect(readerType_, &QComboBox::activated, this, [this](int i) { Event([&] { form_.OnReaderTypeSelected(i); }); });
  connect(parameter_, &QComboBox::activated, this, [this](int i) { Event([&] { form_.OnParameterSelected(i); }); });
  connect(valueList_, &QComboBox::activated, this, [this](int i) { Event([&] { form_.OnValueSelected(i); }); });
  connect(read_, &QCheckBox::clicked, this, [this](bool on) { Event([&] { form_.OnReadClicked(on); }); });
  connect(shortFormat_, &QCheckBox::clicked, this, [this](bool on) { Event([&] { form_.OnShortFormatClicked(on); }); });
  connect(valueEntry_, &QLineEdit::textEdited, this, [this](const QString& text) {
    Event([&] { form_.OnValueEntryChanged(ToCp1252(text)); });
  });
  for (int bit = 0; bit < 8; ++bit)
    connect(bits_[bit], &QCheckBox::clicked, this, [this, bit](bool on) { Event([&] { form_.OnBitClicked(bit, on); }); });
  connect(send_, &QPushButton::clicked, this, [this] {
    // Send skips Event. The widgets are copied into the form before OnSend, and no refresh follows
    // because the dialog is accepted.
    ToForm();
    form_.OnSend();
    accept();
  });
  FromForm();
}

// Removing the filter keeps events sent to the entry while the children are destroyed from
// reaching eventFilter on a partly destroyed dialog.
SendOrderDialog::~SendOrderDialog() { valueEntry_->removeEventFilter(this); }

bool SendOrderDialog::eventFilter(QObject* watched, QEvent* event) {
  // isVisible keeps focus changes made while the dialog is hidden, as when it closes, from calling
  // the form.
  if (watched == valueEntry_ && event->type() == QEvent::FocusOut && isVisible())
    Event([&] { form_.OnValueEntryFocusLost(); });
  // The event is never consumed here, so the entry still handles its own focus loss.
  return QDialog::eventFilter(watched, event);
}

// Copies every field, read-only ones and current indexes included, so a handler sees the dialog
// exactly as shown.
void SendOrderDialog::ToForm() {
  form_.openingText = ToCp1252(opening_->text());
  form_.closingText = ToCp1252(closing_->text());
  form_.shortClosingText = ToCp1252(shortClosing_->text());
  form_.codeField = ToCp1252(code_->text());
  form_.valueField = ToCp1252(value_->text());
  form_.identifierField = ToCp1252(identifier_->text());
  form_.valueEntryText = ToCp1252(valueEntry_->text());
  form_.read = read_->isChecked();
  form_.shortFormat = shortFormat_->isChecked();
  for (int bit = 0; bit < 8; ++bit) form_.bits[bit] = bits_[bit]->isChecked();
  form_.readerTypeSelection = readerType_->currentIndex();
  form_.parameterSelection = parameter_->currentIndex();
  form_.valueSelection = valueList_->currentIndex();
}

void SendOrderDialog::FromForm() {
  SetText(opening_, form_.openingText);
  SetText(closing_, form_.closingText);
  SetText(shortClosing_, form_.shortClosingText);
  SetText(code_, form_.codeField);
  SetText(value_, form_.valueField);
  SetText(identifier_, form_.identifierField);
  SetText(valueEntry_, form_.valueEntryText);
  valueLabel_->setText(FromCp1252(form_.valueLabel));
  read_->setChecked(form_.read);
  shortFormat_->setChecked(form_.shortFormat);
  SetItems(readerType_, form_.readerTypes, form_.readerTypeSelection);
  SetItems(parameter_, form_.parameters, form_.parameterSelection);
  SetItems(valueList_, form_.values, form_.valueSelection);

  shortFormat_->setVisible(form_.shortFormatShown);
  identifier_->setVisible(form_.identifierShown);
  closing_->setVisible(form_.closingShown);
  shortClosing_->setVisible(form_.shortClosingShown);
  valueList_->setVisible(form_.valueListShown);
  valueEntry_->setVisible(form_.valueEntryShown);
  // Visibility is shared by all eight bits; checked state, enabled state and tooltip are set per
  // bit.
  for (int bit = 0; bit < 8; ++bit) {
    bits_[bit]->setChecked(form_.bits[bit]);
    bits_[bit]->setVisible(form_.bitsShown);
    bits_[bit]->setEnabled(form_.bitEnabled[bit]);
    bits_[bit]->setToolTip(FromCp1252(form_.bitTooltips[bit]));
  }
}

}  // namespace koru::app
