/*
 * Declares the Qt dialog bound to a CEnvoiCommande form, with raw pointers to child widgets that
 * the dialog owns as their Qt parent. Event wraps each form handler between ToForm and FromForm,
 * so the handler sees the current widgets and the widgets show its result.
 */
#pragma once
// "Send Order" (template 135), bound to the CEnvoiCommande form.
#include <QDialog>

#include <array>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace koru {
class CEnvoiCommande;
}

namespace koru::app {

class SendOrderDialog : public QDialog {
  Q_OBJECT

 public:
  SendOrderDialog(CEnvoiCommande& form, QWidget* parent = nullptr);
  ~SendOrderDialog() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ToForm();
  void FromForm();
  template <class F>
  void Event(F handler) {
    ToForm();
    handler();
    FromForm();
  }

  // A reference: the form must outlive the dialog.
  CEnvoiCommande& form_;
  QLineEdit *opening_, *code_, *value_, *identifier_, *shortClosing_, *closing_, *valueEntry_;
  QPushButton* send_;
  QCheckBox *shortFormat_, *read_;
  QComboBox *readerType_, *parameter_, *valueList_;
  QLabel* valueLabel_;
  std::array<QCheckBox*, 8> bits_{};  // bit 0 first
};

}  // namespace koru::app
