#include "reception_test.h"

#include "session.h"
#include "text.h"

namespace koru {

bool CTestReception::OnOk() {
  const char* error = nullptr;
  if (data.empty())
    error = "No Data To Send!";
  else if (binary && !IsHexText(data))
    error = "Invalid Binary Data!";
  else if (binary && data.size() % 2 != 0)
    error = "Invalid Data Lentgh!";
  if (error) dialogs_.MessageBox(error);
  return error == nullptr;
}

void RunReceptionTest(CKORUDlg& s) {
  CTestReception form(s.dialogs);
  form.data = s.lastTestData;
  form.binary = s.lastTestBinary;
  if (!s.dialogs.RunModal(form)) return;
  s.lastTestData = form.data;
  s.lastTestBinary = form.binary;
  // The text goes in as typed: in binary it is already the form received bytes take.
  s.receiveBuffer.Replace(form.data);
  s.ProcessReceivedData();
}

}  // namespace koru
