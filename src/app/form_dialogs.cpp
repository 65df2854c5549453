/*
 * Builds the Qt dialogs that edit the logic's form objects, naming widgets "id<n>" so helpers can
 * find them again. BoundFormDialog keeps a list of edits bound to string fields plus one Binary
 * box bound to an int. Around each form handler it copies widgets into the fields (ToForm) and
 * then the fields back into the widgets (FromForm). On any close but OK it restores the values
 * captured when each field was bound. Subclass constructors call Bind and BindBinary, then Finish.
 * SpecificConfigDialog does the same by hand for its one factor field.
 */
#include "form_dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "config_forms.h"
#include "qt_text.h"
#include "reception_test.h"
#include "specific_config.h"

namespace koru::app {

// OK gets no connection here: each dialog finds it by the object name "id1" and accepts only after
// its own checks.
QDialogButtonBox* OkCancelButtons(QDialog* dialog, const char* cancelText) {
  auto* box = new QDialogButtonBox(dialog);
  QPushButton* ok = box->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  QPushButton* cancel = box->addButton(QString::fromLatin1(cancelText), QDialogButtonBox::RejectRole);
  ok->setObjectName(QStringLiteral("id1"));
  cancel->setObjectName(QStringLiteral("id2"));
  ok->setDefault(true);
  // OK runs the dialog's checks first; Cancel closes at once.
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  return box;
}

QLineEdit* DigitsEdit(QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  // The pattern allows an empty text, so a digits edit may still be left blank.
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
  return edit;
}

namespace {

void SetText(QLineEdit* edit, const std::string& text) {
  const QString q = FromCp1252(text);
  // Skipping an equal text keeps the edit's cursor and undo history across FromForm round trips.
  if (edit->text() != q) edit->setText(q);
}

QCheckBox* Check(const char* text, int id, QWidget* parent) {
  auto* box = new QCheckBox(QString::fromLatin1(text), parent);
  box->setObjectName(QStringLiteral("id%1").arg(id));
  return box;
}

template <class E>
E* Named(E* widget, int id) {
  widget->setObjectName(QStringLiteral("id%1").arg(id));
  return widget;
}

// The field a form refused takes the focus, its text selected, as in the connection dialog.
void FocusRefused(QDialog* dialog, int id) {
  // An id of 0 names no field. Otherwise the edit is found by its "id<n>" name, and an id with no
  // such edit is ignored.
  if (auto* edit = id ? dialog->findChild<QLineEdit*>(QStringLiteral("id%1").arg(id)) : nullptr) {
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
  }
}

void SetFixedLayout(QDialog* dialog, QLayout* layout) {
  layout->setSizeConstraint(QLayout::SetFixedSize);
  dialog->setLayout(layout);
}

}  // namespace

// ---- dialogs bound to a form with a "Binary" box

QLineEdit* BoundFormDialog::Bind(QLineEdit* edit, std::string& field) {
  // The field's value at binding time is kept in opened, for done to put back.
  edits_.push_back({edit, &field, field});
  return edit;
}

void BoundFormDialog::BindBinary(int id, int& field) {
  // BindBinary must come before Finish, ToForm, FromForm and done, all of which use binaryBox_ and
  // binary_.
  binaryBox_ = Check("Binary", id, this);
  binary_ = &field;
  openedBinary_ = field;
}

void BoundFormDialog::Finish(QFormLayout* fields, std::function<void()> onBinaryClicked,
                             std::function<bool()> onOk, const int* errorControl) {
  fields->addRow(QString(), binaryBox_);
  QDialogButtonBox* buttons = OkCancelButtons(this);
  auto* layout = new QVBoxLayout;
  layout->addLayout(fields);
  layout->addWidget(buttons);
  SetFixedLayout(this, layout);

  connect(binaryBox_, &QCheckBox::clicked, this, [this, onBinaryClicked] {
    // The form's handler sees the widgets' current values and may rewrite fields, and FromForm
    // then shows the rewritten values.
    ToForm();
    onBinaryClicked();
    FromForm();
  });
  // Found by the name OkCancelButtons gave it.
  connect(findChild<QPushButton*>(QStringLiteral("id1")), &QPushButton::clicked, this,
          [this, onOk, errorControl] {
            ToForm();
            const bool ok = onOk();
            FromForm();
            // errorControl is read only after onOk has run, so the field the handler just refused
            // is the one that takes the focus. A refused OK leaves the dialog open, with the
            // handler's values shown.
            if (ok) accept();
            else if (errorControl) FocusRefused(this, *errorControl);
          });
  // The widgets start out showing the form's values.
  FromForm();
}

void BoundFormDialog::ToForm() {
  for (const BoundEdit& e : edits_) *e.field = ToCp1252(e.edit->text());
  *binary_ = binaryBox_->isChecked() ? 1 : 0;
}

void BoundFormDialog::FromForm() {
  for (const BoundEdit& e : edits_) SetText(e.edit, *e.field);
  binaryBox_->setChecked(*binary_ == 1);
}

void BoundFormDialog::done(int result) {
  if (result != Accepted) {
    // Cancel, Escape and closing the window all arrive here with a result other than Accepted.
    // This undoes what ToForm wrote during a Binary click or a refused OK.
    for (const BoundEdit& e : edits_) *e.field = e.opened;
    *binary_ = openedBinary_;
  }
  QDialog::done(result);
}

// ---- periodic sending

ConfigEnvPerDialog::ConfigEnvPerDialog(CConfigEnvPer& form, QWidget* parent) : BoundFormDialog(parent) {
  setWindowTitle(FromCp1252(form.title));
  QLineEdit* dataEdit = Bind(Named(new QLineEdit(this), 1030), form.data);
  dataEdit->setMaxLength(kLongTextLength);
  QLineEdit* periodEdit = Bind(Named(DigitsEdit(this), 1031), form.periodText);
  QLineEdit* delayEdit = Bind(Named(DigitsEdit(this), 1032), form.delayText);
  BindBinary(1029, form.binary);
  auto* fields = new QFormLayout;
  fields->addRow(QStringLiteral("Data"), dataEdit);
  fields->addRow(QStringLiteral("Period (ms)"), periodEdit);
  auto* delayRow = new QHBoxLayout;
  delayRow->addWidget(delayEdit);
  delayRow->addWidget(new QLabel(QStringLiteral("*(delay before first sending)"), this));
  fields->addRow(QStringLiteral("Delay (ms)"), delayRow);
  Finish(fields, form, &form.errorControl);
  dataEdit->setMinimumWidth(260);
}

// ---- automatic response

ConfigRepAutoDialog::ConfigRepAutoDialog(CConfigRepAuto& form, QWidget* parent) : BoundFormDialog(parent) {
  setWindowTitle(FromCp1252(form.title));
  QLineEdit* patternEdit = Bind(Named(new QLineEdit(this), 1035), form.pattern);
  patternEdit->setMaxLength(kLongTextLength);
  QLineEdit* responseEdit = Bind(Named(new QLineEdit(this), 1037), form.response);
  responseEdit->setMaxLength(kLongTextLength);
  QLineEdit* delayEdit = Bind(Named(DigitsEdit(this), 1036), form.delayText);
  BindBinary(1034, form.binary);
  auto* fields = new QFormLayout;
  fields->addRow(QStringLiteral("Data"), patternEdit);
  fields->addRow(QStringLiteral("Response"), responseEdit);
  fields->addRow(QStringLiteral("Delay (ms)"), delayEdit);
  Finish(fields, form, &form.errorControl);
  patternEdit->setMinimumWidth(260);
}

// ---- reception test

TestReceptionDialog::TestReceptionDialog(CTestReception& form, QWidget* parent) : BoundFormDialog(parent) {
  setWindowTitle(QStringLiteral("KORU - Reception Test"));
  QLineEdit* dataEdit = Bind(Named(new QLineEdit(this), 1052), form.data);
  dataEdit->setMaxLength(kLongTextLength);
  BindBinary(1053, form.binary);
  auto* fields = new QFormLayout;
  fields->addRow(QStringLiteral("Data"), dataEdit);
  // The form names no refused field: the focus stays where it is.
  Finish(fields, form, nullptr);
  dataEdit->setMinimumWidth(320);
}

// ---- specific configuration

SpecificConfigDialog::SpecificConfigDialog(CKoruConfig& form, QWidget* parent)
    : QDialog(parent), form_(form), factor_(form.factorText) {
  setWindowTitle(QStringLiteral("KORU Specific Config"));
  auto* group = new QGroupBox(QStringLiteral("LUX Analysis"), this);
  factorEdit_ = Named(new QLineEdit(group), 1127);
  auto* row = new QHBoxLayout(group);
  row->addWidget(new QLabel(QStringLiteral("Compensation Factor (divider)"), group));
  row->addWidget(factorEdit_);
  QDialogButtonBox* buttons = OkCancelButtons(this, "Annuler");
  auto* layout = new QVBoxLayout;
  layout->addWidget(group);
  layout->addWidget(buttons);
  SetFixedLayout(this, layout);

  connect(findChild<QPushButton*>(QStringLiteral("id1")), &QPushButton::clicked, this, [this] {
    // OK always accepts. Normalise may change the typed factor, and the edit shows the normalised
    // text before the dialog closes.
    form_.factorText = ToCp1252(factorEdit_->text());
    form_.Normalise();
    SetText(factorEdit_, form_.factorText);
    accept();
  });
  // Normalised at once, so the edit opens with the normalised factor, while factor_ keeps the text
  // from before normalising.
  form_.Normalise();
  SetText(factorEdit_, form_.factorText);
}

void SpecificConfigDialog::done(int result) {
  // Any close but OK puts back the factor text captured before the constructor's Normalise.
  if (result != Accepted) form_.factorText = factor_;
  QDialog::done(result);
}

}  // namespace koru::app
