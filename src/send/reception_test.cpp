/*
 * Runs the reception test dialog and pushes its text through the receive path as if it had been
 * read from the link. The last entry is offered again and is updated only on OK. In binary mode
 * the hex digits are fed as typed, minus blanks.
 */
#include "reception_test.h"

#include <algorithm>

#include "hex_order.h"
#include "send_view.h"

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
    // Valid hex with no bytes (blanks only) is refused as no data. Otherwise the refusal text
    // decides, and the dialog closes only when it is empty.
    error = order.Ok() && order.bytes.empty() ? kNoData : std::move(order.refusal);
  }
  if (!error.empty()) dialogs_.MessageBox(error);
  return error.empty();
}

std::string CTestReception::ReceivedText() const {
  if (!binary) return data;
  std::string digits = data;
  // Only spaces and tabs are dropped; the digits themselves are not converted to bytes.
  std::erase_if(digits, [](char c) { return c == ' ' || c == '\t'; });
  return digits;
}

void RunReceptionTest(const SendView& v, ReceptionTestEntry& last) {
  CTestReception form(v.dialogs);
  form.data = last.data;
  form.binary = last.binary;
  if (!v.dialogs.RunModal(form)) return;
  last.data = form.data;
  last.binary = form.binary;
  // Display options are set before the buffer is replaced and processed, so the text is decoded
  // with the current settings.
  v.receivePath.SetOptions(v.display.DisplayOptionsOf());
  v.receivePath.Buffer().Replace(form.ReceivedText());
  v.receivePath.Process();
}

}  // namespace koru
