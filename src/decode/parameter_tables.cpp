#include "parameter_tables.h"

namespace koru {
namespace {

using K = AnswerValueKind;

constexpr const char* kUnknown = "Unknown";

constexpr ValueText kDisabledEnabled[] = {{0x00, "Disabled"}, {0x01, "Enabled"}};
constexpr ValueText kAsciiBinary[] = {{0x00, "ASCII"}, {0x01, "Binary"}};

// ---- ORBX
constexpr ValueText kOrbxOperatingMode[] = {
    {0x01, "On Line"}, {0x02, "Contextual"}, {0x03, "Contextual Repeat Content"},
    {0x04, "Contextual On Demand"}};
constexpr ValueText kOrbxOutputType[] = {
    {0x01, "RS232"}, {0x02, "RS232 + Wiegand"}, {0x03, "RS232 + DataClock 10 char"},
    {0x04, "RS232 + DataClock 13 char"}};
constexpr ValueText kOrbxRadioFrameFormat[] = {{0x01, "16 bits"}, {0x02, "24 bits"}, {0x03, "32 bits"}};
constexpr ValueText kOrbxSerialSpeed[] = {
    {0x00, "9600 bauds"}, {0x01, "19200 bauds"}, {0x02, "38400 bauds"}, {0x03, "57600 bauds"},
    {0x04, "115200 bauds"}};
constexpr ValueText kOrbxReceptionMethod[] = {{0x00, "HDx1 (188us)"}, {0x10, "HDx4 (47us)"}};
constexpr ValueText kOrbxStackFormat[] = {
    {0x00, "Normal"}, {0x01, "Short"}, {0x02, "Ascending Power"}, {0x03, "Descending Power"},
    {0x04, "Ascending ID"}, {0x05, "Descending ID"}, {0xFF, "Total Number Of Tags"}};

constexpr AnswerParameter Text(uint8_t r, uint8_t w, const char* name, std::span<const ValueText> t,
                               const char* other = kUnknown) {
  return {r, w, name, K::kText, t, other, ""};
}
constexpr AnswerParameter Number(uint8_t r, uint8_t w, const char* name, const char* unit = "") {
  return {r, w, name, K::kNumber, {}, nullptr, unit};
}

constexpr AnswerParameter kOrbx[] = {
    Text(0x01, 0x02, "Operating mode", kOrbxOperatingMode),
    Text(0x03, 0x04, "Output Type", kOrbxOutputType),
    Number(0x05, 0x06, "Delay before signaling the tag is out of range", " sec"),
    Number(0x07, 0x08, "Delay before sending the stack tag list", " sec"),
    Number(0x0B, 0x0C, "Reading Threshold"),
    Text(0x10, 0x11, "Radio Frame Format", kOrbxRadioFrameFormat),
    Text(0x12, 0x13, "RS232 Serial Speed", kOrbxSerialSpeed),
    Text(0x14, 0x15, "RS232 Serial Format", kAsciiBinary),
    Number(0x16, 0x17, "RS232 Answer Delay", " millisec"),
    Text(0x1A, 0x1B, "Send Alarm Information (DataClock)", kDisabledEnabled),
    Text(0x1C, 0x1D, "Redundancy", kDisabledEnabled),
    Text(0x1E, 0x1F, "Radio Reception Method", kOrbxReceptionMethod),
    Text(0x20, 0x21, "Send Tag With Strongest Radio Level (Contextuel)", kDisabledEnabled),
    {0x22, 0x23, "Configuration Flags", K::kFlags, {}, nullptr, ""},
    Number(0x24, 0x25, "RW Protocol Length"),
    Number(0x26, 0x27, "Min Tag Number To Activate The Relay"),
    Number(0x28, 0x29, "Time Before Entering The Stack", " sec"),
    Number(0x2A, 0x2B, "Contextual Stack Size"),
    Text(0x2E, 0x2F, "Stack Content Send Format", kOrbxStackFormat),
    Number(0xB0, 0xB1, "Hardware Reception Level (PWM)"),
    Number(0xC0, 0xC1, "Checksum"),
    {0xC8, 0xC9, "Attenuation level", K::kSignedNumber, {}, nullptr, ""},
};

constexpr FlagText kOrbxFlags[] = {
    {0x01, "-> RW Protocol Speed = ", "0 (Slow, ILS Tag)", "1 (Fast, IR Tag)"},
    {0x02, "-> Checksum Length = ", "0 (8 bits)", "1 (16 bits)"},
    {0x04, "-> Relay Controlled By = ", "0 (OK Order Only)", "1 (OK Order And Stack Content)"},
    {0x08, "-> Temperature Filtering = ", "0 (Disabled)", "1 (Enabled)"},
    {0x10, "-> Erasing The Stack After Reading = ", "0 (Disabled)", "1 (Enabled)"},
    {0x20, "-> Weakest Tag Replacement = ", "0 (Disabled)", "1 (Enabled)"},
};

// ---- KVR
constexpr ValueText kKvrOperatingMode[] = {{0x02, "On Line"}, {0x04, "On Demand"}};
constexpr ValueText kKvrOutputType[] = {
    {0x01, "RS232"}, {0x02, "RS232 + Wiegand"}, {0x03, "RS232 + Data Clock"},
    {0x04, "RS232 + Data Clock 13"}};
constexpr ValueText kKvrRadioFrameLength[] = {{0x01, "16 bits"}, {0x02, "24 bits"}};
constexpr ValueText kKvrSpeed[] = {
    {0x00, "9600 bauds"}, {0x01, "14400 bauds"}, {0x02, "19200 bauds"}, {0x03, "28800 bauds"},
    {0x04, "31250 bauds"}, {0x05, "38400 bauds"}, {0x06, "57600 bauds"}, {0x07, "115200 bauds"}};
constexpr ValueText kKvrRedundancy[] = {
    {0x00, "No Redundancy"}, {0x01, "1 Tag Reception"}, {0x02, "2 Tag Receptions"},
    {0x03, "3 Tag Receptions"}};
constexpr ValueText kKvrDifferentialMode[] = {
    {0x00, "Sense of Passage (SDP)"}, {0x01, "SAS Mode"}, {0x02, "Inventory Mode"}};
constexpr ValueText kKvrEventPresence[] = {{0x00, "None"}, {0x01, "Normal"}, {0x02, "Inverted"}};
constexpr ValueText kKvrChecksumLength[] = {{0x00, "8 bits"}, {0x01, "16 bits"}};
constexpr ValueText kKvrDebugMode[] = {
    {0x00, "No Debug"}, {0x01, "Contextual Stack Uart 1"}, {0x02, "Contextual Stack Uart 0"},
    {0x03, "On Line Uart 1"}, {0x04, "On Line Uart 0"}, {0x05, "ORBX Differential Uart 1"},
    {0x06, "ORBX Differential Uart 0"}};
constexpr ValueText kKvrParity[] = {
    {0x00, "No Parity, 1 stop"}, {0x01, "Odd Parity, 1 stop"}, {0x02, "Even Parity, 1 stop"},
    {0x03, "No Parity, 2 stop"}, {0x04, "Odd Parity, 2 stop"}, {0x05, "Even Parity, 2 stop"}};

constexpr AnswerParameter kKvr[] = {
    Text(0x01, 0x02, "Operating Mode", kKvrOperatingMode),
    Text(0x03, 0x04, "Output Type", kKvrOutputType),
    Number(0x05, 0x06, "Delay Before Signaling The Tag Is Out Of Range (sec)"),
    Number(0x07, 0x08, "Stack Content Sending Periodicity (sec)"),
    // The identifier change order of these readers is 19, not 0A.
    Number(0x09, 0x19, "Reader ID"),
    Number(0x0B, 0x0C, "Channel 1 Sensibility"),
    Text(0x10, 0x11, "Radio Frame Lentgh", kKvrRadioFrameLength, "unknown"),
    Text(0x12, 0x13, "UART1 RS232 Speed", kKvrSpeed),
    Text(0x14, 0x15, "ASCII or Binary Format", kAsciiBinary),
    Number(0x16, 0x17, "Delay Befor Answering (msec)"),
    Text(0x1A, 0x1B, "Send DataClock Alarms", kDisabledEnabled),
    Text(0x1C, 0x1D, "Redundancy Level", kKvrRedundancy),
    Text(0x24, 0x25, "Differential Mode", kKvrDifferentialMode),
    Number(0x26, 0x27, "Differential Mode Threshold"),
    Number(0x28, 0x29, "Channel 1 Attenuation"),
    Number(0x2A, 0x2B, "Channel 2 Attenuation"),
    Number(0x2C, 0x2D, "Time Between Sendings (EnvoiEv in 100msec)"),
    Text(0x2E, 0x2F, "Report Event Presence.", kKvrEventPresence),
    Number(0x82, 0x83, "Calibration Tag's Delta Checksum"),
    Number(0x84, 0x85, "Reader ID When Receiving Calibration Tag On Channel 1"),
    Number(0x86, 0x87, "Reader ID When Receiving Calibration Tag On Channel 2"),
    Number(0xC0, 0xC1, "Delta Checksum"),
    Text(0xC2, 0xC3, "Checksum Length", kKvrChecksumLength),
    Number(0xC4, 0xC5, "Channel 2 Sensibility"),
    Text(0xC6, 0xC7, "Debug Mode", kKvrDebugMode),
    Number(0xC8, 0xC9, "Timeout GPRSOK (x10min)"),
    Text(0xCA, 0xCB, "UART1 RS232 Parity", kKvrParity),
    Text(0xCC, 0xCD, "Parking Frames Info", kDisabledEnabled),
};

}  // namespace

std::span<const AnswerParameter> OrbxAnswerParameters() { return kOrbx; }
std::span<const AnswerParameter> KvrAnswerParameters() { return kKvr; }
std::span<const FlagText> OrbxConfigurationFlags() { return kOrbxFlags; }

const AnswerParameter* FindAnswerParameter(std::span<const AnswerParameter> table, unsigned code) {
  for (const AnswerParameter& p : table)
    if (p.readCode == code || p.writeCode == code) return &p;
  return nullptr;
}

std::string_view ValueTextOf(const AnswerParameter& parameter, unsigned value) {
  for (const ValueText& v : parameter.texts)
    if (v.value == value) return v.text;
  return parameter.otherText ? parameter.otherText : "";
}

}  // namespace koru
