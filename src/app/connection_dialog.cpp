/*
 * Shows a CConfigConnexion form as a Qt dialog and keeps the two in step. Each widget is named
 * "id" plus its form control number, which FromForm and OnOk use to find widgets by number for
 * enabling and for focus on an error. Radio and list choices reach the form at once through Event,
 * while typed text is copied in by ToForm only when OK is pressed. FromForm writes the form back
 * into the widgets after each change. A copy of the form taken at construction is restored
 * whenever the dialog ends without being accepted.
 */
#include "connection_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QIntValidator>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "form_dialogs.h"
#include "ip_address.h"
#include "qt_text.h"

namespace koru::app {

QValidator::State Ipv4Validator::validate(QString& input, int&) const {
  const QStringList parts = input.split(QLatin1Char('.'));
  if (parts.size() > 4) return Invalid;
  bool complete = parts.size() == 4;
  for (const QString& part : parts) {
    if (part.size() > 3) return Invalid;
    for (QChar c : part)
      if (!c.isDigit() || c.unicode() > '9') return Invalid;
    if (part.isEmpty()) complete = false;
    else if (part.toInt() > 255) return Invalid;
  }
  return complete ? Acceptable : Intermediate;
}

std::optional<uint32_t> Ipv4Validator::Value(const QString& text) {
  QString copy = text;
  int pos = 0;
  if (Ipv4Validator().validate(copy, pos) == Invalid) return std::nullopt;
  const QStringList parts = text.split(QLatin1Char('.'));
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | uint32_t(i < parts.size() ? parts[i].toUInt() : 0u);
  return value;
}

namespace {

// The "id<n>" object name is what FromForm and OnOk look up with findChild.
template <class W>
W* Named(W* widget, int id) {
  widget->setObjectName(QStringLiteral("id%1").arg(id));
  return widget;
}

template <class Texts>
QComboBox* List(int id, const Texts& texts, QWidget* parent) {
  auto* combo = Named(new QComboBox(parent), id);
  for (const char* t : texts) combo->addItem(QString::fromLatin1(t));
  return combo;
}

}  // namespace

ConnectionDialog::ConnectionDialog(CConfigConnexion& form, Dialogs& dialogs, QWidget* parent)
    : QDialog(parent), form_(form), saved_(form), dialogs_(dialogs) {
  setWindowTitle(QStringLiteral("Connection Configuration"));

  auto* type = new QGroupBox(QStringLiteral("Connection Type"), this);
  serial_ = Named(new QRadioButton(QStringLiteral("Serial"), type), CConfigConnexion::kSerialRadio);
  ip_ = Named(new QRadioButton(QStringLiteral("IP"), type), CConfigConnexion::kIpRadio);
  auto* typeRow = new QHBoxLayout(type);
  typeRow->addWidget(serial_);
  typeRow->addWidget(ip_);
  typeRow->addStretch();

  // Any path may be typed: a pseudo-terminal, a stable /dev/serial/by-id name.
  port_ = Named(new QComboBox(this), CConfigConnexion::kPortList);
  port_->setEditable(true);
  port_->setInsertPolicy(QComboBox::NoInsert);
  port_->setMinimumWidth(260);
  speed_ = List(CConfigConnexion::kSpeedList, CConfigConnexion::kSpeedTexts, this);
  speed_->setEditable(true);
  speed_->setInsertPolicy(QComboBox::NoInsert);
  // The speed may be typed as well as picked, but only whole numbers from 1 to kMaxSpeed get
  // through.
  speed_->setValidator(new QIntValidator(1, int(CConfigConnexion::kMaxSpeed), speed_));
  parity_ = List(CConfigConnexion::kParityList, CConfigConnexion::kParityTexts, this);
  stopBits_ = List(CConfigConnexion::kStopBitsList, CConfigConnexion::kStopBitsTexts, this);
  control_ = List(CConfigConnexion::kControlList, CConfigConnexion::kControlTexts, this);
  setRts_ = Named(new QCheckBox(QStringLiteral("Set RTS"), this), CConfigConnexion::kSetRts);
  setDtr_ = Named(new QCheckBox(QStringLiteral("Set DTR"), this), CConfigConnexion::kSetDtr);
  reconnect_ = Named(new QCheckBox(QStringLiteral("Reconnect automatically"), this),
                     CConfigConnexion::kReconnect);
  lineEnd_ = List(CConfigConnexion::kLineEndList, CConfigConnexion::kLineEndTexts, this);
  lineEnd_->setToolTip(QStringLiteral("Added to every ASCII order: send fields, periodic sending, "
                                      "automatic responses, script A lines"));
  readLength_ = Named(new QLineEdit(this), CConfigConnexion::kReadLengthEdit);
  ipAddress_ = Named(new QLineEdit(this), CConfigConnexion::kIpAddress);
  ipAddress_->setValidator(new Ipv4Validator(ipAddress_));
  ipAddress_->setPlaceholderText(QStringLiteral("0.0.0.0"));
  ipPort_ = Named(DigitsEdit(this), CConfigConnexion::kIpPortEdit);

  auto* serialFields = new QFormLayout;
  serialFields->addRow(QStringLiteral("Port:"), port_);
  serialFields->addRow(QStringLiteral("Speed:"), speed_);
  serialFields->addRow(QStringLiteral("Parity:"), parity_);
  serialFields->addRow(QStringLiteral("Stop bits:"), stopBits_);
  serialFields->addRow(QStringLiteral("Control:"), control_);
  auto* lines = new QHBoxLayout;
  lines->addWidget(setRts_);
  lines->addWidget(setDtr_);
  serialFields->addRow(QString(), lines);
  serialFields->addRow(QStringLiteral("Rec. Buffer Length:"), readLength_);
  auto* ipFields = new QFormLayout;
  ipFields->addRow(QStringLiteral("IP Address:"), ipAddress_);
  ipFields->addRow(QStringLiteral("IP Port:"), ipPort_);

  QDialogButtonBox* buttons = OkCancelButtons(this);
  auto* layout = new QVBoxLayout;
  layout->addWidget(type);
  layout->addLayout(serialFields);
  layout->addLayout(ipFields);
  auto* orderFields = new QFormLayout;
  orderFields->addRow(QStringLiteral("ASCII line end:"), lineEnd_);
  layout->addLayout(orderFields);
  layout->addWidget(reconnect_);
  layout->addWidget(buttons);
  // The dialog takes the layout's size and cannot be resized.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  setLayout(layout);

  // Each choice goes to the form at once, so the form can update the enabling and other fields
  // while the dialog is open; these changes are undone by done when the dialog is cancelled.
  connect(serial_, &QRadioButton::clicked, this, [this] { Event([&] { form_.OnRadio(0); }); });
  connect(ip_, &QRadioButton::clicked, this, [this] { Event([&] { form_.OnRadio(1); }); });
  connect(port_, &QComboBox::activated, this, [this](int i) { Event([&] { form_.OnPortSelected(i); }); });
  connect(speed_, &QComboBox::activated, this, [this](int i) { Event([&] { form_.OnSpeedSelected(i); }); });
  connect(parity_, &QComboBox::activated, this, [this](int i) { Event([&] { form_.OnParitySelected(i); }); });
  connect(stopBits_, &QComboBox::activated, this, [this](int i) { Event([&] { form_.OnStopBitsSelected(i); }); });
  connect(control_, &QComboBox::activated, this, [this](int i) { Event([&] { form_.OnControlSelected(i); }); });
  connect(lineEnd_, &QComboBox::activated, this, [this](int i) { Event([&] { form_.OnLineEndSelected(i); }); });
  // textEdited fires only for the user's typing, not for setText in FromForm, so writing the
  // address back never loops. Text that is still Intermediate is passed on too: typing "10.1" sets
  // the form to 10.1.0.0.
  connect(ipAddress_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (auto value = Ipv4Validator::Value(text)) Event([&] { form_.OnIpAddressChanged(*value); });
  });
  // The OK button is found by the name "id1"; OnOk decides whether the dialog closes.
  connect(findChild<QPushButton*>(QStringLiteral("id1")), &QPushButton::clicked, this, [this] { OnOk(); });
  FromForm();
  // Needed once even after FromForm: with an empty field Value("") is 0, so when the form's
  // address is 0 FromForm leaves the field empty and this line fills it in.
  ipAddress_->setText(QString::fromStdString(FormatIpAddressText(form_.ipAddress)));
}

