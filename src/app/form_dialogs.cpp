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
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
  return edit;
}

namespace {

void SetText(QLineEdit* edit, const std::string& text) {
  const QString q = FromCp1252(text);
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
  if (auto* edit = id ? dialog->findChild<QLineEdit*>(QStringLiteral("id%1").arg(id)) : nullptr) {
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
  }
}

void Finish(QDialog* dialog, QLayout* layout) {
  layout->setSizeConstraint(QLayout::SetFixedSize);
  dialog->setLayout(layout);
}

}  // namespace

// ---- periodic sending

ConfigEnvPerDialog::ConfigEnvPerDialog(CConfigEnvPer& form, QWidget* parent)
    : QDialog(parent),
      form_(form),
      data_(form.data),
      period_(form.periodText),
      delay_(form.delayText),
      binary_(form.binary) {
  setWindowTitle(FromCp1252(form.title));
  dataEdit_ = Named(new QLineEdit(this), 1030);
  dataEdit_->setMaxLength(kLongTextLength);
  periodEdit_ = Named(DigitsEdit(this), 1031);
  delayEdit_ = Named(DigitsEdit(this), 1032);
  binaryBox_ = Check("Binary", 1029, this);
  auto* fields = new QFormLayout;
  fields->addRow(QStringLiteral("Data"), dataEdit_);
  fields->addRow(QStringLiteral("Period (ms)"), periodEdit_);
  auto* delayRow = new QHBoxLayout;
  delayRow->addWidget(delayEdit_);
  delayRow->addWidget(new QLabel(QStringLiteral("*(delay before first sending)"), this));
  fields->addRow(QStringLiteral("Delay (ms)"), delayRow);
  fields->addRow(QString(), binaryBox_);
  QDialogButtonBox* buttons = OkCancelButtons(this);
  auto* layout = new QVBoxLayout;
  layout->addLayout(fields);
  layout->addWidget(buttons);
  Finish(this, layout);
  dataEdit_->setMinimumWidth(260);

  connect(binaryBox_, &QCheckBox::clicked, this, [this] {
    ToForm();
    form_.OnBinaryClicked();
    FromForm();
  });
  connect(findChild<QPushButton*>(QStringLiteral("id1")), &QPushButton::clicked, this, [this] {
    ToForm();
    const bool ok = form_.OnOk();
    FromForm();
    if (ok) accept();
    else FocusRefused(this, form_.errorControl);
  });
  FromForm();
}

void ConfigEnvPerDialog::ToForm() {
  form_.data = ToCp1252(dataEdit_->text());
  form_.periodText = ToCp1252(periodEdit_->text());
  form_.delayText = ToCp1252(delayEdit_->text());
  form_.binary = binaryBox_->isChecked() ? 1 : 0;
}

void ConfigEnvPerDialog::FromForm() {
  SetText(dataEdit_, form_.data);
  SetText(periodEdit_, form_.periodText);
  SetText(delayEdit_, form_.delayText);
  binaryBox_->setChecked(form_.binary == 1);
}

void ConfigEnvPerDialog::done(int result) {
  if (result != Accepted) {
    form_.data = data_;
    form_.periodText = period_;
    form_.delayText = delay_;
    form_.binary = binary_;
  }
  QDialog::done(result);
}

// ---- automatic response

