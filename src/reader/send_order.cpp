/*
 * Drives the Send Order form: choosing a reader type refills the parameter list from the
 * catalogue, choosing a parameter sets up the list, number or bit controls with its default value,
 * and each value change keeps valueByte and the two-digit valueField in step. OnSend joins the
 * code, value and identifier fields into the order text, and RunSendOrderCommand opens the form
 * and sends that text when it is accepted.
 */
#include "send_order.h"

#include "colour.h"
#include "hex_value.h"
#include "text.h"

namespace koru {
namespace {

using reader_text::HexPrefixValue;
using reader_text::Slice;

std::string Hex2(uint8_t byte) { return Format("%02X", byte); }

constexpr int kUserBits = 6;  // bits 6 and 7 have no meaning the operator may change

}  // namespace

// sessionReaderMode must be set first, since it picks the initial reader type and the code shown;
// the identifier is set last and no later event changes it.
void CEnvoiCommande::OnInit() {
  read = true;
  orderText.clear();

  readerTypes.assign(ParameterCatalogue::TypeNames().begin(), ParameterCatalogue::TypeNames().end());
  readerTypeSelection = sessionReaderMode == kKvr ? int(ReaderType::kKvr) : int(ReaderType::kOrbx);

  auto flags = ParameterCatalogue::ConfigurationFlagBits();
  for (int bit = 0; bit < 8; ++bit) {
    bitEnabled[bit] = bit < kUserBits;
    bitTooltips[bit] = std::string(flags[bit].tooltip);
  }

  OnReaderTypeSelected(readerTypeSelection);
  identifierField = "01";
}

ReaderType CEnvoiCommande::SelectedType() const {
  return readerTypeSelection == int(ReaderType::kKvr) ? ReaderType::kKvr : ReaderType::kOrbx;
}

// Out-of-range indexes change nothing. KVR shows the short format ticked, ORBX hides and clears
// it; the parameter list is then refilled, at most 30 entries, and the first parameter selected.
void CEnvoiCommande::OnReaderTypeSelected(int index) {
  if (index < 0 || index >= ParameterCatalogue::kTypeCount) return;
  readerTypeSelection = index;
  if (SelectedType() == ReaderType::kKvr) {
    shortFormatShown = true;
    shortFormat = true;
  } else {
    shortFormatShown = false;
    shortFormat = false;
  }
  ApplyShortFormat();

  parameters.clear();
  parameterCodes.fill(0);
  auto list = ParameterCatalogue::Parameters(SelectedType());
  for (size_t i = 0; i < list.size() && i < parameterCodes.size(); ++i) {
    parameters.emplace_back(list[i].name);
    parameterCodes[i] = list[i].orderCode;
  }
  OnParameterSelected(0);
}

void CEnvoiCommande::ApplyShortFormat() {
  if (shortFormat) {
    openingText = "(";
    closingText = ")";
    shortClosingText = ")";
    closingShown = false;
    identifierShown = false;
    shortClosingShown = true;
  } else {
    openingText = "[";
    closingText = "]";
    closingShown = true;
    identifierShown = true;
    shortClosingShown = false;
  }
}

void CEnvoiCommande::SetValueByte(uint8_t byte) {
  valueByte = byte;
  valueField = Hex2(byte);
}

// Rejected indexes keep the previous selection. List parameters start on their first value;
// numbers and bits start on the default byte, which also sets the eight bit boxes.
void CEnvoiCommande::OnParameterSelected(int index) {
  auto list = ParameterCatalogue::Parameters(SelectedType());
  if (index < 0 || size_t(index) >= list.size() || size_t(index) >= parameters.size()) return;
  parameterSelection = index;
  current_ = &list[index];
  orderCode = parameterCodes[index];
  codeField = Hex2(OrderCodeFor(orderCode, read, sessionReaderMode));

  values.clear();
  valueBytes.fill(0);
  valueSelection = -1;
  bits.fill(false);
  switch (current_->kind) {
    case ParameterKind::kList:
      for (size_t i = 0; i < current_->values.size() && i < valueBytes.size(); ++i) {
        values.emplace_back(current_->values[i].text);
        valueBytes[i] = current_->values[i].byte;
      }
      valueSelection = 0;
      valueListShown = true;
      valueEntryShown = false;
      bitsShown = false;
      valueLabel = "Value:";
      SetValueByte(valueBytes[0]);
      break;
    case ParameterKind::kNumber:
      valueListShown = false;
      valueEntryShown = true;
      bitsShown = false;
      valueLabel = "Value:";
      defaultByte = current_->defaultValue;
      SetValueByte(defaultByte);
      valueEntryText = valueField;
      break;
    case ParameterKind::kBits:
      valueListShown = false;
      valueEntryShown = false;
      bitsShown = true;
      valueLabel = "Bits:";
      defaultByte = current_->defaultValue;
      for (int bit = 0; bit < 8; ++bit) bits[bit] = (defaultByte >> bit) & 1;
      SetValueByte(defaultByte);
      break;
  }
}

void CEnvoiCommande::OnValueSelected(int index) {
  if (index < 0 || size_t(index) >= values.size() || size_t(index) >= valueBytes.size()) return;
  valueSelection = index;
  SetValueByte(valueBytes[index]);
}

// Only the code changes: ORBX "Operating Mode" shows 01 when reading and 02 when writing.
void CEnvoiCommande::OnReadClicked(bool checked) {
  read = checked;
  codeField = Hex2(OrderCodeFor(orderCode, read, sessionReaderMode));
}

// The value byte is the low byte of the hexadecimal prefix: "1F3" gives F3 and "zz" gives 00,
// while the entry keeps the text as typed.
void CEnvoiCommande::OnValueEntryChanged(std::string_view text) {
  valueEntryText = std::string(text);
  SetValueByte(uint8_t(HexPrefixValue(text) & 0xFF));
}

// Keeps the last two characters, so "1F3" becomes "F3"; texts of one or two characters stay as
// typed.
void CEnvoiCommande::OnValueEntryFocusLost() {
  if (valueEntryText.size() <= 2) return;
  OnValueEntryChanged(valueEntryText.substr(valueEntryText.size() - 2));
}

// Bits 6 and 7 are ignored; each click flips one bit of the current byte, so 0x02 with bit 0
// ticked becomes 0x03.
void CEnvoiCommande::OnBitClicked(int bit, bool checked) {
  if (bit < 0 || bit >= kUserBits) return;
  bits[bit] = checked;
  uint8_t mask = uint8_t(1u << bit);
  SetValueByte(checked ? uint8_t(valueByte | mask) : uint8_t(valueByte & ~mask));
}

void CEnvoiCommande::OnShortFormatClicked(bool checked) {
  shortFormat = checked;
  ApplyShortFormat();
}

// The short form applies only to KVR: code 03 with value 01 gives (0301) short and [030101] with
// identifier 01 otherwise.
const std::string& CEnvoiCommande::OnSend() {
  if (SelectedType() == ReaderType::kKvr && shortFormat)
    orderText = "(" + codeField + valueField + ")";
  else
    orderText = "[" + codeField + valueField + identifierField + "]";
  return orderText;
}

void RunSendOrderCommand(const ReaderView& v) {
  if (!v.display.connected) {
    v.dialogs.MessageBox("Sending Impossible: Reader Disconnected!");
    return;
  }
  CEnvoiCommande form;
  form.sessionReaderMode = v.display.readerMode;
  form.OnInit();
  // Nothing is sent when RunModal reports no acceptance or the order text is empty.
  if (!v.dialogs.RunModal(form) || form.orderText.empty()) return;
  v.orders.SendOrder(form.orderText, colours::kSendOrder, form.orderText);
}

}  // namespace koru