// Port and speed go through the form's edit handlers so the form reads the typed text itself; the
// other text fields are stored raw and are checked by OnOk.
void ConnectionDialog::ToForm() {
  form_.connectionType = ip_->isChecked() ? 1 : 0;
  form_.setRts = setRts_->isChecked();
  form_.setDtr = setDtr_->isChecked();
  form_.reconnect = reconnect_->isChecked();
  form_.OnPortEdited(ToCp1252(port_->currentText()));
  form_.OnSpeedEdited(ToCp1252(speed_->currentText()));
  form_.readLengthText = ToCp1252(readLength_->text());
  form_.ipPortText = ToCp1252(ipPort_->text());
}

void ConnectionDialog::FromForm() {
  serial_->setChecked(form_.connectionType != 1);
  ip_->setChecked(form_.connectionType == 1);
  QStringList ports;
  for (const std::string& p : form_.ports) ports << FromCp1252(p);
  QStringList shown;
  for (int i = 0; i < port_->count(); ++i) shown << port_->itemText(i);
  // The list is rebuilt only when it differs, so a refresh does not clear a path being typed in
  // the editable box.
  if (shown != ports) {
    port_->clear();
    port_->addItems(ports);
  }
  // Setting the index first and the edit text second lets a typed value that is not in the list,
  // such as a speed of 250000, stay shown.
  auto showCombo = [](QComboBox* combo, int index, const QString& text) {
    if (combo->currentIndex() != index) combo->setCurrentIndex(index);
    if (combo->currentText() != text) combo->setEditText(text);
  };
  showCombo(port_, form_.portIndex, FromCp1252(form_.portName));
  showCombo(speed_, form_.speedIndex, FromCp1252(form_.speedText));
  parity_->setCurrentIndex(form_.parityIndex);
  stopBits_->setCurrentIndex(form_.stopBitsIndex);
  control_->setCurrentIndex(form_.controlIndex);
  lineEnd_->setCurrentIndex(form_.lineEndIndex);
  setRts_->setChecked(form_.setRts);
  setDtr_->setChecked(form_.setDtr);
  reconnect_->setChecked(form_.reconnect);
  auto setText = [](QLineEdit* edit, const QString& text) {
    if (edit->text() != text) edit->setText(text);
  };
  setText(readLength_, FromCp1252(form_.readLengthText));
  setText(ipPort_, FromCp1252(form_.ipPortText));
  // The address is shown again only when it differs, so that typing is never reformatted.
  if (Ipv4Validator::Value(ipAddress_->text()) != std::optional<uint32_t>(form_.ipAddress))
    setText(ipAddress_, QString::fromStdString(FormatIpAddressText(form_.ipAddress)));

  // Every id in this list names a widget built in the constructor, so findChild never returns null
  // here. The type radios, the line end and the reconnect box are never disabled.
  for (int id : {CConfigConnexion::kPortList, CConfigConnexion::kSpeedList, CConfigConnexion::kParityList,
                 CConfigConnexion::kStopBitsList, CConfigConnexion::kControlList, CConfigConnexion::kSetRts,
                 CConfigConnexion::kSetDtr, CConfigConnexion::kReadLengthEdit, CConfigConnexion::kIpAddress,
                 CConfigConnexion::kIpPortEdit})
    findChild<QWidget*>(QStringLiteral("id%1").arg(id))->setEnabled(form_.IsEnabled(id));
}

// FromForm runs whether or not OK succeeds, so any value the form corrected is shown. On failure
// the control named by errorControl gets focus and, when it is a line edit, its whole text is
// selected for retyping; an id with no widget just skips this.
void ConnectionDialog::OnOk() {
  ToForm();
  const bool ok = form_.OnOk();
  FromForm();
  if (ok) {
    accept();
    return;
  }
  dialogs_.MessageBox(form_.errorText);
  if (auto* w = findChild<QWidget*>(QStringLiteral("id%1").arg(form_.errorControl))) {
    w->setFocus(Qt::OtherFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) edit->selectAll();
  }
}

// Cancel, Esc and closing the window all come here with a result other than Accepted and restore
// the copy taken at construction, undoing what the events had already written to the form.
void ConnectionDialog::done(int result) {
  if (result != Accepted) form_ = saved_;
  QDialog::done(result);
}

}  // namespace koru::app
