#pragma once
// "Connection Configuration" (template 132), bound to the CConfigConnexion form.
#include <QDialog>
#include <QValidator>

#include <cstdint>
#include <optional>

#include "config_connexion.h"
#include "ports.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;

namespace koru::app {

// Four decimal fields 0 to 255 separated by dots; blank or partial fields are accepted while
// typing, as in an address control.
class Ipv4Validator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int& pos) const override;
  // The value of the text, blank fields counting as 0; nothing for a text that is no address.
  static std::optional<uint32_t> Value(const QString& text);
};

class ConnectionDialog : public QDialog {
  Q_OBJECT

 public:
  // Refusals of OK are shown through dialogs.
  ConnectionDialog(CConfigConnexion& form, Dialogs& dialogs, QWidget* parent = nullptr);
  void done(int result) override;

 private:
  void ToForm();
  void FromForm();
  template <class F>
  void Event(F handler) {
    ToForm();
    handler();
    FromForm();
  }
  void OnOk();

  CConfigConnexion& form_;
  const CConfigConnexion saved_;
  Dialogs& dialogs_;
  QRadioButton *serial_, *ip_;
  QComboBox *port_, *speed_, *parity_, *stopBits_, *control_, *lineEnd_;
  QCheckBox *setRts_, *setDtr_, *reconnect_;
  QLineEdit *readLength_, *ipAddress_, *ipPort_;
};

}  // namespace koru::app
