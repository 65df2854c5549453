#pragma once
// "Send Order" (template 135): builds a reader parameter order from the parameter catalogue.
// The window binds its controls to the public fields below; for each event it copies the
// controls into the fields, calls the handler and copies the fields back.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parameter_catalogue.h"
#include "ports.h"
#include "reader_view.h"

namespace koru {

// Control numbers of template 135.
namespace send_order_ids {
inline constexpr int kCode = 1054;          // code field
inline constexpr int kOpening = 1055;       // read-only "[" or "("
inline constexpr int kValue = 1056;         // value field
inline constexpr int kValueEntry = 1057;    // hexadecimal value entry
inline constexpr int kClosing = 1058;       // read-only "]"
inline constexpr int kReaderType = 1059;    // drop-down list
inline constexpr int kParameter = 1060;     // drop-down list
inline constexpr int kValueList = 1061;     // drop-down list
inline constexpr int kSend = 1062;
inline constexpr int kRead = 1063;
inline constexpr int kIdentifier = 1064;    // identifier field
inline constexpr int kValueLabel = 1065;    // "Value:" or "Bits:"
inline constexpr int kShortFormat = 1067;
inline constexpr int kShortClosing = 1068;  // read-only ")" after the value field
// Flag bit boxes, bit 0 first.
inline constexpr int kBits[8] = {1066, 1076, 1077, 1078, 1079, 1080, 1081, 1082};
}  // namespace send_order_ids

class CEnvoiCommande : public FormModel {
 public:
  const char* Kind() const override { return "CEnvoiCommande"; }

  // Given by the opener before the dialog is shown.
  int sessionReaderMode = 1;

  // ---- control values
  std::string openingText;       // 1055
  std::string closingText;       // 1058
  std::string shortClosingText;  // 1068
  std::string codeField;         // 1054
  std::string valueField;        // 1056
  std::string identifierField;   // 1064
  std::string valueEntryText;    // 1057
  std::string valueLabel;        // 1065
  bool read = true;              // 1063
  bool shortFormat = false;      // 1067
  std::array<bool, 8> bits{};    // bit boxes, bit 0 first

  std::vector<std::string> readerTypes;  // 1059
  int readerTypeSelection = -1;
  std::vector<std::string> parameters;   // 1060
  int parameterSelection = -1;
  std::vector<std::string> values;       // 1061
  int valueSelection = -1;

  // ---- which controls are shown and enabled
  bool shortFormatShown = false;    // 1067
  bool identifierShown = true;      // 1064
  bool closingShown = true;         // 1058
  bool shortClosingShown = false;   // 1068
  bool valueListShown = true;       // 1061
  bool valueEntryShown = false;     // 1057
  bool bitsShown = false;           // the eight bit boxes
  std::array<bool, 8> bitEnabled{};  // bits 6 and 7 stay disabled
  // Tooltips of the bit boxes (empty: none).
  std::array<std::string, 8> bitTooltips;

  // ---- the result: empty until Send
  std::string orderText;

  // ---- working state
  std::array<uint8_t, ParameterCatalogue::kMaxParameters> parameterCodes{};
  std::array<uint8_t, ParameterCatalogue::kMaxValues> valueBytes{};
  uint8_t defaultByte = 0;
  uint8_t orderCode = 0;
  uint8_t valueByte = 0;

  // ---- events
  void OnInit();
  void OnReaderTypeSelected(int index);
  void OnParameterSelected(int index);
  void OnValueSelected(int index);
  void OnReadClicked(bool checked);
  void OnValueEntryChanged(std::string_view text);
  void OnValueEntryFocusLost();
  void OnBitClicked(int bit, bool checked);
  void OnShortFormatClicked(bool checked);
  // Builds the order from the fields as they stand (the operator's typed texts win); the
  // dialog then closes as accepted. Returns the order text.
  const std::string& OnSend();

 private:
  ReaderType SelectedType() const;
  void ApplyShortFormat();
  void SetValueByte(uint8_t byte);
  const ReaderParameter* current_ = nullptr;
};

// Command 32784 "&Send Order": refuses without a connection; otherwise runs the form and, when
// it ends with Send and a non-empty order, echoes the order in red and sends it.
void RunSendOrderCommand(const ReaderView& view);

}  // namespace koru
