#pragma once
// Qt dialogs bound to the form models of the logic. On each event a dialog copies its widgets
// into the form's fields, calls the form's handler, then copies the fields back into the
// widgets. Operator errors are the forms' own message boxes (through the Dialogs port).
#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QDialogButtonBox;
class QFormLayout;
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

// The binding shared by the dialogs of forms with text fields and a "Binary" box: the box and OK
// run the form's handlers as above; Cancel puts back the values the dialog opened with. Each
// dialog adds its own controls and texts.
class BoundFormDialog : public QDialog {
  Q_OBJECT

 public:
  void done(int result) override;

 protected:
  explicit BoundFormDialog(QWidget* parent) : QDialog(parent) {}
  // An edit showing a text field of the form.
  QLineEdit* Bind(QLineEdit* edit, std::string& field);
  // The "Binary" box (object name "id<id>") showing the form's 0/1 field.
  void BindBinary(int id, int& field);
  // Lays out the fields, the Binary box and OK / Cancel, and connects the box and OK to the
  // form's handlers. When OK is refused, the edit named by *errorControl, if any, takes the
  // focus.
  void Finish(QFormLayout* fields, std::function<void()> onBinaryClicked, std::function<bool()> onOk,
              const int* errorControl);
  template <class Form>
  void Finish(QFormLayout* fields, Form& form, const int* errorControl) {
    Finish(fields, [&form] { form.OnBinaryClicked(); }, [&form] { return form.OnOk(); }, errorControl);
  }

 private:
  void ToForm();
  void FromForm();

  struct BoundEdit {
    QLineEdit* edit;
    std::string* field;
    std::string opened;
  };
  std::vector<BoundEdit> edits_;
  QCheckBox* binaryBox_ = nullptr;
  int* binary_ = nullptr;
  int openedBinary_ = 0;
};

// "Periodic Sending n Configuration" (template 130).
class ConfigEnvPerDialog : public BoundFormDialog {
  Q_OBJECT

 public:
  ConfigEnvPerDialog(CConfigEnvPer& form, QWidget* parent = nullptr);
};

// "Automatic Response n Configuration" (template 131).
class ConfigRepAutoDialog : public BoundFormDialog {
  Q_OBJECT

 public:
  ConfigRepAutoDialog(CConfigRepAuto& form, QWidget* parent = nullptr);
};

// "KORU - Reception Test" (template 134).
class TestReceptionDialog : public BoundFormDialog {
  Q_OBJECT

 public:
  TestReceptionDialog(CTestReception& form, QWidget* parent = nullptr);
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
