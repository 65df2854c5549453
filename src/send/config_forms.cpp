#include "config_forms.h"

#include <climits>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "hex_order.h"
#include "text.h"

namespace koru {

namespace {
constexpr const char* kNullLength = "Error: Data Length Is Null!";
constexpr HexOrderTexts kHexTexts{.oddCount = "Error: The Length Of The Data Must Be Even!",
                                  .notHex = "Error: Invalid Character (Must Be Hex)!"};
constexpr const char* kNotWhole = "Please enter an integer between 0 and 2147483647.";

// A whole decimal number between blanks that fits an int: empty, signed or other text is not.
bool IsWhole(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return false;
  const size_t end = text.find_last_not_of(" \t");
  long long v = 0;
  for (char c : text.substr(begin, end - begin + 1)) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    if (v > INT_MAX) return false;
  }
  return true;
}

// The number fields, in the order the operator meets them: the first that does not read is
// named (its control id), with the box of the connection dialog's number fields.
bool NumbersOk(Dialogs& dialogs, std::initializer_list<std::pair<const std::string*, int>> fields, int& errorControl) {
  errorControl = 0;
  for (const auto& [text, control] : fields) {
    if (IsWhole(*text)) continue;
    dialogs.MessageBox(kNotWhole);
    errorControl = control;
    return false;
  }
  return true;
}

// Shared by both dialogs: the data checked when Binary is ticked and at OK.
void BinaryClicked(Dialogs& dialogs, const std::string& data, int& binary) {
  if (!binary) return;
  const std::string error = ConfigBinaryDataError(data);
  if (!error.empty()) {
    dialogs.MessageBox(error);
    binary = 0;
  }
}

bool Ok(Dialogs& dialogs, const std::string& data, int binary) {
  const std::string error = data.empty() ? std::string(kNullLength)
                            : binary     ? ConfigBinaryDataError(data)
                                         : std::string();
  if (!error.empty()) dialogs.MessageBox(error);
  return error.empty();
}
}  // namespace

std::string ConfigBinaryDataError(const std::string& data) {
  HexOrder order = ReadHexOrder(data, kHexTexts);
  if (!order.Ok()) return std::move(order.refusal);
  return order.bytes.empty() ? kNullLength : std::string();  // blanks only: no data either
}

void CConfigEnvPer::OnBinaryClicked() { BinaryClicked(dialogs_, data, binary); }
bool CConfigEnvPer::OnOk() {
  return NumbersOk(dialogs_, {{&periodText, kPeriodEdit}, {&delayText, kDelayEdit}}, errorControl) &&
         Ok(dialogs_, data, binary);
}
int CConfigEnvPer::PeriodMs() const { return CAtoi(periodText); }
int CConfigEnvPer::DelayMs() const { return CAtoi(delayText); }

void CConfigRepAuto::OnBinaryClicked() { BinaryClicked(dialogs_, response, binary); }
bool CConfigRepAuto::OnOk() {
  return NumbersOk(dialogs_, {{&delayText, kDelayEdit}}, errorControl) && Ok(dialogs_, response, binary);
}
int CConfigRepAuto::DelayMs() const { return CAtoi(delayText); }

}  // namespace koru