ConfigRepAutoDialog::ConfigRepAutoDialog(CConfigRepAuto& form, QWidget* parent)
    : QDialog(parent),
      form_(form),
      pattern_(form.pattern),
      response_(form.response),
      delay_(form.delayText),
      binary_(form.binary) {
  setWindowTitle(FromCp1252(form.title));
  patternEdit_ = Named(new QLineEdit(this), 1035);
  patternEdit_->setMaxLength(kLongTextLength);
  responseEdit_ = Named(new QLineEdit(this), 1037);
  responseEdit_->setMaxLength(kLongTextLength);
  delayEdit_ = Named(DigitsEdit(this), 1036);
  binaryBox_ = Check("Binary", 1034, this);
  auto* fields = new QFormLayout;
  fields->addRow(QStringLiteral("Data"), patternEdit_);
  fields->addRow(QStringLiteral("Response"), responseEdit_);
  fields->addRow(QStringLiteral("Delay (ms)"), delayEdit_);
  fields->addRow(QString(), binaryBox_);
  QDialogButtonBox* buttons = OkCancelButtons(this);
  auto* layout = new QVBoxLayout;
  layout->addLayout(fields);
  layout->addWidget(buttons);
  Finish(this, layout);
  patternEdit_->setMinimumWidth(260);

  connect(binaryBox_, &QCheckBox::clicked, this, [this] {
    ToForm();
    form_.OnBinaryClicked();
    FromForm();
  });
  connect(findChild<QPushButton*>(QStringLiteral("id1")), &QPushButton::clicked, this, [this] {
    ToForm();
    const bool ok = form_.OnOk();
    FromForm();
    if (ok) accept();
    else FocusRefused(this, form_.errorControl);
  });
  FromForm();
}

void ConfigRepAutoDialog::ToForm() {
  form_.pattern = ToCp1252(patternEdit_->text());
  form_.response = ToCp1252(responseEdit_->text());
  form_.delayText = ToCp1252(delayEdit_->text());
  form_.binary = binaryBox_->isChecked() ? 1 : 0;
}

void ConfigRepAutoDialog::FromForm() {
  SetText(patternEdit_, form_.pattern);
  SetText(responseEdit_, form_.response);
  SetText(delayEdit_, form_.delayText);
  binaryBox_->setChecked(form_.binary == 1);
}

void ConfigRepAutoDialog::done(int result) {
  if (result != Accepted) {
    form_.pattern = pattern_;
    form_.response = response_;
    form_.delayText = delay_;
    form_.binary = binary_;
  }
  QDialog::done(result);
}

// ---- reception test

TestReceptionDialog::TestReceptionDialog(CTestReception& form, QWidget* parent)
    : QDialog(parent), form_(form), data_(form.data), binary_(form.binary) {
  setWindowTitle(QStringLiteral("KORU - Reception Test"));
  dataEdit_ = Named(new QLineEdit(this), 1052);
  dataEdit_->setMaxLength(kLongTextLength);
  binaryBox_ = Check("Binary", 1053, this);
  auto* fields = new QFormLayout;
  fields->addRow(QStringLiteral("Data"), dataEdit_);
  fields->addRow(QString(), binaryBox_);
  QDialogButtonBox* buttons = OkCancelButtons(this);
  auto* layout = new QVBoxLayout;
  layout->addLayout(fields);
  layout->addWidget(buttons);
  Finish(this, layout);
  dataEdit_->setMinimumWidth(320);

  connect(binaryBox_, &QCheckBox::clicked, this, [this] {
    ToForm();
    form_.OnBinaryClicked();
    FromForm();
  });
  connect(findChild<QPushButton*>(QStringLiteral("id1")), &QPushButton::clicked, this, [this] {
    ToForm();
    const bool ok = form_.OnOk();
    FromForm();
    if (ok) accept();
  });
  FromForm();
}

void TestReceptionDialog::ToForm() {
  form_.data = ToCp1252(dataEdit_->text());
  form_.binary = binaryBox_->isChecked() ? 1 : 0;
}

void TestReceptionDialog::FromForm() {
  SetText(dataEdit_, form_.data);
  binaryBox_->setChecked(form_.binary == 1);
}

void TestReceptionDialog::done(int result) {
  if (result != Accepted) {
    form_.data = data_;
    form_.binary = binary_;
  }
  QDialog::done(result);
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
  Finish(this, layout);

  connect(findChild<QPushButton*>(QStringLiteral("id1")), &QPushButton::clicked, this, [this] {
    form_.factorText = ToCp1252(factorEdit_->text());
    form_.Normalise();
    SetText(factorEdit_, form_.factorText);
    accept();
  });
  form_.Normalise();
  SetText(factorEdit_, form_.factorText);
}

void SpecificConfigDialog::done(int result) {
  if (result != Accepted) form_.factorText = factor_;
  QDialog::done(result);
}

}  // namespace koru::app
