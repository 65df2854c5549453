#pragma once
// The two slot configuration dialogs as plain form models. The window copies its controls into
// the public fields, calls the handler, and copies the fields back.
#include <string>

#include "ports.h"

namespace koru {

// The box of the first fault of binary data in a configuration dialog; empty when it reads.
std::string ConfigBinaryDataError(const std::string& data);

// Periodic sending configuration (template 130): title, data, period, initial delay, Binary.
class CConfigEnvPer : public FormModel {
 public:
  explicit CConfigEnvPer(Dialogs& dialogs) : dialogs_(dialogs) {}
  const char* Kind() const override { return "CConfigEnvPer"; }
  static constexpr int kPeriodEdit = 1031;
  static constexpr int kDelayEdit = 1032;

  std::string title;
  std::string data;
  std::string periodText = "1000";  // digits-only edit; the defaults of a slot
  std::string delayText = "0";      // digits-only edit
  int binary = 0;

  // "Binary" clicked: ticking it requires valid hex data, else it is unticked again.
  void OnBinaryClicked();
  // OK pressed: true when the dialog may close. An empty or non-numeric period or delay is
  // refused first (errorControl names the field), then the data is checked.
  bool OnOk();
  int errorControl = 0;

  int PeriodMs() const;
  int DelayMs() const;

 private:
  Dialogs& dialogs_;
};

// Automatic response configuration (template 131): title, pattern, response, delay, Binary.
class CConfigRepAuto : public FormModel {
 public:
  explicit CConfigRepAuto(Dialogs& dialogs) : dialogs_(dialogs) {}
  const char* Kind() const override { return "CConfigRepAuto"; }
  static constexpr int kDelayEdit = 1036;

  std::string title;
  std::string pattern;  // never validated; empty matches everything
  std::string response;
  std::string delayText = "0";  // digits-only edit
  int binary = 0;

  void OnBinaryClicked();
  bool OnOk();
  int errorControl = 0;

  int DelayMs() const;

 private:
  Dialogs& dialogs_;
};

}  // namespace koru
