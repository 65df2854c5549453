#pragma once
// The values that reader parameters take from a list, and the ORBX configuration flag bits: one
// table for the Send Order form, which offers them, and the decoders, which explain a reader's
// answer. Where the two word a value differently, the row holds both texts. Constant data, read
// at compile time by the tables of both.
#include <cstdint>
#include <span>
#include <string_view>

namespace koru {

struct ParameterValue {
  std::string_view text;  // as the Send Order form lists it
  uint8_t byte;
  std::string_view answerText = {};  // as a decoded answer shows it, where that differs

  constexpr std::string_view AnswerText() const { return answerText.empty() ? text : answerText; }
};

// The values of one parameter, by the code that reads it, in the form's list order (the first
// is the form's default).
struct ParameterValueList {
  uint8_t code;
  std::span<const ParameterValue> values;
};

// One bit of the ORBX "Configuration Flags" (codes 22 and 23).
struct ParameterFlagBit {
  uint8_t mask;
  std::string_view tooltip;      // the form's check box; empty: the operator cannot change the bit
  std::string_view answerLabel;  // the decoded answer's line; empty: the answer has no line for it
  std::string_view clearText;
  std::string_view setText;
};

namespace parameter_values {

inline constexpr ParameterValue kDisabledEnabled[] = {{"Disabled", 0x00}, {"Enabled", 0x01}};
inline constexpr ParameterValue kAsciiBinary[] = {{"ASCII", 0x00}, {"Binary", 0x01}};

inline constexpr ParameterValue kOrbxOperatingMode[] = {
    {"On Line", 0x01},
    {"Contextual", 0x02},
    {"Contextuel Repeat Content", 0x03, "Contextual Repeat Content"},
    {"Contextuel On Demand", 0x04, "Contextual On Demand"}};
inline constexpr ParameterValue kOrbxOutputType[] = {
    {"RS232", 0x01}, {"RS232 + Wiegand", 0x02}, {"RS232 + DataClock 10 char", 0x03},
    {"RS232 + DataClock 13 char", 0x04}};
inline constexpr ParameterValue kOrbxRadioLength[] = {{"16 bits", 0x01}, {"24 bits", 0x02}, {"32 bits", 0x03}};
inline constexpr ParameterValue kOrbxSpeed[] = {
    {"9600 bauds", 0x00}, {"19200 bauds", 0x01}, {"38400 bauds", 0x02}, {"57600 bauds", 0x03},
    {"115200 bauds", 0x04}};
inline constexpr ParameterValue kOrbxReceptionMethod[] = {{"HDx1 (188us)", 0x00}, {"HDx4 (47us)", 0x10}};
inline constexpr ParameterValue kOrbxStackFormat[] = {
    {"Normal", 0x00}, {"Short", 0x01}, {"Ascending Power", 0x02}, {"Descending Power", 0x03},
    {"Ascending ID", 0x04}, {"Descending ID", 0x05}, {"Total Number Of Tags", 0xFF}};

inline constexpr ParameterValue kKvrOperatingMode[] = {{"On Line", 0x02}, {"On Demand", 0x04}};
inline constexpr ParameterValue kKvrOutputType[] = {
    {"RS232", 0x01}, {"RS232 + Wiegand", 0x02}, {"RS232 + Data Clock", 0x03},
    {"RS232 + Data Clock 13", 0x04}};
inline constexpr ParameterValue kKvrFrameLength[] = {{"16 bits", 0x01}, {"24 bits", 0x02}};
inline constexpr ParameterValue kKvrSpeed[] = {
    {"9600 bauds", 0x00}, {"14400 bauds", 0x01}, {"19200 bauds", 0x02}, {"28800 bauds", 0x03},
    {"31250 bauds", 0x04}, {"38400 bauds", 0x05}, {"57600 bauds", 0x06}, {"115200 bauds", 0x07}};
inline constexpr ParameterValue kKvrParity[] = {
    {"No Parity, 1 stop", 0x00}, {"Odd Parity, 1 stop", 0x01}, {"Even Parity, 1 stop", 0x02},
    {"No Parity, 2 stop", 0x03}, {"Odd Parity, 2 stop", 0x04}, {"Even Parity, 2 stop", 0x05}};
inline constexpr ParameterValue kKvrRedundancy[] = {
    {"No Redundancy", 0x00}, {"1 Tag Reception", 0x01}, {"2 Tag Receptions", 0x02},
    {"3 Tag Receptions", 0x03}};
inline constexpr ParameterValue kKvrChecksumLength[] = {{"8 bits", 0x00}, {"16 bits", 0x01}};
inline constexpr ParameterValue kKvrDifferentialMode[] = {
    {"Sense of Passage (SDP)", 0x00}, {"SAS Mode", 0x01}, {"Inventory Mode", 0x02}};
inline constexpr ParameterValue kKvrEventPresence[] = {{"None", 0x00}, {"Normal", 0x01}, {"Inverted", 0x02}};
inline constexpr ParameterValue kKvrDebugMode[] = {
    {"No Debug", 0x00}, {"Contextual Stack Uart 1", 0x01}, {"Contextual Stack Uart 0", 0x02},
    {"On Line Uart 1", 0x03}, {"On Line Uart 0", 0x04}, {"ORBX Differential Uart 1", 0x05},
    {"ORBX Differential Uart 0", 0x06}};

}  // namespace parameter_values

inline constexpr ParameterValueList kOrbxValueLists[] = {
    {0x01, parameter_values::kOrbxOperatingMode},
    {0x03, parameter_values::kOrbxOutputType},
    {0x10, parameter_values::kOrbxRadioLength},
    {0x12, parameter_values::kOrbxSpeed},
    {0x14, parameter_values::kAsciiBinary},
    {0x1A, parameter_values::kDisabledEnabled},
    {0x1C, parameter_values::kDisabledEnabled},
    {0x1E, parameter_values::kOrbxReceptionMethod},
    {0x20, parameter_values::kDisabledEnabled},
    {0x2E, parameter_values::kOrbxStackFormat},
};

inline constexpr ParameterValueList kKvrValueLists[] = {
    {0x01, parameter_values::kKvrOperatingMode},
    {0x03, parameter_values::kKvrOutputType},
    {0x10, parameter_values::kKvrFrameLength},
    {0x12, parameter_values::kKvrSpeed},
    {0x14, parameter_values::kAsciiBinary},
    {0x1A, parameter_values::kDisabledEnabled},
    {0x1C, parameter_values::kKvrRedundancy},
    {0x24, parameter_values::kKvrDifferentialMode},
    {0x2E, parameter_values::kKvrEventPresence},
    {0xC2, parameter_values::kKvrChecksumLength},
    {0xC6, parameter_values::kKvrDebugMode},
    {0xCA, parameter_values::kKvrParity},
    {0xCC, parameter_values::kDisabledEnabled},
};

inline constexpr ParameterFlagBit kOrbxConfigurationFlagBits[8] = {
    {0x01, "Enable Fast RW Protocol Speed", "-> RW Protocol Speed = ", "0 (Slow, ILS Tag)", "1 (Fast, IR Tag)"},
    {0x02, "Enable 16 bits Checksum Length", "-> Checksum Length = ", "0 (8 bits)", "1 (16 bits)"},
    {0x04, "Enable Relay Controlled By OK Order And Stack Content", "-> Relay Controlled By = ",
     "0 (OK Order Only)", "1 (OK Order And Stack Content)"},
    {0x08, "Enable Temperature Filtering", "-> Temperature Filtering = ", "0 (Disabled)", "1 (Enabled)"},
    {0x10, "Enable Clear Stack After Reading", "-> Erasing The Stack After Reading = ", "0 (Disabled)",
     "1 (Enabled)"},
    {0x20, "Enable Weakest Tag Replacement", "-> Weakest Tag Replacement = ", "0 (Disabled)", "1 (Enabled)"},
    {0x40, "", "", "", ""},
    {0x80, "", "", "", ""},
};

// The values of the parameter that code reads. Only for constant tables: a code without a list
// stops the compilation there.
constexpr std::span<const ParameterValue> ValuesOf(std::span<const ParameterValueList> lists, uint8_t code) {
  for (const ParameterValueList& list : lists)
    if (list.code == code) return list.values;
  throw "no value list for this parameter code";
}

}  // namespace koru
