#pragma once
// Qt dialogs bound to the form models of the logic. On each event a dialog copies its widgets
// into the form's fields, calls the form's handler, then copies the fields back into the
// widgets. Operator errors are the forms' own message boxes (through the Dialogs port).
#include <QDialog>

#include <string>

class QCheckBox;
class QDialogButtonBox;
class QLineEdit;
class QPushButton;

namespace koru {
class CConfigEnvPer;
class CConfigRepAuto;
class CTestReception;
class CKoruConfig;
}  // namespace koru

namespace koru::app {

// The buttons OK (1) and Cancel (2) with their object names "id1" and "id2".
QDialogButtonBox* OkCancelButtons(QDialog* dialog, const char* cancelText = "Cancel");
// An edit that accepts digits only.
QLineEdit* DigitsEdit(QWidget* parent);

// "Periodic Sending n Configuration" (template 130).
class ConfigEnvPerDialog : public QDialog {
  Q_OBJECT

 public:
  ConfigEnvPerDialog(CConfigEnvPer& form, QWidget* parent = nullptr);
  void done(int result) override;

 private:
  void ToForm();
  void FromForm();
  CConfigEnvPer& form_;
  std::string data_, period_, delay_;
  int binary_;
  QLineEdit *dataEdit_, *periodEdit_, *delayEdit_;
  QCheckBox* binaryBox_;
};

// "Automatic Response n Configuration" (template 131).
class ConfigRepAutoDialog : public QDialog {
  Q_OBJECT

 public:
  ConfigRepAutoDialog(CConfigRepAuto& form, QWidget* parent = nullptr);
  void done(int result) override;

 private:
  void ToForm();
  void FromForm();
  CConfigRepAuto& form_;
  std::string pattern_, response_, delay_;
  int binary_;
  QLineEdit *patternEdit_, *responseEdit_, *delayEdit_;
  QCheckBox* binaryBox_;
};

// "KORU - Reception Test" (template 134).
class TestReceptionDialog : public QDialog {
  Q_OBJECT

 public:
  TestReceptionDialog(CTestReception& form, QWidget* parent = nullptr);
  void done(int result) override;

 private:
  void ToForm();
  void FromForm();
  CTestReception& form_;
  std::string data_;
  int binary_;
  QLineEdit* dataEdit_;
  QCheckBox* binaryBox_;
};

// "KORU Specific Config" (template 153).
class SpecificConfigDialog : public QDialog {
  Q_OBJECT

 public:
  SpecificConfigDialog(CKoruConfig& form, QWidget* parent = nullptr);
  void done(int result) override;

 private:
  CKoruConfig& form_;
  std::string factor_;
  QLineEdit* factorEdit_;
};

}  // namespace koru::app
