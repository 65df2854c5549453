/*
 * Holds the constant parameter tables of the ORBX and KVR readers and the lookups the decoders run
 * on answers. Each entry pairs a read code and a write code with a display name and a value kind.
 * Text entries also carry the value list found by their read code and a fallback text.
 * FindAnswerParameter matches an answer's code against both codes in table order, and ValueTextOf
 * turns a value byte into its text.
 */
#include "parameter_tables.h"

namespace koru {
namespace {

using K = AnswerValueKind;

constexpr const char* kUnknown = "Unknown";

// A parameter shown by the text of its value, from the value list of its read code.
constexpr AnswerParameter Text(std::span<const ParameterValueList> lists, uint8_t r, uint8_t w,
                               const char* name, const char* other = kUnknown) {
  // The value list is looked up by the read code r, so each list in lists must be keyed by the
  // read code of its parameter. The unit stays empty.
  return {r, w, name, K::kText, ValuesOf(lists, r), other, ""};
}
constexpr AnswerParameter OrbxText(uint8_t r, uint8_t w, const char* name) {
  return Text(kOrbxValueLists, r, w, name);
}
constexpr AnswerParameter KvrText(uint8_t r, uint8_t w, const char* name, const char* other = kUnknown) {
  return Text(kKvrValueLists, r, w, name, other);
}
constexpr AnswerParameter Number(uint8_t r, uint8_t w, const char* name, const char* unit = "") {
  // Number entries carry no value list and no fallback text. The ORBX printer appends the unit
  // after the value, so 5 with " sec" prints "(5 sec)". The KVR printer prints no unit, which is
  // why KVR names carry theirs in the name.
  return {r, w, name, K::kNumber, {}, nullptr, unit};
}

// ---- ORBX
constexpr AnswerParameter kOrbx[] = {
    OrbxText(0x01, 0x02, "Operating mode"),
    OrbxText(0x03, 0x04, "Output Type"),
    Number(0x05, 0x06, "Delay before signaling the tag is out of range", " sec"),
    Number(0x07, 0x08, "Delay before sending the stack tag list", " sec"),
    Number(0x0B, 0x0C, "Reading Threshold"),
    OrbxText(0x10, 0x11, "Radio Frame Format"),
    OrbxText(0x12, 0x13, "RS232 Serial Speed"),
    OrbxText(0x14, 0x15, "RS232 Serial Format"),
    Number(0x16, 0x17, "RS232 Answer Delay", " millisec"),
    OrbxText(0x1A, 0x1B, "Send Alarm Information (DataClock)"),
    OrbxText(0x1C, 0x1D, "Redundancy"),
    OrbxText(0x1E, 0x1F, "Radio Reception Method"),
    OrbxText(0x20, 0x21, "Send Tag With Strongest Radio Level (Contextuel)"),
    {0x22, 0x23, "Configuration Flags", K::kFlags, {}, nullptr, ""},
    Number(0x24, 0x25, "RW Protocol Length"),
    Number(0x26, 0x27, "Min Tag Number To Activate The Relay"),
    Number(0x28, 0x29, "Time Before Entering The Stack", " sec"),
    Number(0x2A, 0x2B, "Contextual Stack Size"),
    OrbxText(0x2E, 0x2F, "Stack Content Send Format"),
    Number(0xB0, 0xB1, "Hardware Reception Level (PWM)"),
    Number(0xC0, 0xC1, "Checksum"),
    {0xC8, 0xC9, "Attenuation level", K::kSignedNumber, {}, nullptr, ""},
};

// ---- KVR
constexpr AnswerParameter kKvr[] = {
    KvrText(0x01, 0x02, "Operating Mode"),
    KvrText(0x03, 0x04, "Output Type"),
    Number(0x05, 0x06, "Delay Before Signaling The Tag Is Out Of Range (sec)"),
    Number(0x07, 0x08, "Stack Content Sending Periodicity (sec)"),
    // The identifier change order of these readers is 19, not 0A.
    Number(0x09, 0x19, "Reader ID"),
    Number(0x0B, 0x0C, "Channel 1 Sensibility"),
    KvrText(0x10, 0x11, "Radio Frame Lentgh", "unknown"),
    KvrText(0x12, 0x13, "UART1 RS232 Speed"),
    KvrText(0x14, 0x15, "ASCII or Binary Format"),
    Number(0x16, 0x17, "Delay Befor Answering (msec)"),
    KvrText(0x1A, 0x1B, "Send DataClock Alarms"),
    KvrText(0x1C, 0x1D, "Redundancy Level"),
    KvrText(0x24, 0x25, "Differential Mode"),
    Number(0x26, 0x27, "Differential Mode Threshold"),
    Number(0x28, 0x29, "Channel 1 Attenuation"),
    Number(0x2A, 0x2B, "Channel 2 Attenuation"),
    Number(0x2C, 0x2D, "Time Between Sendings (EnvoiEv in 100msec)"),
    KvrText(0x2E, 0x2F, "Report Event Presence."),
    Number(0x82, 0x83, "Calibration Tag's Delta Checksum"),
    Number(0x84, 0x85, "Reader ID When Receiving Calibration Tag On Channel 1"),
    Number(0x86, 0x87, "Reader ID When Receiving Calibration Tag On Channel 2"),
    Number(0xC0, 0xC1, "Delta Checksum"),
    KvrText(0xC2, 0xC3, "Checksum Length"),
    Number(0xC4, 0xC5, "Channel 2 Sensibility"),
    KvrText(0xC6, 0xC7, "Debug Mode"),
    Number(0xC8, 0xC9, "Timeout GPRSOK (x10min)"),
    KvrText(0xCA, 0xCB, "UART1 RS232 Parity"),
    KvrText(0xCC, 0xCD, "Parking Frames Info"),
};

}  // namespace

// Both spans view namespace-scope constexpr arrays of static storage duration, so pointers into
// them stay valid for the whole program.
std::span<const AnswerParameter> OrbxAnswerParameters() { return kOrbx; }
std::span<const AnswerParameter> KvrAnswerParameters() { return kKvr; }

const AnswerParameter* FindAnswerParameter(std::span<const AnswerParameter> table, unsigned code) {
  // The first match in table order wins. Because the write code also matches, an answer carrying
  // 0x02 finds the ORBX "Operating mode" entry just as 0x01 does.
  for (const AnswerParameter& p : table)
    if (p.readCode == code || p.writeCode == code) return &p;
  return nullptr;
}

std::string_view ValueTextOf(const AnswerParameter& parameter, unsigned value) {
  for (const ParameterValue& v : parameter.values)
    if (v.byte == value) return v.AnswerText();
  // A value missing from the list gives otherText: "Unknown" by default, or "unknown" for the KVR
  // radio frame length. A null otherText gives an empty text.
  return parameter.otherText ? parameter.otherText : "";
}

}  // namespace koru
