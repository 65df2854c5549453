#pragma once
// The reception test: text fed into the receive pipeline as if the reader had sent it.
#include <string>

#include "ports.h"

namespace koru {

struct SendView;

// Dialog template 134, "KORU - Reception Test".
class CTestReception : public FormModel {
 public:
  explicit CTestReception(Dialogs& dialogs) : dialogs_(dialogs) {}
  const char* Kind() const override { return "CTestReception"; }

  std::string data;
  int binary = 0;  // the data must be hex text

  // "Binary" clicked: nothing beyond the controls being read and shown again.
  void OnBinaryClicked() {}
  // OK pressed: true when the dialog may close.
  bool OnOk();
  // What goes into the receive buffer: the text as typed; in binary, its digits as typed
  // without the blanks (the form received bytes take in Binary Mode).
  std::string ReceivedText() const;

 private:
  Dialogs& dialogs_;
};

// What the operator last fed in, offered again the next time.
struct ReceptionTestEntry {
  std::string data;
  bool binary = false;
};

// Command 32783.
void RunReceptionTest(const SendView& view, ReceptionTestEntry& last);

}  // namespace koru
