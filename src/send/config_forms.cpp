#include "config_forms.h"

#include "text.h"

namespace koru {

namespace {
constexpr const char* kNullLength = "Error: Data Length Is Null!";
constexpr const char* kOddLength = "Error: The Length Of The Data Must Be Even!";
constexpr const char* kNotHex = "Error: Invalid Character (Must Be Hex)!";

// Shared by both dialogs: the data checked when Binary is ticked and at OK.
void BinaryClicked(Dialogs& dialogs, const std::string& data, int& binary) {
  if (!binary) return;
  if (const char* error = ConfigBinaryDataError(data)) {
    dialogs.MessageBox(error);
    binary = 0;
  }
}

bool Ok(Dialogs& dialogs, const std::string& data, int binary) {
  const char* error = nullptr;
  if (data.empty())
    error = kNullLength;
  else if (binary)
    error = ConfigBinaryDataError(data);
  if (error) dialogs.MessageBox(error);
  return error == nullptr;
}
}  // namespace

const char* ConfigBinaryDataError(const std::string& data) {
  if (data.empty()) return kNullLength;
  if (data.size() % 2 != 0) return kOddLength;
  if (!IsHexText(data)) return kNotHex;
  return nullptr;
}

void CConfigEnvPer::OnBinaryClicked() { BinaryClicked(dialogs_, data, binary); }
bool CConfigEnvPer::OnOk() { return Ok(dialogs_, data, binary); }
int CConfigEnvPer::PeriodMs() const { return CAtoi(periodText); }
int CConfigEnvPer::DelayMs() const { return CAtoi(delayText); }

void CConfigRepAuto::OnBinaryClicked() { BinaryClicked(dialogs_, response, binary); }
bool CConfigRepAuto::OnOk() { return Ok(dialogs_, response, binary); }
int CConfigRepAuto::DelayMs() const { return CAtoi(delayText); }

}  // namespace koru
