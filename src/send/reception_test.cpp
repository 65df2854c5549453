#include "reception_test.h"

#include <algorithm>

#include "hex_order.h"
#include "session.h"

namespace koru {

namespace {
constexpr const char* kNoData = "No Data To Send!";
constexpr HexOrderTexts kHexTexts{.oddCount = "Invalid Data Lentgh!",
                                  .notHex = "Invalid Binary Data!",
                                  .charactersFirst = true};
}  // namespace

bool CTestReception::OnOk() {
  std::string error;
  if (data.empty()) {
    error = kNoData;
  } else if (binary) {
    HexOrder order = ReadHexOrder(data, kHexTexts);
    error = order.Ok() && order.bytes.empty() ? kNoData : std::move(order.refusal);
  }
  if (!error.empty()) dialogs_.MessageBox(error);
  return error.empty();
}

std::string CTestReception::ReceivedText() const {
  if (!binary) return data;
  std::string digits = data;
  std::erase_if(digits, [](char c) { return c == ' ' || c == '\t'; });
  return digits;
}

void RunReceptionTest(CKORUDlg& s) {
  CTestReception form(s.dialogs);
  form.data = s.lastTestData;
  form.binary = s.lastTestBinary;
  if (!s.dialogs.RunModal(form)) return;
  s.lastTestData = form.data;
  s.lastTestBinary = form.binary;
  s.receivePath.SetOptions(s.DisplayOptionsOf());
  s.receivePath.Buffer().Replace(form.ReceivedText());
  s.receivePath.Process();
}

}  // namespace koru
